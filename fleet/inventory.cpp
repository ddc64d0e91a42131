/*
 * Turns an inventory text into a list of merged units, gathering every fault instead of stopping
 * at the first. Reader::Read parses the YAML, and ReadTop splits it into the defaults layer, named
 * groups and named units, each a Layer of Given settings plus a Config. For each unit, MergeUnit
 * then stacks the defaults, the groups it names in its own order and the unit itself. The last
 * valid setting wins, and the configs go through MergeLayers. The merged unit is then checked and
 * its key file read through a per-path cache. Any problem at all empties the unit list.
 */
#include "fleet/inventory.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "exporter/config/private_file.h"
#include "exporter/config/yaml_fields.h"
#include "fleet/config_yaml.h"
#include "fleet/merge.h"
#include "fleet/problems.h"
#include "link/device_key.h"

namespace pexu::fleet {
namespace {

// The keys of each kind of layer.
const std::set<std::string> kTopKeys = {"defaults", "groups", "units"};
// Defaults and groups may not give host or groups. Only a unit names its host and the groups it
// belongs to.
const std::set<std::string> kLayerKeys = {"key_file", "port", "plain", "state", "config"};
const std::set<std::string> kUnitKeys = {"host",  "groups", "key_file", "port",
                                         "plain", "state",  "config"};

constexpr uint64_t kMaxPort = 65535;

// The keys of a set, for a message: "a, b, c".
std::string KeyList(const std::set<std::string>& keys) {
  std::string list;
  for (const std::string& key : keys) list += (list.empty() ? "" : ", ") + key;
  return list;
}

// A setting given by a layer, with the key that gave it (for its line);
// its value is missing when it was given wrong.
template <typename T>
struct Given {
  // Set once the key appears, even when its value is refused. Later steps use this to avoid a
  // second message; for example, MergeUnit adds no "no host" for a refused host.
  bool given = false;
  std::optional<T> value;
  YAML::Node key;
  std::string place;
};

// A setting as a layer gives it at `key` (`place`).
template <typename T>
Given<T> GivenAt(std::optional<T> value, const YAML::Node& key, const std::string& place) {
  return {true, std::move(value), key, place};
}

// The current folder with a final slash, for relative paths.
std::string CurrentFolder() {
  // When getcwd fails, the folder is empty and the path stays relative.
  char folder[4096];
  return ::getcwd(folder, sizeof folder) ? std::string(folder) + "/" : std::string();
}

// The whole file at `path`; false with a reason.
bool ReadWholeFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (file) {
    text->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // An open failure and a read error after opening both fall through to the errno message.
    if (!file.bad()) return true;
  }
  *error = path + ": cannot read: " + std::strerror(errno);
  return false;
}

// What one layer (the defaults, a group or a unit) gives.
struct Layer {
  std::string place;  // "defaults", "groups.NAME", "units.NAME"
  YAML::Node key;     // the key that names it
  Given<std::string> key_file, host;
  Given<uint64_t> port;
  Given<bool> plain;
  Given<State> state;
  // Each group name keeps its node, so a missing group is reported at the line that names it.
  std::vector<std::pair<std::string, YAML::Node>> groups;  // names, with their nodes
  Config config;
};

// A key file as read: its key, or why it cannot be used.
struct KeyFile {
  DeviceKey key{};
  std::string error;  // "" when read
};

// Reads, checks and merges one inventory text, gathering every fault.
class Reader {
 public:
  Reader(const std::string& name, std::string folder)
      : problems_(name), folder_(std::move(folder)) {}

  bool Read(const std::string& text, Inventory* inventory, std::vector<std::string>* errors);

