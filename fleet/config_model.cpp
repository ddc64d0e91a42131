/*
 * Builds, once per section, a table that ties the protocol's field tables to the sensor, channels
 * and outputs sections, and offers helpers that check, find and print entries through those
 * tables. InfoOf is the single way in, and each SectionInfo is a function-local static built on
 * first use. An Entry's values are indexed by position in a section's fields vector, so
 * WholeEntry, MissingFields and EntryText all walk that same vector. For lists, index 0 holds the
 * entry's number.
 */
#include "fleet/config_model.h"

#include <iterator>

#include "device/reply_values.h"

namespace pexu::fleet {
namespace {

// The protocol's name of the field at `offset` of a record's field table.
template <size_t N>
const char* NameAt(const FieldInfo (&fields)[N], size_t offset) {
  // Searches linearly by offset. An offset that is not in the table gives an empty name rather
  // than a null pointer.
  for (const FieldInfo& field : fields)
    if (field.offset == offset) return field.name;
  return "";
}

// The fields of a list entry, in the order the arguments and reports use.
template <size_t N, size_t M>
std::vector<EntryField> ListFields(const FieldInfo (&fields)[N], const size_t (&order)[M]) {
  std::vector<EntryField> entry;
  // Follows `order` rather than the table, so a list's fields can differ from wire order while
  // each keeps its wire offset.
  for (size_t offset : order) entry.push_back({NameAt(fields, offset), offset, FieldKind::kNumber});
  return entry;
}

// The sensor's fields, in wire order; detection_mode is written by name.
std::vector<EntryField> SensorFields() {
  std::vector<EntryField> entry;
  // Keeps the table's order. Only the field at kDetectionMode's offset is marked to be written by
  // name.
  for (const FieldInfo& field : kSensorFields)
    entry.push_back({field.name, field.offset,
                     field.offset == field::sensor::kDetectionMode ? FieldKind::kDetectionMode
                                                                   : FieldKind::kNumber});
  return entry;
}

const SectionInfo& Sensor() {
  static const SectionInfo info{Section::kSensor, "sensor", "sensor", kGetConfigSensor,
                                kPutConfigSensor, false, 0, SensorFields()};
  return info;
}

const SectionInfo& Channels() {
  static const SectionInfo info{Section::kChannels, "channels", "channel", kGetConfigChannels,
                                kPutConfigChannels, true, field::channels::kChannelsCount,
                                ListFields(kChannelsFields, kChannelArgumentOrder)};
  return info;
}

const SectionInfo& Outputs() {
  static const SectionInfo info{Section::kOutputs, "outputs", "output", kGetConfigOutputs,
                                kPutConfigOutputs, true, field::outputs::kOutputsCount,
                                ListFields(kOutputsFields, kOutputArgumentOrder)};
  return info;
}

}  // namespace

// kOutputs breaks out to the final return, which also catches any value outside the enum.
const SectionInfo& InfoOf(Section section) {
  switch (section) {
    case Section::kSensor: return Sensor();
    case Section::kChannels: return Channels();
    case Section::kOutputs: break;
  }
  return Outputs();
}

// Copies by position up to the smaller of the field count and values.size(). For channels, {2, 10}
// gives channel_number 2 and minimum_size_in_100um 10, with the other four fields absent.
Entry WholeEntry(Section section, const std::vector<uint64_t>& values) {
  Entry entry;
  const size_t fields = InfoOf(section).fields.size();
  for (size_t k = 0; k < fields && k < values.size(); ++k) entry.values[k] = values[k];
  return entry;
}

bool IsWhole(Section section, const Entry& entry) { return MissingFields(section, entry).empty(); }

std::string MissingFields(Section section, const Entry& entry) {
  std::string missing;
  const std::vector<EntryField>& fields = InfoOf(section).fields;
  for (size_t k = 0; k < fields.size(); ++k)
    if (!entry.values[k]) missing += (missing.empty() ? "" : ", ") + std::string(fields[k].name);
  return missing;
}

bool Config::operator==(const Config& other) const {
  return sensor == other.sensor && channels == other.channels && outputs == other.outputs;
}

// Any section other than kChannels, kSensor included, yields outputs, so callers must pass a list
// section.
std::optional<std::vector<Entry>>& ListOf(Config& config, Section section) {
  return section == Section::kChannels ? config.channels : config.outputs;
}

const std::optional<std::vector<Entry>>& ListOf(const Config& config, Section section) {
  return section == Section::kChannels ? config.channels : config.outputs;
}

bool Names(const Config& config, Section section) {
  return section == Section::kSensor ? config.sensor.has_value()
                                     : ListOf(config, section).has_value();
}

// Returns the first entry whose values[0] equals `number`. An entry without a number never
// matches, because an empty optional compares unequal to any value.
const Entry* FindEntry(const std::vector<Entry>& list, uint64_t number) {
  for (const Entry& entry : list)
    if (entry.values[0] == number) return &entry;
  return nullptr;
}

Entry* FindEntry(std::vector<Entry>& list, uint64_t number) {
  return const_cast<Entry*>(FindEntry(static_cast<const std::vector<Entry>&>(list), number));
}

std::string ValueText(const EntryField& field, uint64_t value) {
  // A mode at or past kDetectionModes has no name, so 5 is written as "5".
  if (field.kind == FieldKind::kDetectionMode && value < kDetectionModes)
    return DetectionModeName(value);
  return std::to_string(value);
}

std::string EntryText(Section section, const Entry& entry) {
  const SectionInfo& info = InfoOf(section);
  std::string text = info.entry_name;
  size_t k = 0;
  // A list entry shows its number after the word ("output 3") and leaves field 0 out of the
  // parentheses. An absent number prints as 0.
  if (info.is_list) {
    text += " " + std::to_string(entry.Number());
    k = 1;
  }
  std::string values;
  for (; k < info.fields.size(); ++k)
    if (entry.values[k])
      values += (values.empty() ? "" : ", ") + std::string(info.fields[k].name) + " " +
                ValueText(info.fields[k], *entry.values[k]);
  // With no other field given, the parentheses are dropped, so a lone number reads as "output 4".
  return values.empty() ? text : text + " (" + values + ")";
}

}  // namespace pexu::fleet
