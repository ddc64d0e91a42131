/*
 * Turns faults found while walking a parsed yaml-cpp tree into YamlFieldError exceptions whose
 * text begins with the node's place. It also gives checked readers for scalars, booleans and
 * mappings, and helpers for paths written relative to a config file. Every reader fails through
 * FailAt, which prefixes PlaceOf, so callers catch one type and print its text unchanged. FolderOf
 * keeps the trailing slash so that PathFromFolder can append a relative path without adding one.
 */
#include "exporter/config/yaml_fields.h"

#include <set>

namespace pexu::exporter {

std::string PlaceOf(const YAML::Node& node, const std::string& path) {
  std::string place;
  if (node.Mark().line >= 0) place = "line " + std::to_string(node.Mark().line + 1) + ": ";
  return place + path + ": ";
}

void FailAt(const YAML::Node& node, const std::string& path, const std::string& what) {
  throw YamlFieldError{PlaceOf(node, path) + what};
}

std::string ScalarAt(const YAML::Node& node, const std::string& path, const char* expected) {
  if (!node.IsScalar()) FailAt(node, path, std::string("expected ") + expected);
  return node.Scalar();
}

bool BoolAt(const YAML::Node& node, const std::string& path) {
  const std::string text = ScalarAt(node, path, "true or false");
  bool value = false;
  // The scalar check runs first, so a mapping or sequence gets the plain "expected true or false"
  // message and only a scalar that decode rejects gets its text quoted.
  if (!YAML::convert<bool>::decode(node, value))
    FailAt(node, path, "expected true or false, not \"" + text + "\"");
  return value;
}

void CheckMapping(const YAML::Node& map, const std::string& path,
                  std::initializer_list<const char*> known) {
  if (!map.IsMap()) FailAt(map, path, "expected a mapping");
  std::set<std::string> seen;
  for (const auto& entry : map) {
    if (!entry.first.IsScalar()) FailAt(entry.first, path, "expected a key name");
    const std::string key = entry.first.Scalar();
    // An empty `known` list allows any key; otherwise the key must equal one of the entries,
    // compared as whole strings.
    bool ok = known.size() == 0;
    for (const char* k : known) ok = ok || key == k;
    if (!ok) FailAt(entry.first, path, "unknown key \"" + key + "\"");
    // The set records each key, so a second occurrence fails with its own line and the repeated
    // key's name.
    if (!seen.insert(key).second) FailAt(entry.first, path, "key \"" + key + "\" given twice");
  }
}

bool IsEmptyValue(const YAML::Node& node) {
  // `key:` with nothing after it (null) counts the same as `key: {}`.
  return node.IsNull() || (node.IsMap() && node.size() == 0);
}

std::string FolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  // "etc/pexu/a.yml" gives "etc/pexu/", and "a.yml" gives "".
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string PathFromFolder(const std::string& folder, const std::string& path) {
  // Absolute and empty paths are kept as written; with folder "" from a bare config name, a
  // relative path stays relative to the working directory.
  if (path.empty() || path.front() == '/') return path;
  return folder + path;
}

}  // namespace pexu::exporter
