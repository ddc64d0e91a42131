/*
 * Checks the text report: a whole sample run, summary lines for zero to several units, and the
 * report lines of an info unit.
 */
#include "fleet/table.h"

#include <gtest/gtest.h>

#include "fleet/test_run.h"

namespace pexu::fleet {
namespace {

TEST(FleetTable, EachUnitWithItsChangesThenTheSummary) {
  RunResult run = test::SampleRun();
  // The summary follows kOutcomes order, so changed comes after unchanged and zero counts are left
  // out; the stop time prints with two decimals.
  EXPECT_EQ(RunTable(run),
            "unit-0001 (10.1.7.21:2000): changed, running: to be stopped to write, stopped for "
            "0.84 s\n"
            "  sensor.detection_mode: LEAVING -> STATIC\n"
            "  channel 1.minimum_size_in_100um: 10 -> 12\n"
            "  output 2: added (quantity 5)\n"
            "unit-0002 (unit-0002.example:2002): unchanged\n"
            "unit-0003 (10.1.7.23:2000): failed at read_back: outputs: the unit kept quantity 1 "
            "of output 1, not 3\n"
            "  output 1.quantity: 1 -> 3\n"
            "unit-0004 (10.1.7.24:2000): not_attempted\n"
            "apply: 4 units: 1 unchanged, 1 changed, 1 failed, 1 not attempted\n");
}

TEST(FleetTable, SummaryLines) {
  RunResult run;
  run.command = Command::kShow;
  // No units gives no counts at all, one unit is "unit" in the singular, and would_change prints
  // as "would change".
  EXPECT_EQ(SummaryLine(run), "show: 0 units\n");
  run.units.resize(1);
  run.units[0].outcome = Outcome::kRead;
  EXPECT_EQ(SummaryLine(run), "show: 1 unit: 1 read\n");
  run.command = Command::kPlan;
  run.units.resize(3);
  for (UnitResult& unit : run.units) unit.outcome = Outcome::kWouldChange;
  EXPECT_EQ(SummaryLine(run), "plan: 3 units: 3 would change\n");
}

TEST(FleetTable, InfoShowsWhatTheQueriesReported) {
  // Port is left at its default, which the heading shows as 2000. In the report, false prints as
  // no, true as yes, an empty list as none and the sensor object in parentheses.
  UnitResult unit;
  unit.name = "u";
  unit.host = "h";
  unit.outcome = Outcome::kRead;
  unit.report = UnitReport();
  unit.report->version = VersionValues{2, true};
  unit.report->status = StatusValues{false, true, 0, 1, {7, 0, 0, 0}, 0, {}, {}, 1, 0};
  unit.report->config = test::ConfigOf("sensor: {detection_mode: ENTERING}\noutputs: []");
  EXPECT_EQ(UnitTable(unit),
            "u (h:2000): read\n"
            "  version: interface_version 2\n"
            "  status: running no, signal_stength_ok yes, latest_error RC_ERROR_NONE, "
            "channels_count 1, channel_count 7, outputs_count 0, output_number none, count none\n"
            "  config: sensor (detection_mode ENTERING), outputs none\n");
}

}  // namespace
}  // namespace pexu::fleet
