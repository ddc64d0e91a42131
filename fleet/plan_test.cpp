/*
 * Checks the planner from three sides. PlanUnit turns a current configuration, the unit's
 * hardware, a desired configuration and a state into change texts, sections to write, a failure
 * and the configuration after. Planning again from that after finds nothing left to do.
 * ReadBackFaults and ReadBackFailure compare what was written with what a unit reads back. Desired
 * and read configurations are written as YAML text through ConfigOf, and starting ones come from
 * PowerOnConfig, whose two arguments the cases use as channel and output counts.
 */
#include "fleet/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fleet/config_yaml.h"
#include "fleet/test_config.h"

namespace pexu::fleet {
namespace {

using test::ConfigOf;
using test::PowerOnConfig;

// A channel 3 with every field set, for cases where the channel is new to the unit. A new channel
// must bring all six fields, or the plan fails with kStepIncompleteChannel, as the case with only
// minimum_size_in_100um shows.
constexpr char kWholeChannel3[] =
    "{channel_number: 3, minimum_size_in_100um: 1, minimum_passing_time_in_us: 2, "
    "minimum_area_in_us_x_100um: 3, gap_suppression_time_in_us: 4, "
    "minimum_expected_passing_time_in_100us: 5}";

// The texts of the changes of a plan.
std::vector<std::string> ChangeTexts(const UnitPlan& plan) {
  // Change texts rather than Change values are compared, so a mismatch prints readable lines such
  // as "output 3: added (quantity 5)".
  std::vector<std::string> texts;
  for (const Change& change : plan.changes) texts.push_back(ChangeText(change));
  return texts;
}

// Each case plans once. Changes, writes and failure must match exactly, and the configuration
// after is checked only in the sections `after` names.
TEST(FleetPlan, EachUnitGetsItsChangesWritesAndFaults) {
  const UnitHardware four{4, 4, {1, 2, 3, 4}};
  // Several faults are joined with "; " in the order found. For channel 1 and outputs 7, 2 and 0,
  // the channel fault comes first, then the outputs in list order, while the valid output 2 still
  // yields its change and its write.
  const struct {
    const char* name;
    Config current;
    UnitHardware hardware;
    std::string desired;
    // kMerged touches only the entries named. kReplaced makes the desired list the whole list:
    // entries not named are removed after the field changes, and a differing order is listed last,
    // as in "outputs: order 1 2 3 4 -> 2 1".
    State state;
    // Where the hardware lists outputs 1 2 3 but a count of 2, output 3 is still planned and
    // written, yet the plan fails with kStepMissingOutput because the count caps what the unit
    // holds.
    std::vector<std::string> changes;
    std::vector<Section> writes;
    // An empty failure_step means no failure is allowed; otherwise both step and reason must
    // match.
    std::string failure_step, failure_reason;
    std::string after;  // the sections of the configuration after the plan that matter
  } cases[] = {
      {"nothing desired", PowerOnConfig(), four, "", State::kMerged, {}, {}, "", "", ""},
      {"already as desired", PowerOnConfig(), four,
       "sensor: {detection_mode: LEAVING}\noutputs: [{output_number: 1, quantity: 1}]",
       State::kMerged, {}, {}, "", "", ""},
      {"fields of the sensor and of a channel", PowerOnConfig(), four,
       "sensor: {detection_mode: STATIC, minimum_allowed_size_in_100um: 12}\n"
       "channels: [{channel_number: 2, minimum_size_in_100um: 12}]",
       State::kMerged,
       {"sensor.detection_mode: LEAVING -> STATIC",
        "sensor.minimum_allowed_size_in_100um: 10 -> 12",
        "channel 2.minimum_size_in_100um: 10 -> 12"},
       {Section::kSensor, Section::kChannels}, "", "",
       "sensor: {detection_mode: STATIC, minimum_allowed_passing_time_in_us: 1000, "
       "maximum_allowed_passing_time_in_100ms: 50, minimum_allowed_size_in_100um: 12}"},
      {"an output the unit has but holds no slot for yet", PowerOnConfig(2, 2), four,
       "outputs: [{output_number: 3, quantity: 5}, {output_number: 1, quantity: 1}]",
       State::kMerged, {"output 3: added (quantity 5)"}, {Section::kOutputs}, "", "", ""},
      {"a new channel without all its fields", PowerOnConfig(2, 2), four,
       "channels: [{channel_number: 3, minimum_size_in_100um: 5}]", State::kMerged, {},
       {}, kStepIncompleteChannel,
       "channel 3 is not configured on the unit, so it needs all its fields; it lacks "
       "minimum_passing_time_in_us, minimum_area_in_us_x_100um, gap_suppression_time_in_us, "
       "minimum_expected_passing_time_in_100us",
       ""},
      {"a channel the unit does not have", PowerOnConfig(2, 2), UnitHardware{2, 2, {1, 2}},
       std::string("channels: [") + kWholeChannel3 + "]", State::kMerged, {}, {},
       kStepMissingChannel, "the unit has no channel 3 (it has 2 channels, numbered 1 to 2)", ""},
      {"outputs the unit does not have, and a channel", PowerOnConfig(0, 2),
       UnitHardware{0, 2, {1, 2}},
       "channels: [{channel_number: 1, minimum_size_in_100um: 5}]\n"
       "outputs: [{output_number: 7, quantity: 1}, {output_number: 2, quantity: 4}, "
       "{output_number: 0, quantity: 1}]",
       State::kMerged, {"output 2.quantity: 1 -> 4"}, {Section::kOutputs}, kStepMissingChannel,
       "the unit has no channel 1 (it has 0 channels); the unit has no output 7 (it has outputs "
       "1 2); the unit has no output 0 (it has outputs 1 2)",
       ""},
      {"get_info's count below its numbers", PowerOnConfig(0, 2), UnitHardware{0, 2, {1, 2, 3}},
       "outputs: [{output_number: 3, quantity: 1}]", State::kMerged,
       {"output 3: added (quantity 1)"}, {Section::kOutputs}, kStepMissingOutput,
       "the unit holds at most 2 outputs (it has outputs 1 2 3), not 3", ""},
      {"a replaced list: its entries, in its order", PowerOnConfig(), four,
       "outputs: [{output_number: 2, quantity: 1}, {output_number: 1, quantity: 3}]",
       State::kReplaced,
       {"output 1.quantity: 1 -> 3", "output 3: removed",
        "output 4: removed", "outputs: order 1 2 3 4 -> 2 1"},
       {Section::kOutputs}, "", "", ""},
      {"a replaced empty list", PowerOnConfig(2, 0), four, "channels: []", State::kReplaced,
       {"channel 1: removed", "channel 2: removed"}, {Section::kChannels}, "", "", ""},
      {"a replaced sensor as it is", PowerOnConfig(), four,
       "sensor: {detection_mode: LEAVING, minimum_allowed_passing_time_in_us: 1000, "
       "maximum_allowed_passing_time_in_100ms: 50, minimum_allowed_size_in_100um: 10}",
       State::kReplaced, {}, {}, "", "", ""},
      {"a replaced list with a channel new to the unit", PowerOnConfig(2, 0), four,
       std::string("channels: [") + kWholeChannel3 + "]", State::kReplaced,
       {"channel 3: added (minimum_size_in_100um 1, minimum_passing_time_in_us 2, "
        "minimum_area_in_us_x_100um 3, gap_suppression_time_in_us 4, "
        "minimum_expected_passing_time_in_100us 5)",
        "channel 1: removed", "channel 2: removed"},
       {Section::kChannels}, "", "", std::string("channels: [") + kWholeChannel3 + "]"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const UnitPlan plan =
        PlanUnit(test.current, test.hardware, ConfigOf(test.desired), test.state);
    EXPECT_EQ(ChangeTexts(plan), test.changes);
    EXPECT_EQ(plan.writes, test.writes);
    if (test.failure_step.empty()) {
      // The streamed reason is evaluated only when the check fails, that is when a failure is
      // present, so the dereference never reads an empty optional.
      EXPECT_FALSE(plan.failure) << plan.failure->reason;
    } else {
      // ASSERT returns from the test, so step and reason are never read from an absent failure.
      ASSERT_TRUE(plan.failure);
      EXPECT_EQ(plan.failure->step, test.failure_step);
      EXPECT_EQ(plan.failure->reason, test.failure_reason);
    }
    // The sections `after` names are compared; without it, a plan that
    // writes nothing leaves the configuration as it is.
    const Config after = ConfigOf(test.after);
    // Only sections that the parsed `after` sets are compared; cases whose `after` sets none skip
    // these checks.
    if (after.sensor) {
      EXPECT_EQ(plan.after.sensor, after.sensor) << ConfigYaml(plan.after);
    }
    for (Section section : {Section::kChannels, Section::kOutputs})
      if (ListOf(after, section)) {
        EXPECT_EQ(ListOf(plan.after, section), ListOf(after, section)) << ConfigYaml(plan.after);
      }
    if (test.after.empty() && plan.writes.empty()) {
      EXPECT_EQ(plan.after, test.current);
    }
  }
}

TEST(FleetPlan, AppliedPlansLeaveNothingToChange) {
  // Planning again from what a plan computes finds nothing: a rerun converges.
  const UnitHardware four{4, 4, {1, 2, 3, 4}};
  const struct {
    std::string desired;
    State state;
  } cases[] = {
      {"sensor: {detection_mode: ENTERING}\nchannels: [{channel_number: 2, "
       "gap_suppression_time_in_us: 9}]",
       State::kMerged},
      {"outputs: [{output_number: 4, quantity: 2}, {output_number: 2, quantity: 3}]",
       State::kReplaced},
      {"outputs: [{output_number: 3, quantity: 2}]", State::kMerged},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.desired);
    // Every case starts from two channels and two outputs on hardware with four channels and
    // outputs 1 to 4, so output 3 in the last case is added, not changed.
    const UnitPlan first = PlanUnit(PowerOnConfig(2, 2), four, ConfigOf(test.desired), test.state);
    ASSERT_FALSE(first.failure);
    // A case that changes nothing would converge trivially, so each must write something the first
    // time.
    EXPECT_FALSE(first.writes.empty());
    const UnitPlan again = PlanUnit(first.after, four, ConfigOf(test.desired), test.state);
    // front() is streamed only when the check fails, that is when changes is not empty.
    EXPECT_TRUE(again.changes.empty()) << ChangeText(again.changes.front());
    EXPECT_TRUE(again.writes.empty());
  }
}

// Only the sections passed as written are compared. Each difference is one line naming its
// section; a field is reported as what the unit kept against what was written, and a list as the
// numbers it holds.
TEST(FleetPlan, AReadBackTellsWhatTheUnitDidNotKeep) {
  const Config written = ConfigOf(
      "sensor: {detection_mode: STATIC, minimum_allowed_passing_time_in_us: 1000, "
      "maximum_allowed_passing_time_in_100ms: 50, minimum_allowed_size_in_100um: 10}\n"
      "channels: [{channel_number: 1, minimum_size_in_100um: 12, minimum_passing_time_in_us: 1, "
      "minimum_area_in_us_x_100um: 2, gap_suppression_time_in_us: 3, "
      "minimum_expected_passing_time_in_100us: 4}]\n"
      "outputs: [{output_number: 1, quantity: 1}, {output_number: 2, quantity: 2}, "
      "{output_number: 3, quantity: 3}]");
  const struct {
    const char* name;
    std::vector<Section> sections;
    std::string read;
    std::vector<std::string> faults;
  } cases[] = {
      {"kept all", {Section::kSensor, Section::kChannels, Section::kOutputs}, "", {}},
      {"the sensor's mode not kept", {Section::kSensor},
       "sensor: {detection_mode: LEAVING, minimum_allowed_passing_time_in_us: 1000, "
       "maximum_allowed_passing_time_in_100ms: 51, minimum_allowed_size_in_100um: 10}",
       {"sensor: the unit kept detection_mode LEAVING, not STATIC",
        "sensor: the unit kept maximum_allowed_passing_time_in_100ms 51, not 50"}},
      {"a channel's field not kept", {Section::kChannels},
       "channels: [{channel_number: 1, minimum_size_in_100um: 10, minimum_passing_time_in_us: 1, "
       "minimum_area_in_us_x_100um: 2, gap_suppression_time_in_us: 3, "
       "minimum_expected_passing_time_in_100us: 4}]",
       {"channels: the unit kept minimum_size_in_100um 10 of channel 1, not 12"}},
      {"other outputs held", {Section::kOutputs},
       "outputs: [{output_number: 1, quantity: 1}, {output_number: 2, quantity: 2}]",
       {"outputs: the unit holds outputs 1 2, not 1 2 3"}},
      {"no outputs held", {Section::kOutputs}, "outputs: []",
       {"outputs: the unit holds outputs none, not 1 2 3"}},
      {"a section not written is not compared", {Section::kOutputs},
       "sensor: {detection_mode: ENTERING, minimum_allowed_passing_time_in_us: 1, "
       "maximum_allowed_passing_time_in_100ms: 1, minimum_allowed_size_in_100um: 1}",
       {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case starts from an exact copy of what was written and overlays only the sections its
    // `read` text sets, so every other section reads back unchanged.
    Config read = written;
    const Config changed = ConfigOf(test.read);
    if (changed.sensor) read.sensor = changed.sensor;
    if (changed.channels) read.channels = changed.channels;
    if (changed.outputs) read.outputs = changed.outputs;
    EXPECT_EQ(ReadBackFaults(written, test.sections, read), test.faults);
  }
  // A section that was written but is absent from the read configuration is reported as not read
  // back instead of being compared.
  Config unread = written;
  unread.channels.reset();
  EXPECT_EQ(ReadBackFaults(written, {Section::kChannels}, unread),
            std::vector<std::string>{"channels: not read back"});
  // No failure results when every section asked for matches, even though channels went unread.
  EXPECT_FALSE(ReadBackFailure(written, {Section::kSensor, Section::kOutputs}, unread));
  // Dropping output 3 adds a second fault. ReadBackFailure joins the faults with "; " in section
  // order under kStepReadBack.
  unread.outputs->pop_back();
  const std::vector<Section> all = {Section::kSensor, Section::kChannels, Section::kOutputs};
  EXPECT_EQ(ReadBackFailure(written, all, unread),
            (Failure{kStepReadBack, "channels: not read back; outputs: the unit holds outputs 1 "
                                    "2, not 1 2 3"}));
}

}  // namespace
}  // namespace pexu::fleet