 private:
  // The top level: defaults, groups and units.
  void ReadTop(const YAML::Node& root);
  // A mapping of named layers (groups or units).
  std::vector<Layer> ReadLayers(const YAML::Node& node, const YAML::Node& key,
                                const std::string& place, const std::set<std::string>& keys);
  // One layer's settings and configuration.
  Layer ReadLayer(const YAML::Node& node, const YAML::Node& key, const std::string& place,
                  const std::set<std::string>& keys);
  // The groups a unit names.
  void ReadGroupNames(const YAML::Node& node, const YAML::Node& key, const std::string& place,
                      Layer* layer);
  // A unit with its layers merged; false when it has a fault.
  bool MergeUnit(const Layer& unit, InventoryUnit* merged);
  // The layers of a unit, lowest first; false when it names a group that
  // does not exist.
  bool LayersOf(const Layer& unit, std::vector<const Layer*>* layers);
  // With state replaced, every entry given must be whole.
  bool CheckReplaced(const Layer& unit, const Config& config);
  // At most kSlots channels and outputs after the merge.
  bool CheckListSizes(const Layer& unit, const Config& config);
  // The unit's key, from the key file the layers name; false when there is
  // none or it cannot be used.
  bool ReadUnitKey(const Layer& unit, const std::vector<const Layer*>& layers,
                   InventoryUnit* merged);
  // A key file, read once whatever number of units name it.
  const KeyFile& KeyFileAt(const std::string& path);

  Problems problems_;
  std::string folder_;
  Layer defaults_;
  std::vector<Layer> groups_;
  // Holds pointers into groups_ and is built on first use in LayersOf. ReadTop fills groups_
  // before any unit is merged, and it does not change after that.
  std::map<std::string, const Layer*> group_index_;  // by place
  std::vector<Layer> units_;
  // Set even when units: is empty, so an empty units key is not reported as missing.
  bool units_given_ = false;
  // A failed read is cached too, so each path is read at most once.
  std::map<std::string, KeyFile> key_files_;       // by path
  // A bad key file is reported once per place that names it. For example, defaults.key_file is
  // reported once however many units inherit it.
  std::set<std::string> key_faults_told_;          // by the place that named the file
};

// Checks that a mapping's keys are scalars among `known`, each given once;
// calls `each` for every good entry.
template <typename Each>
void ForEachKey(const YAML::Node& map, const std::string& place,
                const std::set<std::string>& known, Problems* problems, Each each) {
  std::set<std::string> seen;
  for (const auto& item : map) {
    if (!item.first.IsScalar()) {
      problems->Add(item.first, place, "expected a name as key, not " + Written(item.first));
      continue;
    }
    const std::string name = item.first.Scalar();
    // An empty `known` accepts any name. ReadLayers passes one for group and unit names.
    if (!known.empty() && !known.count(name)) {
      problems->Add(item.first, place,
                    "unknown key \"" + name + "\" (known: " + KeyList(known) + ")");
      continue;
    }
    // A repeated key is reported and skipped, so its first value counts.
    if (!seen.insert(name).second) {
      problems->Add(item.first, place.empty() ? name : place + "." + name, "given twice");
      continue;
    }
    each(name, item.first, item.second);
  }
}

// A scalar text that may not be empty.
std::optional<std::string> ReadText(const YAML::Node& value, const YAML::Node& key,
                                    const std::string& place, const char* expected,
                                    Problems* problems) {
  // An empty scalar is refused just like a missing value.
  if (value.IsScalar() && !value.Scalar().empty()) return value.Scalar();
  problems->Add(key, place, std::string("expected ") + expected + ", not " + Written(value));
  return std::nullopt;
}

std::optional<bool> ReadBool(const YAML::Node& value, const YAML::Node& key,
                             const std::string& place, Problems* problems) {
  bool flag = false;
  // Only plain scalars pass, so a quoted "true" is refused. Plain words that yaml-cpp decodes as
  // booleans are accepted.
  if (IsPlainScalar(value) && YAML::convert<bool>::decode(value, flag)) return flag;
  problems->Add(key, place, "expected true or false, not " + Written(value));
  return std::nullopt;
}

std::optional<State> ReadState(const YAML::Node& value, const YAML::Node& key,
                               const std::string& place, Problems* problems) {
  // Matches exactly the names that StateName gives, so case matters.
  for (State state : {State::kMerged, State::kReplaced})
    if (value.IsScalar() && value.Scalar() == StateName(state)) return state;
  problems->Add(key, place, "expected merged or replaced, not " + Written(value));
  return std::nullopt;
}

bool Reader::Read(const std::string& text, Inventory* inventory,
                  std::vector<std::string>* errors) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    // yaml-cpp marks count lines from 0, hence the +1. A negative line, meaning no position,
    // becomes 0.
    problems_.AddAtLine(e.mark.line >= 0 ? e.mark.line + 1 : 0, "", e.msg);
    *errors = problems_.Lines();
    return false;
  }
  ReadTop(root);
  // Every unit is merged even after an earlier one fails, so that all faults are gathered.
  for (const Layer& unit : units_) {
    InventoryUnit merged;
    if (MergeUnit(unit, &merged)) inventory->units.push_back(std::move(merged));
  }
  *errors = problems_.Lines();
  // Any problem, even one in a unit that merged, clears the whole list, so a caller never gets
  // part of an inventory.
  if (errors->empty()) return true;
  inventory->units.clear();
  return false;
}

