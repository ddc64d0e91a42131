/*
 * Reads a configuration from a YAML node into a Config and writes one back out. ReadConfig sends
 * each top-level key to ReadEntry for the sensor or ReadList for channels and outputs. These read
 * each field through ReadWholeNumber or ReadDetectionMode. Each fault is added to the shared
 * Problems with its node's line and a dotted place such as "config.channels[1].quantity". Reading
 * then goes on, so one pass reports every fault and keeps what was valid. EmitConfig walks the
 * same SectionInfo tables the other way, printing only the fields that are given.
 */
#include "fleet/config_yaml.h"

#include <map>
#include <set>
#include <vector>

#include "device/reply_values.h"

namespace pexu::fleet {
namespace {

// The detection mode named by `value`; nothing, with a problem, for a
// text that names none.
std::optional<uint64_t> ReadDetectionMode(const YAML::Node& value, const YAML::Node& key,
                                          const std::string& place, Problems* problems) {
  uint64_t mode = 0;
  if (value.IsScalar() && DetectionModeOfName(value.Scalar(), &mode)) return mode;
  std::string names;
  // Builds the accepted names for the message: the first bare, the last after " or ", the rest
  // after ", ". With three modes it reads "A, B or C".
  for (uint64_t m = 0; m < kDetectionModes; ++m)
    names += std::string(m == 0 ? "" : m + 1 == kDetectionModes ? " or " : ", ") +
             DetectionModeName(m);
  problems->Add(key, place, "unknown detection_mode " + Written(value) + " (" + names + ")");
  return std::nullopt;
}

// The names of a section's entry fields, joined by ", ".
std::string FieldNames(const SectionInfo& info) {
  std::string names;
  for (const EntryField& field : info.fields)
    names += (names.empty() ? "" : ", ") + std::string(field.name);
  return names;
}

// The index of the field `name` of a section, or -1.
int FieldIndex(const SectionInfo& info, const std::string& name) {
  for (size_t k = 0; k < info.fields.size(); ++k)
    if (name == info.fields[k].name) return int(k);
  return -1;
}

// One sensor, channel or output entry: its known fields, each once.
Entry ReadEntry(const SectionInfo& info, const YAML::Node& node, const YAML::Node& key,
                const std::string& place, Problems* problems) {
  Entry entry;
  // A non-mapping gives an entry with every field absent. ReadList tells this case apart by
  // checking the node itself.
  if (!node.IsMap()) {
    problems->Add(key, place, "expected a mapping of " + std::string(info.entry_name) +
                                  " fields, not " + Written(node));
    return entry;
  }
  std::set<std::string> seen;
  for (const auto& item : node) {
    const std::string name = item.first.Scalar();
    const std::string field_place = place + "." + name;
    const int k = FieldIndex(info, name);
    // Unknown and repeated names are reported and skipped, so the first occurrence of a field
    // wins.
    if (k < 0) {
      problems->Add(item.first, place, "unknown field \"" + name + "\" (a " + info.entry_name +
                                           " has " + FieldNames(info) + ")");
      continue;
    }
    if (!seen.insert(name).second) {
      problems->Add(item.first, field_place, "given twice");
      continue;
    }
    // A value that fails to read stores nullopt, so the field stays absent. Its fault is already
    // reported.
    entry.values[k] = info.fields[k].kind == FieldKind::kDetectionMode
                          ? ReadDetectionMode(item.second, item.first, field_place, problems)
                          : ReadWholeNumber(item.second, item.first, field_place, 0,
                                            kMaxConfigValue, problems);
  }
  return entry;
}

// A list of channels or outputs: entries with their numbers, each number
// once, at most kSlots of them.
std::vector<Entry> ReadList(const SectionInfo& info, const YAML::Node& node,
                            const YAML::Node& key, const std::string& place,
                            Problems* problems) {
  std::vector<Entry> list;
  if (!node.IsSequence()) {
    problems->Add(key, place, "expected a list of " + std::string(info.name) + ", not " +
                                  Written(node));
    return list;
  }
  // Too many entries are reported once here. Every item is still read so that its own faults are
  // reported too, and only the first kSlots good entries are kept.
  if (node.size() > kSlots)
    problems->Add(key, place, std::to_string(node.size()) + " " + info.name +
                                  " given; a unit has at most " + std::to_string(kSlots));
  // Keeps the line where each number first appears, so a repeat can point back to it.
  std::map<uint64_t, int> first_line;  // by number
  for (size_t i = 0; i < node.size(); ++i) {
    const YAML::Node item = node[i];
    const std::string item_place = place + "[" + std::to_string(i) + "]";
    Entry entry = ReadEntry(info, item, item, item_place, problems);
    // ReadEntry has already reported a non-mapping item.
    if (!item.IsMap()) continue;
    // An item without a readable number is dropped. When the number key is present, its bad value
    // was already reported, so only an absent key is reported here.
    if (!entry.values[0]) {
      if (!item[info.fields[0].name])
        problems->Add(item, item_place, std::string("no ") + info.fields[0].name);
      continue;
    }
    const auto [at, added] = first_line.emplace(entry.Number(), Problems::LineOf(item));
    // Later duplicates are dropped, and the first entry with a given number is kept.
    if (!added) {
      problems->Add(item, item_place,
                    std::string(info.entry_name) + " " + std::to_string(entry.Number()) +
                        " given twice (first at line " + std::to_string(at->second) + ")");
      continue;
    }
    if (list.size() < kSlots) list.push_back(entry);  // the rest is told above
  }
  return list;
}

// Emits one entry's given fields as a mapping.
void EmitEntry(YAML::Emitter& out, const SectionInfo& info, const Entry& entry) {
  out << YAML::BeginMap;
  for (size_t k = 0; k < info.fields.size(); ++k) {
    if (!entry.values[k]) continue;
    out << YAML::Key << info.fields[k].name << YAML::Value;
    // Follows ValueText: a mode without a name is written as its number.
    if (info.fields[k].kind == FieldKind::kDetectionMode && *entry.values[k] < kDetectionModes)
      out << DetectionModeName(*entry.values[k]);
    else
      out << *entry.values[k];
  }
  out << YAML::EndMap;
}

}  // namespace

// yaml-cpp tags a quoted scalar "!", so only quoted text is shown in quotes. A plain scalar such
// as 12 or yes is shown as written.
std::string Written(const YAML::Node& value) {
  if (!value.IsDefined() || value.IsNull()) return "nothing";
  if (value.IsSequence()) return "a list";
  if (value.IsMap()) return "a mapping";
  if (value.Tag() == "!") return "the text \"" + value.Scalar() + "\"";
  return value.Scalar();
}

// yaml-cpp gives a plain, unquoted scalar the tag "?". Numbers and booleans therefore refuse
// quoted text such as "5".
bool IsPlainScalar(const YAML::Node& value) { return value.IsScalar() && value.Tag() == "?"; }

std::optional<uint64_t> ReadWholeNumber(const YAML::Node& value, const YAML::Node& key,
                                        const std::string& place, uint64_t min, uint64_t max,
                                        Problems* problems) {
  const std::string range =
      "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  // Quoted and non-scalar values become empty text and fail the digit check. A sign, spaces, a
  // decimal point or hexadecimal also fail. Leading zeros pass: "007" reads as 7.
  const std::string text = IsPlainScalar(value) ? value.Scalar() : "";
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits) {
    problems->Add(key, place, "expected " + range + ", not " + Written(value));
    return std::nullopt;
  }
  // Beyond 19 digits it cannot be in range; below, it fits in 64 bits.
  const uint64_t number = text.size() > 19 ? UINT64_MAX : std::stoull(text);
  // With the configuration maximum, 2147483648 is reported as out of range rather than as a
  // non-number.
  if (number < min || number > max) {
    problems->Add(key, place, text + " is out of range: expected " + range);
    return std::nullopt;
  }
  return number;
}

