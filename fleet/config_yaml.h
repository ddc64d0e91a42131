#ifndef PEXU_FLEET_CONFIG_YAML_H_
#define PEXU_FLEET_CONFIG_YAML_H_

// A configuration read from and written to YAML (JSON is read as well):
// sensor: {field: value...}, channels: [{channel_number: N, ...}...],
// outputs: [{output_number: N, quantity: Q}...]; the detection mode by
// name, every number a whole number from 0 to 2147483647.

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <optional>
#include <string>

#include "fleet/config_model.h"
#include "fleet/problems.h"

namespace pexu::fleet {

/// A whole number from `min` to `max` written as a plain YAML number;
/// nothing, with a problem at `key`'s line, for anything else.
std::optional<uint64_t> ReadWholeNumber(const YAML::Node& value, const YAML::Node& key,
                                        const std::string& place, uint64_t min, uint64_t max,
                                        Problems* problems);

/// How a value was written, for a message: a plain scalar as it is, a text
/// quoted, anything else by its kind ("a list", "nothing").
std::string Written(const YAML::Node& value);

/// Whether a scalar is written as a plain YAML value (not quoted).
bool IsPlainScalar(const YAML::Node& value);

/// The configuration of `node` (a mapping, or nothing for an empty one),
/// named `key` at `place`; every fault goes to `problems`, and what could
/// be read is kept.
Config ReadConfig(const YAML::Node& node, const YAML::Node& key, const std::string& place,
                  Problems* problems);

/// Writes a configuration as a YAML mapping: the sections it names, the
/// sensor as a block, each list entry as one flow mapping; fields not
/// given are left out.
void EmitConfig(YAML::Emitter& out, const Config& config);

/// The configuration as YAML text, as the inventory writes it.
std::string ConfigYaml(const Config& config);

}  // namespace pexu::fleet

#endif  // PEXU_FLEET_CONFIG_YAML_H_