void Reader::ReadTop(const YAML::Node& root) {
  if (!root.IsMap()) {
    problems_.AddAtLine(Problems::LineOf(root) ? Problems::LineOf(root) : 1, "",
                        "expected a mapping with units (and defaults, groups), not " +
                            Written(root));
    return;
  }
  ForEachKey(root, "", kTopKeys, &problems_,
             [&](const std::string& name, const YAML::Node& key, const YAML::Node& value) {
               if (name == "defaults") {
                 defaults_ = ReadLayer(value, key, name, kLayerKeys);
               } else if (name == "groups") {
                 groups_ = ReadLayers(value, key, name, kLayerKeys);
               } else {
                 units_given_ = true;
                 units_ = ReadLayers(value, key, name, kUnitKeys);
               }
             });
  // The units key must appear, although it may be empty.
  if (!units_given_) problems_.AddAtLine(1, "", "no units: key");
}

std::vector<Layer> Reader::ReadLayers(const YAML::Node& node, const YAML::Node& key,
                                      const std::string& place,
                                      const std::set<std::string>& keys) {
  std::vector<Layer> layers;
  // A key with no value gives no layers, and no fault.
  if (node.IsNull()) return layers;
  if (!node.IsMap()) {
    problems_.Add(key, place, "expected a mapping of names, not " + Written(node));
    return layers;
  }
  ForEachKey(node, place, {}, &problems_,
             [&](const std::string& name, const YAML::Node& name_key, const YAML::Node& value) {
               if (name.empty()) {
                 problems_.Add(name_key, place, "an empty name");
                 return;
               }
               layers.push_back(ReadLayer(value, name_key, place + "." + name, keys));
             });
  return layers;
}

Layer Reader::ReadLayer(const YAML::Node& node, const YAML::Node& key, const std::string& place,
                        const std::set<std::string>& keys) {
  Layer layer;
  layer.place = place;
  layer.key = key;
  // A layer with no value is empty and takes every setting from the layers below it.
  if (node.IsNull()) return layer;
  if (!node.IsMap()) {
    problems_.Add(key, place, "expected a mapping of " + KeyList(keys) + ", not " + Written(node));
    return layer;
  }
  ForEachKey(node, place, keys, &problems_,
             [&](const std::string& name, const YAML::Node& k, const YAML::Node& value) {
               // Only names in `keys` reach this point, so the last branch is config. host and
               // groups arrive here only for units.
               const std::string at = place + "." + name;
               if (name == "key_file")
                 layer.key_file = GivenAt(ReadText(value, k, at, "a file name", &problems_), k, at);
               else if (name == "host")
                 layer.host =
                     GivenAt(ReadText(value, k, at, "a host name or address", &problems_), k, at);
               else if (name == "port")
                 layer.port =
                     GivenAt(ReadWholeNumber(value, k, at, 1, kMaxPort, &problems_), k, at);
               else if (name == "plain")
                 layer.plain = GivenAt(ReadBool(value, k, at, &problems_), k, at);
               else if (name == "state")
                 layer.state = GivenAt(ReadState(value, k, at, &problems_), k, at);
               else if (name == "groups")
                 ReadGroupNames(value, k, at, &layer);
               else
                 layer.config = ReadConfig(value, k, at, &problems_);
             });
  return layer;
}

