/*
 * Checks the JSON document byte for byte. It compares the full document of the shared four-unit
 * sample run, and the frame of a run command with no units. It also checks that a name that is not
 * UTF-8 is replaced rather than failing the document. Finally, it checks that ConfigJson output
 * reads back into an equal Config, and that ReportJson uses the protocol's field names, with
 * numbers for codes that have no name.
 */
#include "fleet/json_document.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "fleet/config_yaml.h"
#include "fleet/test_config.h"
#include "fleet/test_run.h"

namespace pexu::fleet {
namespace {

TEST(FleetJsonDocument, TheDocumentOfARun) {
  // The first unit's configuration before and after. Its detection mode, channel 1's minimum size
  // and a new output 2 differ, which matches its three listed changes.
  const std::string before1 =
      R"({"sensor":{"detection_mode":"LEAVING","minimum_allowed_passing_time_in_us":1000,)"
      R"("maximum_allowed_passing_time_in_100ms":50,"minimum_allowed_size_in_100um":10},)"
      R"("channels":[{"channel_number":1,"minimum_size_in_100um":10,)"
      R"("minimum_passing_time_in_us":1000,"minimum_area_in_us_x_100um":5000,)"
      R"("gap_suppression_time_in_us":2000,"minimum_expected_passing_time_in_100us":20}],)"
      R"("outputs":[{"output_number":1,"quantity":1}]})";
  const std::string after1 =
      R"({"sensor":{"detection_mode":"STATIC","minimum_allowed_passing_time_in_us":1000,)"
      R"("maximum_allowed_passing_time_in_100ms":50,"minimum_allowed_size_in_100um":10},)"
      R"("channels":[{"channel_number":1,"minimum_size_in_100um":12,)"
      R"("minimum_passing_time_in_us":1000,"minimum_area_in_us_x_100um":5000,)"
      R"("gap_suppression_time_in_us":2000,"minimum_expected_passing_time_in_100us":20}],)"
      R"("outputs":[{"output_number":1,"quantity":1},{"output_number":2,"quantity":5}]})";
  const std::string sensor =
      R"({"detection_mode":"LEAVING","minimum_allowed_passing_time_in_us":1000,)"
      R"("maximum_allowed_passing_time_in_100ms":50,"minimum_allowed_size_in_100um":10})";
  // The second and third units share this sensor. Unit two's empty lists stay as [] because the
  // sections are named.
  const std::string config2 = R"({"sensor":)" + sensor + R"(,"channels":[],"outputs":[]})";
  const std::string config3 =
      R"({"sensor":)" + sensor + R"(,"channels":[],"outputs":[{"output_number":1,"quantity":1}]})";
  // Frame fields sit on lines of their own and each unit is one compact line, with keys in
  // UnitJson's order. The failed unit keeps its planned change, its after equals its before, and
  // its failure carries step and reason. The unit that was not attempted has no configurations and
  // no running, so only needs_stop follows changes.
  const std::string expected =
      "{\n"
      "  \"format\": 1,\n"
      "  \"command\": \"apply\",\n"
      "  \"run_command\": null,\n"
      "  \"inventory\": \"site.yml\",\n"
      "  \"check_time\": 1766024273.25,\n"
      "  \"duration_seconds\": 1.5,\n"
      "  \"units\": [\n"
      R"(    {"name":"unit-0001","host":"10.1.7.21","port":2000,"outcome":"changed","changes":[)"
      R"({"section":"sensor","field":"detection_mode","before":"LEAVING","after":"STATIC"},)"
      R"({"section":"channels","channel_number":1,"field":"minimum_size_in_100um",)"
      R"("before":10,"after":12},)"
      R"({"section":"outputs","output_number":2,"field":null,"before":null,)"
      R"("after":{"output_number":2,"quantity":5}}],)"
      R"("before":)" + before1 + R"(,"after":)" + after1 +
      R"(,"running":true,"needs_stop":true,"stopped_seconds":0.84},)" "\n"
      R"(    {"name":"unit-0002","host":"unit-0002.example","port":2002,"outcome":"unchanged",)"
      R"("changes":[],"before":)" + config2 + R"(,"after":)" + config2 +
      R"(,"running":false,"needs_stop":false},)" "\n"
      R"(    {"name":"unit-0003","host":"10.1.7.23","port":2000,"outcome":"failed","changes":[)"
      R"({"section":"outputs","output_number":1,"field":"quantity","before":1,"after":3}],)"
      R"("before":)" + config3 + R"(,"after":)" + config3 +
      R"(,"running":false,"needs_stop":false,"failure":{"step":"read_back",)"
      R"("reason":"outputs: the unit kept quantity 1 of output 1, not 3"}},)" "\n"
      R"(    {"name":"unit-0004","host":"10.1.7.24","port":2000,"outcome":"not_attempted",)"
      R"("changes":[],"needs_stop":false})" "\n"
      "  ],\n"
      R"(  "summary": {"units":4,"unchanged":1,"changed":1,"would_change":0,"failed":1,)"
      R"("not_attempted":1,"read":0,"done":0})" "\n"
      "}\n";
  const std::string document = RunJson(test::SampleRun());
  EXPECT_EQ(document, expected);
  // Besides matching the exact text, the hand-built frame must parse as valid JSON as a whole.
  EXPECT_TRUE(nlohmann::json::accept(document));
}

TEST(FleetJsonDocument, FramesOfOtherRuns) {
  RunResult run;
  run.command = Command::kRun;
  run.run_command = "reset_counters";
  run.inventory = "-";
  run.check_time = 2;
  // check_time 2 and the defaulted duration print as 2.0 and 0.0, so they are floating-point
  // values. With no units the array closes as [].
  EXPECT_EQ(RunJson(run),
            "{\n  \"format\": 1,\n  \"command\": \"run\",\n  \"run_command\": "
            "\"reset_counters\",\n  \"inventory\": \"-\",\n  \"check_time\": 2.0,\n  "
            "\"duration_seconds\": 0.0,\n  \"units\": [],\n  \"summary\": "
            "{\"units\":0,\"unchanged\":0,\"changed\":0,\"would_change\":0,\"failed\":0,"
            "\"not_attempted\":0,\"read\":0,\"done\":0}\n}\n");
  // A name that is not UTF-8 does not stop the document.
  UnitResult odd;
  // A lone 0xff byte is never valid UTF-8, so dumping this name would throw without the replace
  // handler in Dump.
  odd.name = "unit-\xff";
  odd.outcome = Outcome::kDone;
  run.units = {odd};
  const auto parsed = nlohmann::json::parse(RunJson(run));
  // Parsing the document back shows the bad byte replaced and the rest of the name kept, and the
  // summary counts the unit as done.
  EXPECT_EQ(parsed["units"][0]["name"], "unit-\xEF\xBF\xBD");
  EXPECT_EQ(parsed["summary"]["done"], 1);
}

TEST(FleetJsonDocument, ConfigurationsReadBackAsTheInventoryTakesThem) {
  // The cases are two power-on configurations built with different arguments, an empty Config, and
  // a channel whose size is the largest 32-bit signed value, to check that large numbers survive
  // the round trip.
  const std::vector<Config> cases = {
      test::PowerOnConfig(), test::PowerOnConfig(0, 0), Config(),
      test::ConfigOf("channels: [{channel_number: 3, minimum_size_in_100um: 2147483647}]"),
  };
  for (const Config& config : cases) {
    const std::string json = ConfigJson(config).dump();
    SCOPED_TRACE(json);
    // Each configuration is dumped and then parsed again by ConfigOf, which takes YAML text;
    // JSON's flow syntax reads as YAML. The result must equal the original.
    EXPECT_EQ(test::ConfigOf(json), config);
  }
  Config unnamed = test::PowerOnConfig(0, 0);
  unnamed.sensor->values[0] = 7;  // a mode without a name is told by its number
  EXPECT_EQ(ConfigJson(unnamed)["sensor"]["detection_mode"], 7);
}

TEST(FleetJsonDocument, TheQueriesOfInfoInTheProtocolsNames) {
  UnitReport report;
  report.version = VersionValues{2, true};
  report.info = InfoValues{4711, 2, 3, {1, 2, 3, 0}, 3};
  // In status, valid_channels 2 and valid_outputs 1 trim the slot arrays to [5,6], [3] and [9]. In
  // info, valid_outputs 3 trims output_number to [1,2,3].
  report.status =
      StatusValues{true, false, 1, 2, {5, 6, 0, 0}, 1, {3, 0, 0, 0}, {9, 0, 0, 0}, 2, 1};
  report.timer = TimerValues{10, 20};
  report.config = test::ConfigOf("outputs: [{output_number: 3, quantity: 4}]");
  EXPECT_EQ(ReportJson(report).dump(),
            R"({"version":{"interface_version":2},)"
            R"("info":{"serial_number":4711,"channels_count":2,"outputs_count":3,)"
            R"("output_number":[1,2,3]},)"
            R"("status":{"running":true,"signal_stength_ok":false,)"
            R"("latest_error":"RC_ERROR_MAXIMUM_PASSING_TIME_OVERRUN","channels_count":2,)"
            R"("channel_count":[5,6],"outputs_count":1,"output_number":[3],"count":[9]},)"
            R"("timer":{"object_detection_timer_in_us":10,"general_purpose_timer_in_us":20},)"
            R"("config":{"outputs":[{"output_number":3,"quantity":4}]}})");
  // An error code without a name is written as its number.
  report.status->latest_error = 9;
  EXPECT_EQ(ReportJson(report)["status"]["latest_error"], 9);
}

}  // namespace
}  // namespace pexu::fleet
