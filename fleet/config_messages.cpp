/*
 * Converts between the device's configuration messages and the Config model. SectionFromReply
 * reads a query reply into the sensor entry, or into a list with one entry per valid slot.
 * HardwareFromInfo reads the counts and output numbers from a get_info reply. FillWriteRequest
 * works the other way: it zeroes the whole put request, then writes the command, a list's count
 * and each slot's fields at their offsets. The tests check that a section written this way reads
 * back equal.
 */
#include "fleet/config_messages.h"

#include <algorithm>

#include "device/reply_values.h"

namespace pexu::fleet {

UnitHardware HardwareFromInfo(const MessageBuffer& reply) {
  const InfoValues info = ReadInfo(reply);
  UnitHardware hardware;
  hardware.channels_count = info.channels_count;
  hardware.outputs_count = info.outputs_count;
  // Only the first valid_outputs numbers are kept, so the vector's length follows ReadInfo's count
  // of valid slots.
  hardware.output_numbers.assign(info.output_number, info.output_number + info.valid_outputs);
  return hardware;
}

void SectionFromReply(Section section, const MessageBuffer& reply, Config* config) {
  if (section == Section::kSensor) {
    const SensorValues sensor = ReadSensor(reply);
    config->sensor = WholeEntry(section, {sensor.detection_mode,
                                          sensor.minimum_allowed_passing_time_in_us,
                                          sensor.maximum_allowed_passing_time_in_100ms,
                                          sensor.minimum_allowed_size_in_100um});
    return;
  }
  std::vector<Entry> list;
  if (section == Section::kChannels) {
    const ChannelsValues channels = ReadChannels(reply);
    // Each valid channel slot becomes one entry of kChannelValues values, copied in the order
    // ReadChannels stores them.
    for (size_t slot = 0; slot < channels.valid_channels; ++slot)
      list.push_back(WholeEntry(section, std::vector<uint64_t>(
                                             channels.channel[slot],
                                             channels.channel[slot] + kChannelValues)));
  } else {
    const OutputsValues outputs = ReadOutputs(reply);
    for (size_t slot = 0; slot < outputs.valid_outputs; ++slot)
      list.push_back(WholeEntry(section, {outputs.output_number[slot], outputs.quantity[slot]}));
  }
  // The whole list is replaced. A reply with no valid slots leaves an empty list that is present
  // rather than absent.
  ListOf(*config, section) = std::move(list);
}

size_t FillWriteRequest(Section section, const Config& config, MessageBuffer* request) {
  const SectionInfo& info = InfoOf(section);
  const size_t size = FindCommand(info.put)->request_size;
  // Zeroing the request first clears bytes left from an earlier message and zeroes the slots
  // beyond the count.
  std::fill(request->bytes, request->bytes + size, 0);
  request->SetField(field::kCommand, info.put);
  if (!info.is_list) {
    for (size_t k = 0; k < info.fields.size(); ++k)
      request->SetField(info.fields[k].offset, config.sensor->values[k].value_or(0));
    return size;
  }
  const std::vector<Entry>& list = *ListOf(config, section);
  // A list longer than kSlots is cut to kSlots, and the count written agrees with the slots
  // written.
  const size_t count = std::min(list.size(), kSlots);
  request->SetField(info.count_offset, count);
  for (size_t slot = 0; slot < count; ++slot)
    for (size_t k = 0; k < info.fields.size(); ++k)
      request->SetField(SlotOffset(info.fields[k].offset, slot), list[slot].values[k].value_or(0));
  return size;
}

}  // namespace pexu::fleet