void Reader::ReadGroupNames(const YAML::Node& node, const YAML::Node& key,
                            const std::string& place, Layer* layer) {
  if (!node.IsSequence()) {
    problems_.Add(key, place, "expected a list of group names, not " + Written(node));
    return;
  }
  for (size_t i = 0; i < node.size(); ++i) {
    const YAML::Node item = node[i];
    if (item.IsScalar() && !item.Scalar().empty())
      layer->groups.emplace_back(item.Scalar(), item);
    else
      problems_.Add(item.IsNull() ? key : item, place + "[" + std::to_string(i) + "]",
                    "expected a group name, not " + Written(item));
  }
}

bool Reader::LayersOf(const Layer& unit, std::vector<const Layer*>* layers) {
  // The index is built on the first call, after all groups are read. It is keyed by each group's
  // place, "groups.NAME".
  if (group_index_.size() != groups_.size())
    for (const Layer& group : groups_) group_index_[group.place] = &group;
  bool ok = true;
  // The order sets precedence: defaults first, then the groups in the order the unit lists them,
  // then the unit itself, so each later layer overrides earlier ones.
  layers->push_back(&defaults_);
  for (const auto& [name, node] : unit.groups) {
    const auto found = group_index_.find("groups." + name);
    if (found != group_index_.end()) {
      layers->push_back(found->second);
    } else {
      // A missing group is reported and skipped. The other layers are still returned so that the
      // unit's remaining faults are checked.
      problems_.Add(node, unit.place + ".groups", "no group \"" + name + "\"");
      ok = false;
    }
  }
  layers->push_back(&unit);
  return ok;
}

// The last value a layer gives of a setting, with the layer that gave it.
template <typename T>
const Given<T>* Last(const std::vector<const Layer*>& layers, Given<T> Layer::*setting) {
  const Given<T>* last = nullptr;
  for (const Layer* layer : layers)
    if (((*layer).*setting).value) last = &((*layer).*setting);
  return last;
}

bool Reader::MergeUnit(const Layer& unit, InventoryUnit* merged) {
  std::vector<const Layer*> layers;
  bool ok = LayersOf(unit, &layers);
  // The place is "units.NAME", so removing the prefix leaves the name.
  merged->name = unit.place.substr(std::string("units.").size());
  merged->line = Problems::LineOf(unit.key);
  for (const auto& group : unit.groups) merged->groups.push_back(group.first);
  // The host is never inherited; only the unit's own host counts. A host that was given but
  // refused has already been reported.
  if (unit.host.value) {
    merged->host = *unit.host.value;
  } else if (!unit.host.given) {
    problems_.Add(unit.key, unit.place, "no host");
    ok = false;
  }
  // The port was read as 1 to 65535, so the narrowing keeps its value. Settings that no layer
  // gives leave `merged` as it was.
  if (const auto* port = Last(layers, &Layer::port)) merged->port = uint16_t(*port->value);
  if (const auto* plain = Last(layers, &Layer::plain)) merged->plain = *plain->value;
  if (const auto* state = Last(layers, &Layer::state)) merged->state = *state->value;
  std::vector<const Config*> configs;
  for (const Layer* layer : layers) configs.push_back(&layer->config);
  // The configs go to MergeLayers in the same lowest-first order.
  merged->config = MergeLayers(configs);
  // Each check is placed before `&& ok` so that it still runs after an earlier failure and reports
  // its faults.
  ok = CheckListSizes(unit, merged->config) && ok;
  if (merged->state == State::kReplaced) ok = CheckReplaced(unit, merged->config) && ok;
  // A plain unit needs no key file; every other unit must find one.
  if (!merged->plain) ok = ReadUnitKey(unit, layers, merged) && ok;
  return ok;
}

// The lists are limited as each layer is read, but the merged list can hold more entries than any
// single layer.
bool Reader::CheckListSizes(const Layer& unit, const Config& config) {
  bool ok = true;
  for (Section section : {Section::kChannels, Section::kOutputs}) {
    const auto& list = ListOf(config, section);
    if (!list || list->size() <= kSlots) continue;
    problems_.Add(unit.key, unit.place + ".config." + InfoOf(section).name,
                  std::to_string(list->size()) + " " + InfoOf(section).name +
                      " once its layers are merged; a unit has at most " +
                      std::to_string(kSlots));
    ok = false;
  }
  return ok;
}

