/*
 * Checks MergeLayers on layers written as YAML against an expected merge, also written as YAML,
 * with one table case per rule. Later fields override earlier ones while the other fields survive.
 * Entries match by number, and new numbers are appended in the order first given. An empty list
 * names its section without touching entries, and sections merge independently.
 */
#include "fleet/merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fleet/config_yaml.h"
#include "fleet/test_config.h"

namespace pexu::fleet {
namespace {

using test::ConfigOf;

TEST(FleetMerge, LaterLayersWinFieldByField) {
  // For example, outputs 3, then 1 and 3, then 2 merge as follows: 3 takes quantity 4 from the
  // second layer but stays first, and 1 and 2 follow in the order they first appear.
  const struct {
    const char* name;
    std::vector<std::string> layers;  // the lowest first
    std::string merged;
  } cases[] = {
      {"nothing named", {"", "", ""}, ""},
      {"one layer", {"", "outputs: [{output_number: 2, quantity: 5}]"},
       "outputs: [{output_number: 2, quantity: 5}]"},
      {"a later layer's field over an earlier one's, the others kept",
       {"sensor: {detection_mode: LEAVING, minimum_allowed_size_in_100um: 10}",
        "sensor: {minimum_allowed_size_in_100um: 12}",
        "sensor: {maximum_allowed_passing_time_in_100ms: 3}"},
       "sensor: {detection_mode: LEAVING, maximum_allowed_passing_time_in_100ms: 3, "
       "minimum_allowed_size_in_100um: 12}"},
      {"the unit over its groups over the defaults",
       {"sensor: {detection_mode: STATIC}", "sensor: {detection_mode: ENTERING}",
        "sensor: {detection_mode: LEAVING}", "sensor: {detection_mode: LEAVING_DISJOINT_MANUAL}"},
       "sensor: {detection_mode: LEAVING_DISJOINT_MANUAL}"},
      {"channels matched by their number",
       {"channels: [{channel_number: 1, minimum_size_in_100um: 10}, "
        "{channel_number: 2, minimum_size_in_100um: 20}]",
        "channels: [{channel_number: 2, minimum_area_in_us_x_100um: 5}, "
        "{channel_number: 1, minimum_size_in_100um: 11}]"},
       "channels: [{channel_number: 1, minimum_size_in_100um: 11}, "
       "{channel_number: 2, minimum_size_in_100um: 20, minimum_area_in_us_x_100um: 5}]"},
      {"a number an earlier layer lacks comes after its entries, in the order first given",
       {"outputs: [{output_number: 3, quantity: 1}]",
        "outputs: [{output_number: 1, quantity: 2}, {output_number: 3, quantity: 4}]",
        "outputs: [{output_number: 2, quantity: 5}]"},
       "outputs: [{output_number: 3, quantity: 4}, {output_number: 1, quantity: 2}, "
       "{output_number: 2, quantity: 5}]"},
      {"an empty list names the section and changes no entry",
       {"channels: [{channel_number: 1, gap_suppression_time_in_us: 4}]", "channels: []",
        "outputs: []"},
       "channels: [{channel_number: 1, gap_suppression_time_in_us: 4}]\noutputs: []"},
      {"sections apart",
       {"sensor: {detection_mode: STATIC}", "outputs: [{output_number: 1, quantity: 9}]"},
       "sensor: {detection_mode: STATIC}\noutputs: [{output_number: 1, quantity: 9}]"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<Config> layers;
    // The parsed layers are kept alive in `layers` because MergeLayers takes pointers into it. The
    // vector is fully built before any address is taken, so no reallocation moves them.
    for (const std::string& yaml : test.layers) layers.push_back(ConfigOf(yaml));
    std::vector<const Config*> lowest_first;
    for (const Config& layer : layers) lowest_first.push_back(&layer);
    const Config merged = MergeLayers(lowest_first);
    // On failure the merged configuration is printed as YAML to show what came out.
    EXPECT_EQ(merged, ConfigOf(test.merged)) << ConfigYaml(merged);
  }
}

}  // namespace
}  // namespace pexu::fleet
