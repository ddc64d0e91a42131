/*
 * Checks the inventory that ShowInventory writes: its exact text for read units, that
 * ParseInventory accepts it, that planning from it restores each unit's configuration, and how a
 * unit that failed to be read appears.
 */
#include "fleet/show_inventory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fleet/config_yaml.h"
#include "fleet/inventory.h"
#include "fleet/test_folder.h"
#include "fleet/test_run.h"

namespace pexu::fleet {
namespace {

TEST(FleetShowInventory, ItListsEachUnitReadWithItsWholeConfiguration) {
  RunResult run = test::SampleRun();
  run.command = Command::kShow;
  // Only the first two sample units are kept. The first gets one channel and one output; the
  // second keeps its own configuration, written with empty channel and output lists.
  run.units.resize(2);
  run.units[0].before = test::PowerOnConfig(1, 1);
  EXPECT_EQ(ShowInventory(run),
            "# the units of site.yml as pexu-fleet show read them; pexu-fleet apply restores "
            "them\n"
            "units:\n"
            "  unit-0001:\n"
            "    host: 10.1.7.21\n"
            "    port: 2000\n"
            "    key_file: /etc/pexu/keys/site.key\n"
            "    state: replaced\n"
            "    config:\n"
            "      sensor:\n"
            "        detection_mode: LEAVING\n"
            "        minimum_allowed_passing_time_in_us: 1000\n"
            "        maximum_allowed_passing_time_in_100ms: 50\n"
            "        minimum_allowed_size_in_100um: 10\n"
            "      channels:\n"
            "        - {channel_number: 1, minimum_size_in_100um: 10, minimum_passing_time_in_us: "
            "1000, minimum_area_in_us_x_100um: 5000, gap_suppression_time_in_us: 2000, "
            "minimum_expected_passing_time_in_100us: 20}\n"
            "      outputs:\n"
            "        - {output_number: 1, quantity: 1}\n"
            "  unit-0002:\n"
            "    host: unit-0002.example\n"
            "    port: 2002\n"
            "    plain: true\n"
            "    state: replaced\n"
            "    config:\n"
            "      sensor:\n"
            "        detection_mode: LEAVING\n"
            "        minimum_allowed_passing_time_in_us: 1000\n"
            "        maximum_allowed_passing_time_in_100ms: 50\n"
            "        minimum_allowed_size_in_100um: 10\n"
            "      channels: []\n"
            "      outputs: []\n");
}

TEST(FleetShowInventory, ApplyTakesItAsItIsAndFindsNothingToChange) {
  test::TestFolder folder;
  folder.Write("site.key", "Zq7!-pexu-0000-k3y_\n");
  RunResult run = test::SampleRun();
  run.command = Command::kShow;
  for (UnitResult& unit : run.units)
    if (!unit.plain) unit.key_file = folder / "site.key";
  const std::string shown = ShowInventory(run);
  Inventory inventory;
  std::vector<std::string> errors;
  ASSERT_TRUE(ParseInventory(shown, "shown.yml", "", &inventory, &errors))
      << ::testing::PrintToString(errors) << shown;
  // The unit that was not read stands as a comment only.
  EXPECT_NE(shown.find("# unit-0004 (10.1.7.24:2000) not read: not_attempted\n"), std::string::npos)
      << shown;
  // Four units went in, but only three come back. The unread unit-0004 is only a comment, and
  // because it is last, the other indexes stay aligned with run.units.
  ASSERT_EQ(inventory.units.size(), 3u);
  for (size_t i = 0; i < inventory.units.size(); ++i) {
    const UnitResult& read = run.units[i];
    const InventoryUnit& unit = inventory.units[i];
    SCOPED_TRACE(unit.name);
    EXPECT_EQ(unit.name, read.name);
    EXPECT_EQ(unit.host, read.host);
    EXPECT_EQ(unit.port, read.port);
    EXPECT_EQ(unit.plain, read.plain);
    EXPECT_EQ(unit.key_file, read.key_file);
    EXPECT_EQ(unit.state, State::kReplaced);
    EXPECT_EQ(unit.config, *read.before) << ConfigYaml(unit.config);
    // Applied to a unit that holds it, or to one that holds another
    // configuration, it leaves nothing to change the second time.
    const UnitHardware hardware{4, 4, {1, 2, 3, 4}};
    // Planning from the configuration the unit was read with finds nothing. Planning from power-on
    // state gives back exactly that configuration, because state replaced drops whatever the entry
    // does not list.
    EXPECT_TRUE(PlanUnit(*read.before, hardware, unit.config, unit.state).changes.empty());
    const UnitPlan restore = PlanUnit(test::PowerOnConfig(), hardware, unit.config, unit.state);
    EXPECT_FALSE(restore.failure);
    EXPECT_EQ(restore.after, *read.before);
  }
}

TEST(FleetShowInventory, AFailedUnitIsACommentWithItsReason) {
  RunResult run = test::SampleRun();
  // A single unit that failed. Its reason's newline becomes a space, and with no unit read the
  // units map is empty, which the emitter writes as {}.
  run.units = {run.units[2]};
  run.units[0].before.reset();
  run.units[0].failure = Failure{"connect", "connection refused\nby 10.1.7.23"};
  EXPECT_EQ(ShowInventory(run),
            "# the units of site.yml as pexu-fleet show read them; pexu-fleet apply restores "
            "them\n"
            "units:\n"
            "# unit-0003 (10.1.7.23:2000) not read: connect: connection refused by 10.1.7.23\n"
            "  {}\n");
}

}  // namespace
}  // namespace pexu::fleet