bool Reader::CheckReplaced(const Layer& unit, const Config& config) {
  bool ok = true;
  const std::string place = unit.place + ".config";
  auto check = [&](Section section, const Entry& entry) {
    const std::string missing = MissingFields(section, entry);
    if (missing.empty()) return;
    const SectionInfo& info = InfoOf(section);
    std::string what = info.entry_name;
    if (info.is_list) what += " " + std::to_string(entry.Number());
    // For example: "with state replaced, output 4 needs all its fields; it lacks quantity".
    problems_.Add(unit.key, place, "with state replaced, " + what + " needs all its fields; " +
                                       "it lacks " + missing);
    ok = false;
  };
  if (config.sensor) check(Section::kSensor, *config.sensor);
  for (Section section : {Section::kChannels, Section::kOutputs})
    if (const auto& list = ListOf(config, section))
      for (const Entry& entry : *list) check(section, entry);
  return ok;
}

bool Reader::ReadUnitKey(const Layer& unit, const std::vector<const Layer*>& layers,
                         InventoryUnit* merged) {
  const Given<std::string>* key_file = Last(layers, &Layer::key_file);
  // Last finds a layer only when its key_file value was read.
  if (!key_file) {
    // A key_file given but unreadable as a name is told where it stands.
    for (const Layer* layer : layers)
      if (layer->key_file.given) return false;
    problems_.Add(unit.key, unit.place,
                  "no key_file (give one to the unit, a group of it or the defaults, "
                  "or plain: true)");
    return false;
  }
  // A relative name is taken from the inventory's folder. A result that is still relative is
  // prefixed with the current folder before being stored and used as the cache key.
  const std::string path = exporter::PathFromFolder(folder_, *key_file->value);
  merged->key_file = path.front() == '/' ? path : CurrentFolder() + path;
  const KeyFile& read = KeyFileAt(merged->key_file);
  if (read.error.empty()) {
    merged->key = read.key;
    return true;
  }
  // The fault goes to the key_file entry that named the file, once per such entry.
  if (key_faults_told_.insert(key_file->place).second)
    problems_.Add(key_file->key, key_file->place, read.error);
  return false;
}

const KeyFile& Reader::KeyFileAt(const std::string& path) {
  const auto known = key_files_.find(path);
  if (known != key_files_.end()) return known->second;
  // The cache entry is made before reading, so a failed read is cached with its error. Map
  // references stay valid as more paths are added.
  KeyFile& file = key_files_[path];
  std::string text;
  if (!exporter::ReadPrivateFile(path, "key file", true, &text, &file.error)) return file;
  // One trailing newline is dropped, then one carriage return, so a file ending in LF or CRLF
  // reads the same.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (!HasKeyForm(text)) {
    file.error = "key file " + path +
                 " holds no key text (four groups of four bytes joined by dashes)";
    return file;
  }
  file.key = DeviceKeyFromText(text);
  return file;
}

}  // namespace

const char* StateName(State state) {
  // Any state other than kReplaced is named "merged".
  return state == State::kReplaced ? "replaced" : "merged";
}

bool ParseInventory(const std::string& text, const std::string& name, const std::string& folder,
                    Inventory* inventory, std::vector<std::string>* errors) {
  // The units are cleared and a fresh Reader is used on each call, so nothing carries over from an
  // earlier parse.
  inventory->units.clear();
  return Reader(name, folder).Read(text, inventory, errors);
}

bool LoadInventory(const std::string& path, Inventory* inventory,
                   std::vector<std::string>* errors) {
  // Set before reading, so it names the source even when loading fails.
  inventory->source = path;
  std::string text;
  // "-" reads standard input, with an empty folder for relative key_file names.
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
      *errors = {std::string(kStandardInputName) + ": cannot read: " + std::strerror(errno)};
      return false;
    }
    return ParseInventory(text, kStandardInputName, "", inventory, errors);
  }
  std::string error;
  if (!ReadWholeFile(path, &text, &error)) {
    *errors = {error};
    return false;
  }
  // The file's folder is passed on, so relative key_file names are taken from beside the
  // inventory.
  return ParseInventory(text, path, exporter::FolderOf(path), inventory, errors);
}

}  // namespace pexu::fleet
