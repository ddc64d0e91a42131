#ifndef PEXU_DEVICE_PROTOCOL_H_
#define PEXU_DEVICE_PROTOCOL_H_

// The device protocol as data: command words and codes, request and reply
// sizes, announcements, result codes, value sets, and the byte offset of
// every message field. Every field is an unsigned 64-bit little-endian value
// at a multiple of 8.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pexu {

using CommandCode = uint64_t;
using ResultCode = uint64_t;

/// Codes of the key exchange and of the fourteen device commands.
enum : CommandCode {
  kKeyRequest = 1,
  kGetVersion = 2,
  kGetInfo = 3,
  kGetConfigSensor = 4,
  kGetConfigChannels = 5,
  kGetConfigOutputs = 6,
  kGetStatus = 7,
  kGetTimer = 8,
  kPutConfigSensor = 20,
  kPutConfigChannels = 21,
  kPutConfigOutputs = 22,
  kStart = 30,
  kStop = 31,
  kResetCounters = 32,
  kAutomaticModeRestart = 33,
};

/// The interface version this program speaks and requires of the device.
constexpr uint64_t kRequiredInterfaceVersion = 2;
/// TCP port of every device.
constexpr uint16_t kDevicePort = 2000;

/// Results of configuration writes and control commands; 0 is success,
/// every other value a failure (1 to 4 have names).
enum : ResultCode {
  kResultOk = 0,
  kResultInvalidCommand = 1,
  kResultInvalidParameter = 2,
  kResultNotStopped = 3,
  kResultNotInAutomaticMode = 4,
};

/// Values of the sensor's detection_mode.
enum DetectionMode : uint64_t {
  kStatic = 0,
  kEntering = 1,
  kLeaving = 2,
  kLeavingDisjointManual = 3,
  kLeavingDisjointAutomatic = 4,
};
/// Number of named detection modes (0 to 4).
constexpr uint64_t kDetectionModes = 5;

/// Values of the status's latest_error.
enum LatestError : uint64_t {
  kErrorNone = 0,
  kErrorMaximumPassingTimeOverrun = 1,
  kErrorCheckDevice = 2,
  kErrorOther = 3,
};
/// Number of named latest errors (0 to 3).
constexpr uint64_t kLatestErrors = 4;

/// A yes-or-no field means yes only when it holds exactly this value.
constexpr uint64_t kYes = 1;

enum class CommandKind { kQuery, kConfigWrite, kControl };

/// One row of the command table.
struct CommandInfo {
  const char* word;          // command word; configuration writes end in kWriteSeparator
  CommandCode code;
  CommandKind kind;
  size_t request_size;       // bytes sent
  size_t reply_size;         // bytes received
  const char* announcement;  // verbose line printed before the transaction
};

/// The fourteen commands, in code order.
extern const CommandInfo kCommands[14];

/// The character that ends a configuration write's word; its numbers follow.
constexpr char kWriteSeparator = '=';

/// The row of a code, or nullptr when no command has it.
const CommandInfo* FindCommand(CommandCode code);

/// The command's name: its word, without the separator of a write.
std::string CommandName(const CommandInfo& command);

/// A device takes a request with a code it does not know as 8 bytes and
/// answers it with a result reply of 16 bytes.
constexpr size_t kUnknownRequestSize = 8;
constexpr size_t kUnknownReplySize = 16;

/// Bytes of the request a device expects after `code`.
size_t RequestSizeOf(CommandCode code);
/// Bytes of the reply to `code`.
size_t ReplySizeOf(CommandCode code);

/// Slots of every per-channel and per-output array.
constexpr size_t kSlots = 4;
/// Size of the largest message, and so of the one message buffer of a run.
constexpr size_t kMessageBufferSize = 208;
/// Size of the request of every command that carries no arguments.
constexpr size_t kBareRequestSize = 8;
/// Sizes of the key exchange messages.
constexpr size_t kKeyRequestSize = 8;
constexpr size_t kKeyReplySize = 24;

/// Byte offsets of message fields; an array's slot i is at offset + 8 * i.
namespace field {
constexpr size_t kCommand = 0;

namespace key_reply {
constexpr size_t kLinkKey = 8;  // 16 bytes, two enciphered blocks
}
namespace version {
constexpr size_t kInterfaceVersion = 8;
}
namespace info {
constexpr size_t kSerialNumber = 8;
constexpr size_t kChannelsCount = 16;
constexpr size_t kOutputsCount = 24;
constexpr size_t kOutputNumber = 32;
}  // namespace info
namespace sensor {
constexpr size_t kDetectionMode = 8;
constexpr size_t kMinimumAllowedPassingTimeInUs = 16;
constexpr size_t kMaximumAllowedPassingTimeIn100ms = 24;
constexpr size_t kMinimumAllowedSizeIn100um = 32;
}  // namespace sensor
namespace channels {
constexpr size_t kChannelsCount = 8;
constexpr size_t kChannelNumber = 16;
constexpr size_t kMinimumSizeIn100um = 48;
constexpr size_t kMinimumAreaInUsX100um = 80;
constexpr size_t kMinimumPassingTimeInUs = 112;
constexpr size_t kGapSuppressionTimeInUs = 144;
constexpr size_t kMinimumExpectedPassingTimeIn100us = 176;
}  // namespace channels
namespace outputs {
constexpr size_t kOutputsCount = 8;
constexpr size_t kOutputNumber = 16;
constexpr size_t kQuantity = 48;
}  // namespace outputs
namespace status {
constexpr size_t kRunning = 8;
constexpr size_t kSignalStengthOk = 16;
constexpr size_t kLatestError = 24;
constexpr size_t kChannelsCount = 32;
constexpr size_t kChannelCount = 40;
constexpr size_t kOutputsCount = 72;
constexpr size_t kOutputNumber = 80;
constexpr size_t kCount = 112;
}  // namespace status
namespace timer {
constexpr size_t kObjectDetectionTimerInUs = 8;
constexpr size_t kGeneralPurposeTimerInUs = 16;
}  // namespace timer
namespace result {
constexpr size_t kResultCode = 8;
}
}  // namespace field

/// A named field of a message: its offset, and 1 or kSlots values.
struct FieldInfo {
  const char* name;
  size_t offset;
  size_t slots;
};

/// The fields of the three configuration records after `command`, in wire
/// order, by their protocol names.
extern const FieldInfo kSensorFields[4];
extern const FieldInfo kChannelsFields[7];
extern const FieldInfo kOutputsFields[3];

/// The per-channel arrays of a channels configuration in the order the
/// arguments and the reports use: number, size, passing time, area, gap
/// suppression, expected passing time. The wire has area before passing time.
extern const size_t kChannelArgumentOrder[6];

/// The per-output arrays of an outputs configuration in argument order.
extern const size_t kOutputArgumentOrder[2];

/// Offset of slot `slot` of the array at `array_offset`.
constexpr size_t SlotOffset(size_t array_offset, size_t slot) {
  return array_offset + 8 * slot;
}

/// Reads the unsigned little-endian field at `offset` of a message.
uint64_t ReadField(const uint8_t* message, size_t offset);

/// Writes `value` little-endian into the field at `offset` of a message.
void WriteField(uint8_t* message, size_t offset, uint64_t value);

/// The one buffer every message of a run is built and received in.
struct MessageBuffer {
  uint8_t bytes[kMessageBufferSize] = {};

  uint64_t Field(size_t offset) const { return ReadField(bytes, offset); }
  void SetField(size_t offset, uint64_t value) { WriteField(bytes, offset, value); }
};

}  // namespace pexu

#endif  // PEXU_DEVICE_PROTOCOL_H_
