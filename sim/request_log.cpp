/*
 * Turns a deciphered request into one log line: the code, the command name and, for the three
 * configuration writes, each field. A field is shown as name=value, or as name=[...] when it has
 * kSlots values. The tables give each field's name, offset and slot count, in the order they are
 * written.
 */
#include "sim/request_log.h"

#include <string>

#include "device/protocol.h"

namespace pexu::sim {
namespace {

// A field of a request: its name, its offset, and 1 or kSlots values.
struct NamedField {
  const char* name;
  size_t offset;
  size_t slots;
};

constexpr NamedField kSensorFields[] = {
    {"detection_mode", field::sensor::kDetectionMode, 1},
    {"minimum_allowed_passing_time_in_us", field::sensor::kMinimumAllowedPassingTimeInUs, 1},
    {"maximum_allowed_passing_time_in_100ms", field::sensor::kMaximumAllowedPassingTimeIn100ms, 1},
    {"minimum_allowed_size_in_100um", field::sensor::kMinimumAllowedSizeIn100um, 1},
};

constexpr NamedField kChannelsFields[] = {
    {"channels_count", field::channels::kChannelsCount, 1},
    {"channel_number", field::channels::kChannelNumber, kSlots},
    {"minimum_size_in_100um", field::channels::kMinimumSizeIn100um, kSlots},
    {"minimum_area_in_us_x_100um", field::channels::kMinimumAreaInUsX100um, kSlots},
    {"minimum_passing_time_in_us", field::channels::kMinimumPassingTimeInUs, kSlots},
    {"gap_suppression_time_in_us", field::channels::kGapSuppressionTimeInUs, kSlots},
    {"minimum_expected_passing_time_in_100us",
     field::channels::kMinimumExpectedPassingTimeIn100us, kSlots},
};

constexpr NamedField kOutputsFields[] = {
    {"outputs_count", field::outputs::kOutputsCount, 1},
    {"output_number", field::outputs::kOutputNumber, kSlots},
    {"quantity", field::outputs::kQuantity, kSlots},
};

// Appends " name=value" or " name=[v0 v1 v2 v3]" for every field.
template <size_t N>
void AppendFields(const NamedField (&fields)[N], const std::vector<uint8_t>& request,
                  std::string* line) {
  for (const NamedField& f : fields) {
    // The check counts 8 bytes per slot from the field's offset. The first field that does not fit
    // ends the listing, so a short request shows only its leading fields.
    if (f.offset + 8 * f.slots > request.size()) break;
    *line += ' ';
    *line += f.name;
    *line += f.slots == 1 ? "=" : "=[";
    for (size_t slot = 0; slot < f.slots; ++slot) {
      if (slot) *line += ' ';
      *line += std::to_string(ReadField(request.data(), SlotOffset(f.offset, slot)));
    }
    if (f.slots != 1) *line += ']';
  }
}

}  // namespace

std::string DescribeRequest(const std::vector<uint8_t>& request) {
  // Fewer than 8 bytes cannot hold the command field.
  if (request.size() < 8) return "incomplete request";
  const CommandCode code = ReadField(request.data(), field::kCommand);
  const CommandInfo* info = FindCommand(code);
  std::string line = "code " + std::to_string(code) + ' ';
  // An unknown code gives, for example, "code 99 (unknown command)".
  if (!info) return line + "(unknown command)";
  line += CommandName(*info);
  // Other known commands, such as queries and controls, get only "code N name".
  switch (code) {
    case kPutConfigSensor: AppendFields(kSensorFields, request, &line); break;
    case kPutConfigChannels: AppendFields(kChannelsFields, request, &line); break;
    case kPutConfigOutputs: AppendFields(kOutputsFields, request, &line); break;
  }
  return line;
}

}  // namespace pexu::sim
