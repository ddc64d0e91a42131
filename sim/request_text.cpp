/*
 * Renders a deciphered request as one line. A request under 8 bytes gives "incomplete request",
 * and a code FindCommand does not know gives the code with "(unknown command)". Otherwise the line
 * is the code and command name, followed for the three configuration writes by their fields from
 * the FieldInfo tables.
 */
#include "sim/request_text.h"

#include <string>

#include "device/protocol.h"

namespace pexu::sim {
namespace {

// Appends " name=value" or " name=[v0 v1 v2 v3]" for every field.
template <size_t N>
void AppendFields(const FieldInfo (&fields)[N], const std::vector<uint8_t>& request,
                  std::string* line) {
  for (const FieldInfo& f : fields) {
    // Each slot takes 8 bytes from the field's offset. A field that would pass the end of the
    // request stops the listing there.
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
  if (request.size() < 8) return "incomplete request";
  const CommandCode code = ReadField(request.data(), field::kCommand);
  const CommandInfo* info = FindCommand(code);
  std::string line = "code " + std::to_string(code) + ' ';
  if (!info) return line + "(unknown command)";
  line += CommandName(*info);
  switch (code) {
    case kPutConfigSensor: AppendFields(kSensorFields, request, &line); break;
    case kPutConfigChannels: AppendFields(kChannelsFields, request, &line); break;
    case kPutConfigOutputs: AppendFields(kOutputsFields, request, &line); break;
  }
  return line;
}

}  // namespace pexu::sim
