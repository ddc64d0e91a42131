#ifndef PEXU_FLEET_CONFIG_MESSAGES_H_
#define PEXU_FLEET_CONFIG_MESSAGES_H_

// A configuration to and from the device's messages: the replies of the
// three configuration queries and get_info read into the configuration
// model, and a whole section put into the request of its write.

#include <cstdint>
#include <vector>

#include "device/protocol.h"
#include "fleet/config_model.h"

namespace pexu::fleet {

/// What get_info tells of a unit's hardware.
struct UnitHardware {
  uint64_t channels_count = 0;           // channels the unit has
  uint64_t outputs_count = 0;            // outputs the unit has
  std::vector<uint64_t> output_numbers;  // their numbers (the valid slots)
};

/// The hardware of the get_info reply in `reply`.
UnitHardware HardwareFromInfo(const MessageBuffer& reply);

/// Sets `section` of `config` from the reply to its query in `reply`: the
/// sensor, or the valid slots of a list (never more than kSlots).
void SectionFromReply(Section section, const MessageBuffer& reply, Config* config);

/// The request of the write of `section`, taken whole from `config` (which
/// must name it, every field given): the command, the count of a list and
/// its slots in order; the slots beyond the count are zero. Returns the
/// request's size.
size_t FillWriteRequest(Section section, const Config& config, MessageBuffer* request);

}  // namespace pexu::fleet

#endif  // PEXU_FLEET_CONFIG_MESSAGES_H_
