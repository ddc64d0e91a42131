#ifndef PEXU_FLEET_CONFIG_MODEL_H_
#define PEXU_FLEET_CONFIG_MODEL_H_

// A unit's configuration in the protocol's own names: the sensor, the
// channels by channel_number and the outputs by output_number. One form
// serves the desired configuration (any field may be left out) and the
// configuration a unit holds (every field there).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/protocol.h"

namespace pexu::fleet {

/// The three sections of a configuration, each written by one command.
enum class Section { kSensor, kChannels, kOutputs };
constexpr Section kSections[] = {Section::kSensor, Section::kChannels, Section::kOutputs};

/// How a field's value is written in a configuration.
enum class FieldKind { kNumber, kDetectionMode };

/// A field of a sensor, channel or output entry.
struct EntryField {
  const char* name;  // the protocol's name
  size_t offset;     // where the field (an array for channels and outputs) lies in the message
  FieldKind kind;
};

/// Most fields an entry has (a channel's six).
constexpr size_t kMaxEntryFields = 6;

/// What the configuration knows of a section: its name, its commands and
/// its entry's fields, the number that identifies a list entry first.
struct SectionInfo {
  Section section;
  const char* name;          // "sensor", "channels", "outputs"
  const char* entry_name;    // "sensor", "channel", "output": one entry, in words
  CommandCode get;           // the query that reads it
  CommandCode put;           // the write that sets it
  bool is_list;              // channels and outputs: entries by number, 0 to kSlots
  size_t count_offset;       // lists: the count field's offset
  std::vector<EntryField> fields;  // lists: fields[0] is the entry's number
};

/// The section's facts.
const SectionInfo& InfoOf(Section section);

/// Largest value a configuration number may have.
constexpr uint64_t kMaxConfigValue = 2147483647;

/// One sensor, channel or output: a value per field of its section (by
/// the index in SectionInfo::fields), each given or not.
struct Entry {
  std::array<std::optional<uint64_t>, kMaxEntryFields> values{};

  /// A list entry's number (channel_number, output_number); 0 when absent.
  uint64_t Number() const { return values[0].value_or(0); }
  bool operator==(const Entry& other) const { return values == other.values; }
  bool operator!=(const Entry& other) const { return !(*this == other); }
};

/// An entry of `section` with every field given from `values` (in the
/// order of its fields).
Entry WholeEntry(Section section, const std::vector<uint64_t>& values);

/// Whether every field of the entry is given.
bool IsWhole(Section section, const Entry& entry);

/// The names of the fields an entry lacks, joined by ", ".
std::string MissingFields(Section section, const Entry& entry);

/// A configuration: each section named or not. A list section holds its
/// entries in the order given, or in the unit's slot order.
struct Config {
  std::optional<Entry> sensor;
  std::optional<std::vector<Entry>> channels;
  std::optional<std::vector<Entry>> outputs;

  bool operator==(const Config& other) const;
  bool operator!=(const Config& other) const { return !(*this == other); }
};

/// A list section of a configuration (channels or outputs), by section.
std::optional<std::vector<Entry>>& ListOf(Config& config, Section section);
const std::optional<std::vector<Entry>>& ListOf(const Config& config, Section section);

/// Whether the configuration names the section.
bool Names(const Config& config, Section section);

/// The entry with `number` in a list, or nullptr.
const Entry* FindEntry(const std::vector<Entry>& list, uint64_t number);
Entry* FindEntry(std::vector<Entry>& list, uint64_t number);

/// A field's value as a configuration writes it: the detection mode by
/// name (the number when it has none), every other value as a number.
std::string ValueText(const EntryField& field, uint64_t value);

/// A whole entry in words: "channel 3 (minimum_size_in_100um 10, ...)".
std::string EntryText(Section section, const Entry& entry);

}  // namespace pexu::fleet

#endif  // PEXU_FLEET_CONFIG_MODEL_H_
