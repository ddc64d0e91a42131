/*
 * Holds the device's command and field tables, with the lookups and byte conversions built on
 * them. FindCommand scans kCommands by code, and the size lookups fall back to a device's sizes
 * for an unknown code, so every code gets a request and a reply size. ReadField and WriteField
 * convert one little-endian 64-bit field at a byte offset and do not check it: the caller keeps
 * offset + 8 within the message.
 */
#include "device/protocol.h"

namespace pexu {

// The device's commands. The announcement is the device manual's spelling,
// which is not always the command word.
const CommandInfo kCommands[14] = {
    {"get_version", kGetVersion, CommandKind::kQuery, 8, 16,
     "execute command 'get_version'\n"},
    {"get_info", kGetInfo, CommandKind::kQuery, 8, 64,
     "execute command 'get_info'\n"},
    {"get_config_sensor", kGetConfigSensor, CommandKind::kQuery, 8, 40,
     "execute command 'get_config_sensor'\n"},
    {"get_config_channels", kGetConfigChannels, CommandKind::kQuery, 8, 208,
     "execute command 'get_config_channels'\n"},
    {"get_config_outputs", kGetConfigOutputs, CommandKind::kQuery, 8, 80,
     "execute command 'get_config_outputs'\n"},
    {"get_status", kGetStatus, CommandKind::kQuery, 8, 144,
     "execute command 'get_status\n"},
    {"get_timer", kGetTimer, CommandKind::kQuery, 8, 24,
     "execute command 'get_timer\n"},
    {"put_config_sensor=", kPutConfigSensor, CommandKind::kConfigWrite, 40, 16,
     "execute command 'put_config_sensors'\n"},
    {"put_config_channels=", kPutConfigChannels, CommandKind::kConfigWrite, 208, 16,
     "execute command 'put_config_channels'\n"},
    {"put_config_outputs=", kPutConfigOutputs, CommandKind::kConfigWrite, 80, 16,
     "execute command 'put_config_outputs'\n"},
    {"start", kStart, CommandKind::kControl, 8, 16, "execute command 'start'\n"},
    {"stop", kStop, CommandKind::kControl, 8, 16, "execute command 'stop'\n"},
    {"reset_counters", kResetCounters, CommandKind::kControl, 8, 16,
     "execute command 'reset'\n"},
    {"automatic_mode_restart", kAutomaticModeRestart, CommandKind::kControl, 8, 16,
     "execute command 'automatic_mode_restart'\n"},
};

// A slot count of kSlots marks an array whose slot i lies at offset + 8 * i; a count of 1 is a
// single field.
const FieldInfo kSensorFields[4] = {
    {"detection_mode", field::sensor::kDetectionMode, 1},
    {"minimum_allowed_passing_time_in_us", field::sensor::kMinimumAllowedPassingTimeInUs, 1},
    {"maximum_allowed_passing_time_in_100ms", field::sensor::kMaximumAllowedPassingTimeIn100ms, 1},
    {"minimum_allowed_size_in_100um", field::sensor::kMinimumAllowedSizeIn100um, 1},
};

// Wire order: area (80) comes before passing time (112), unlike kChannelArgumentOrder.
const FieldInfo kChannelsFields[7] = {
    {"channels_count", field::channels::kChannelsCount, 1},
    {"channel_number", field::channels::kChannelNumber, kSlots},
    {"minimum_size_in_100um", field::channels::kMinimumSizeIn100um, kSlots},
    {"minimum_area_in_us_x_100um", field::channels::kMinimumAreaInUsX100um, kSlots},
    {"minimum_passing_time_in_us", field::channels::kMinimumPassingTimeInUs, kSlots},
    {"gap_suppression_time_in_us", field::channels::kGapSuppressionTimeInUs, kSlots},
    {"minimum_expected_passing_time_in_100us",
     field::channels::kMinimumExpectedPassingTimeIn100us, kSlots},
};

const FieldInfo kOutputsFields[3] = {
    {"outputs_count", field::outputs::kOutputsCount, 1},
    {"output_number", field::outputs::kOutputNumber, kSlots},
    {"quantity", field::outputs::kQuantity, kSlots},
};

// Argument order swaps the wire's area and passing time: index 2 is the array at 112 and index 3
// the one at 80.
const size_t kChannelArgumentOrder[6] = {
    field::channels::kChannelNumber,
    field::channels::kMinimumSizeIn100um,
    field::channels::kMinimumPassingTimeInUs,
    field::channels::kMinimumAreaInUsX100um,
    field::channels::kGapSuppressionTimeInUs,
    field::channels::kMinimumExpectedPassingTimeIn100us,
};

const size_t kOutputArgumentOrder[2] = {
    field::outputs::kOutputNumber,
    field::outputs::kQuantity,
};

// The key exchange code 1 has no row, so it gets nullptr, as do 9 and any code above 33.
const CommandInfo* FindCommand(CommandCode code) {
  for (const auto& command : kCommands)
    if (command.code == code) return &command;
  return nullptr;
}

// Every write word ends in the separator, so dropping the last character turns
// "put_config_sensor=" into "put_config_sensor"; other words come back whole.
std::string CommandName(const CommandInfo& command) {
  std::string name = command.word;
  if (command.kind == CommandKind::kConfigWrite) name.pop_back();
  return name;
}

// An unknown code gives kUnknownRequestSize and never an error.
size_t RequestSizeOf(CommandCode code) {
  const CommandInfo* command = FindCommand(code);
  return command ? command->request_size : kUnknownRequestSize;
}

size_t ReplySizeOf(CommandCode code) {
  const CommandInfo* command = FindCommand(code);
  return command ? command->reply_size : kUnknownReplySize;
}

// Builds the value from the highest byte down, shifting 8 bits each step: bytes 11 22 ... 88 read
// back as 0x8877665544332211.
uint64_t ReadField(const uint8_t* message, size_t offset) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | message[offset + i];
  return value;
}

// Stores the low byte first: value 2 at offset 0 gives bytes 02 00 00 00 00 00 00 00.
void WriteField(uint8_t* message, size_t offset, uint64_t value) {
  for (int i = 0; i < 8; ++i) message[offset + i] = uint8_t(value >> (8 * i));
}

}  // namespace pexu
