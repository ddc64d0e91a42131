#ifndef PEXU_FLEET_TEST_CONFIG_H_
#define PEXU_FLEET_TEST_CONFIG_H_

// Configurations for the tests, written as the inventory writes them.

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "fleet/config_yaml.h"

namespace pexu::fleet::test {

/// The configuration of a YAML text such as "sensor: {...}"; "" is one
/// that names nothing. A fault fails the test.
inline Config ConfigOf(const std::string& yaml) {
  Problems problems("test");
  const YAML::Node node = YAML::Load(yaml);
  const Config config = ReadConfig(node, node, "config", &problems);
  for (const std::string& line : problems.Lines()) ADD_FAILURE() << line << "\n" << yaml;
  return config;
}

/// A unit's whole configuration as pexu-sim powers on with it, with
/// `channels` and `outputs` slots.
inline Config PowerOnConfig(int channels = 4, int outputs = 4) {
  std::string yaml =
      "sensor: {detection_mode: LEAVING, minimum_allowed_passing_time_in_us: 1000, "
      "maximum_allowed_passing_time_in_100ms: 50, minimum_allowed_size_in_100um: 10}\n"
      "channels: [";
  for (int n = 1; n <= channels; ++n)
    yaml += std::string(n > 1 ? ", " : "") + "{channel_number: " + std::to_string(n) +
            ", minimum_size_in_100um: 10, minimum_passing_time_in_us: 1000, "
            "minimum_area_in_us_x_100um: 5000, gap_suppression_time_in_us: 2000, "
            "minimum_expected_passing_time_in_100us: 20}";
  yaml += "]\noutputs: [";
  for (int n = 1; n <= outputs; ++n)
    yaml += std::string(n > 1 ? ", " : "") + "{output_number: " + std::to_string(n) +
            ", quantity: 1}";
  return ConfigOf(yaml + "]\n");
}

}  // namespace pexu::fleet::test

#endif  // PEXU_FLEET_TEST_CONFIG_H_