Config ReadConfig(const YAML::Node& node, const YAML::Node& key, const std::string& place,
                  Problems* problems) {
  Config config;
  // An empty value names no sections at all, which differs from naming sections with empty lists.
  if (node.IsNull()) return config;
  if (!node.IsMap()) {
    problems->Add(key, place, "expected a mapping of sensor, channels and outputs, not " +
                                  Written(node));
    return config;
  }
  std::set<std::string> seen;
  for (const auto& item : node) {
    const std::string name = item.first.Scalar();
    const std::string section_place = place + "." + name;
    if (!seen.insert(name).second) {
      problems->Add(item.first, section_place, "given twice");
      continue;
    }
    if (name == InfoOf(Section::kSensor).name) {
      config.sensor = ReadEntry(InfoOf(Section::kSensor), item.second, item.first,
                                section_place, problems);
      continue;
    }
    bool known = false;
    // At most one of the two list names can match, and `known` stays false for any other key.
    for (Section section : {Section::kChannels, Section::kOutputs}) {
      if (name != InfoOf(section).name) continue;
      known = true;
      ListOf(config, section) =
          ReadList(InfoOf(section), item.second, item.first, section_place, problems);
    }
    if (!known)
      problems->Add(item.first, place,
                    "unknown key \"" + name + "\" (a configuration has sensor, channels, outputs)");
  }
  return config;
}

void EmitConfig(YAML::Emitter& out, const Config& config) {
  out << YAML::BeginMap;
  if (config.sensor) {
    out << YAML::Key << InfoOf(Section::kSensor).name << YAML::Value;
    EmitEntry(out, InfoOf(Section::kSensor), *config.sensor);
  }
  // Sections are written in the fixed order sensor, channels, outputs, whatever order they were
  // read in. An absent list is left out, while an empty one is written.
  for (Section section : {Section::kChannels, Section::kOutputs}) {
    const auto& list = ListOf(config, section);
    if (!list) continue;
    out << YAML::Key << InfoOf(section).name << YAML::Value;
    if (list->empty()) out << YAML::Flow;  // "[]" beside its key
    out << YAML::BeginSeq;
    for (const Entry& entry : *list) {
      // Flow style is set per entry, so each entry sits on one line while the list itself stays in
      // block style.
      out << YAML::Flow;
      EmitEntry(out, InfoOf(section), entry);
    }
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;
}

std::string ConfigYaml(const Config& config) {
  YAML::Emitter out;
  EmitConfig(out, config);
  // Adds a final newline after the emitter's text.
  return std::string(out.c_str()) + "\n";
}

}  // namespace pexu::fleet
