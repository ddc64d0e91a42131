#ifndef PEXU_EXPORTER_CONFIG_YAML_FIELDS_H_
#define PEXU_EXPORTER_CONFIG_YAML_FIELDS_H_

// Reading fields of a YAML file whose every fault is reported as one line
// naming the line and the key: "line N: a.b: what is wrong".

#include <yaml-cpp/yaml.h>

#include <initializer_list>
#include <string>

namespace pexu::exporter {

/// A fault in a YAML file, with its place when it has one.
struct YamlFieldError {
  std::string text;
};

/// "line N: PATH: " for a node of the file (yaml-cpp counts lines from 0).
std::string PlaceOf(const YAML::Node& node, const std::string& path);

/// Throws YamlFieldError for the node at `path`.
[[noreturn]] void FailAt(const YAML::Node& node, const std::string& path, const std::string& what);

/// The text of a scalar; anything else fails, telling what was `expected`.
std::string ScalarAt(const YAML::Node& node, const std::string& path, const char* expected);

/// true or false (and YAML's other spellings of them).
bool BoolAt(const YAML::Node& node, const std::string& path);

/// Checks that a node is a mapping whose keys are scalars, each given once
/// and, when `known` is not empty, each one of `known`.
void CheckMapping(const YAML::Node& map, const std::string& path,
                  std::initializer_list<const char*> known = {});

/// Whether a mapping node or an empty value (`key:` alone) has no entries.
bool IsEmptyValue(const YAML::Node& node);

/// The folder of a file's path, with its final slash; "" for a bare name.
std::string FolderOf(const std::string& file);

/// A path as written in a file, taken from the file's folder when relative.
std::string PathFromFolder(const std::string& folder, const std::string& path);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_CONFIG_YAML_FIELDS_H_
