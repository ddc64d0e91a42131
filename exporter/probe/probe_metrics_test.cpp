// A probe's result as metrics: every family and value from replies made by
// hand, hostile ones included (counts above the slots, values outside the
// value sets, all 64 bits).

#include "exporter/probe/probe_metrics.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "tests/exposition.h"
#include "tests/promtool.h"

namespace pexu::exporter {
namespace {

using test::Sample;

// The largest uint64_t, 18446744073709551615, used as a count, a channel number and a value to
// exercise every bit.
constexpr uint64_t kAllBits = std::numeric_limits<uint64_t>::max();

// A reply to `code` with the given fields set, the rest zero.
MessageBuffer Reply(CommandCode code, std::initializer_list<std::pair<size_t, uint64_t>> fields) {
  MessageBuffer reply;
  // The command field lets Answered hand the reply to KeepReply under its own code.
  reply.SetField(field::kCommand, code);
  for (const auto& f : fields) reply.SetField(f.first, f.second);
  return reply;
}

// The samples of the result's metrics by key, the probe duration left out;
// fails the test when the text is not valid exposition or repeats a series.
std::map<std::string, double> Metrics(const ProbeResult& result) {
  // Keys take the form seen in the expectations, such as pexu_probe_failed_step{step=connect},
  // with unquoted label values.
  std::vector<Sample> samples;
  std::string error;
  EXPECT_TRUE(test::ParseExposition(ProbeMetricsText(result), &samples, &error)) << error;
  std::vector<std::string> repeated;
  auto by_key = test::SamplesByKey(samples, &repeated);
  // The streamed message is evaluated only when the expectation fails, so front() is never reached
  // on an empty vector.
  EXPECT_TRUE(repeated.empty()) << repeated.front();
  // The duration is removed so that whole maps can be compared exactly. The erase count of 1 also
  // checks that exactly one duration sample was written.
  EXPECT_EQ(by_key.erase("pexu_probe_duration_seconds"), 1u);
  return by_key;
}

// The outcome families expected for a probe with no timed steps. For example, Outcome("receive")
// gives success 0, 1 for the receive step and 0 for every other step, while Outcome("") gives
// success 1 and every step at 0.
std::map<std::string, double> Outcome(const char* failed_step) {
  std::map<std::string, double> outcome = {{"pexu_probe_success", failed_step[0] ? 0 : 1}};
  for (const char* step : kProbeSteps)
    outcome[std::string("pexu_probe_failed_step{step=") + step + "}"] =
        std::string(step) == failed_step ? 1 : 0;
  return outcome;
}

// `a` with the entries of `b` added.
std::map<std::string, double> With(std::map<std::string, double> a,
                                   const std::map<std::string, double>& b) {
  // insert keeps existing keys, so an entry of `b` whose key is already in `a` is dropped; callers
  // pass only new keys in `b`.
  a.insert(b.begin(), b.end());
  return a;
}

// Each reply goes through KeepReply under its own command code, so the result's has_ flags and
// values come from the same path real replies take. The empty default failed step means success.
ProbeResult Answered(std::initializer_list<MessageBuffer> replies, const char* failed_step = "") {
  ProbeResult result;
  for (const MessageBuffer& reply : replies)
    KeepReply(reply.Field(field::kCommand), reply, &result);
  result.failed_step = failed_step;
  result.success = failed_step[0] == '\0';
  result.duration_seconds = 0.25;
  return result;
}

// The version reply that most tests include, so that pexu_interface_version is 2 in their
// expectations.
const MessageBuffer kVersion2 = Reply(kGetVersion, {{field::version::kInterfaceVersion, 2}});

// A result with no has_ flags set gives only the outcome families, once for each step.
TEST(ProbeMetrics, EachFailedStepAloneWithWhatCameBefore) {
  for (const char* step : kProbeSteps) {
    ProbeResult result;
    result.failed_step = step;
    EXPECT_EQ(Metrics(result), Outcome(step)) << step;
  }
  // The version reply is kept even though the probe failed at the version step, so its value
  // appears next to the failed-step series.
  const ProbeResult wrong_version = Answered(
      {Reply(kGetVersion, {{field::version::kInterfaceVersion, 3}})}, kInterfaceVersionStep);
  EXPECT_EQ(Metrics(wrong_version),
            With(Outcome(kInterfaceVersionStep), {{"pexu_interface_version", 3}}));
  ProbeResult timed = wrong_version;
  timed.duration_seconds = 1.5;
  // The surrounding newlines anchor the whole sample line, so a longer number that merely begins
  // with 1.5 would not match.
  EXPECT_NE(ProbeMetricsText(timed).find("\npexu_probe_duration_seconds 1.5\n"), std::string::npos);
}

TEST(ProbeMetrics, EachTimedStepIsASeriesInSeconds) {
  // step_times is filled by hand after Answered, and only the first timed_steps entries become
  // series.
  ProbeResult result = Answered({kVersion2}, "receive");
  result.step_times[0] = {"connect", 0.001};
  result.step_times[1] = {"key_exchange", 0.25};
  result.step_times[2] = {"get_version", 0.5};
  result.step_times[3] = {"get_status", 4.5};
  result.timed_steps = 4;
  EXPECT_EQ(Metrics(result), With(Outcome("receive"),
                                  {{"pexu_interface_version", 2},
                                   {"pexu_probe_step_duration_seconds{step=connect}", 0.001},
                                   {"pexu_probe_step_duration_seconds{step=key_exchange}", 0.25},
                                   {"pexu_probe_step_duration_seconds{step=get_version}", 0.5},
                                   {"pexu_probe_step_duration_seconds{step=get_status}", 4.5}}));
}

TEST(ProbeMetrics, DefaultQueriesGiveEveryValue) {
  using namespace field;
  const ProbeResult result = Answered({
      kVersion2,
      Reply(kGetInfo, {{info::kSerialNumber, 4711},
                       {info::kChannelsCount, 4},
                       {info::kOutputsCount, 2},
                       {SlotOffset(info::kOutputNumber, 0), 1},
                       {SlotOffset(info::kOutputNumber, 1), 7}}),
      Reply(kGetStatus, {{status::kRunning, 1},
                         {status::kSignalStengthOk, 2},  // only 1 is yes
                         {status::kLatestError, 2},
                         {status::kChannelsCount, 3},
                         {SlotOffset(status::kChannelCount, 0), 10},
                         {SlotOffset(status::kChannelCount, 1), 11},
                         {SlotOffset(status::kChannelCount, 2), 12},
                         {SlotOffset(status::kChannelCount, 3), 99},  // beyond the count
                         {status::kOutputsCount, 2},
                         {SlotOffset(status::kOutputNumber, 0), 1},
                         {SlotOffset(status::kOutputNumber, 1), 7},
                         {SlotOffset(status::kCount, 0), 5},
                         {SlotOffset(status::kCount, 1), 6}}),
      Reply(kGetTimer,
            {{timer::kObjectDetectionTimerInUs, 2500000}, {timer::kGeneralPurposeTimerInUs, 250}}),
  });
  EXPECT_EQ(
      Metrics(result),
      With(Outcome(""), {
                            {"pexu_interface_version", 2},
                            {"pexu_device_info{serial_number=4711}", 1},
                            {"pexu_device_channels", 4},
                            {"pexu_device_outputs", 2},
                            {"pexu_device_output_info{output=1,position=1}", 1},
                            {"pexu_device_output_info{output=7,position=2}", 1},
                            {"pexu_running", 1},
                            {"pexu_signal_strength_ok", 0},
                            {"pexu_latest_error{error=RC_ERROR_NONE}", 0},
                            {"pexu_latest_error{error=RC_ERROR_MAXIMUM_PASSING_TIME_OVERRUN}", 0},
                            {"pexu_latest_error{error=RC_ERROR_CHECK_DEVICE}", 1},
                            {"pexu_latest_error{error=RC_ERROR_OTHER}", 0},
                            {"pexu_latest_error_code", 2},
                            {"pexu_channel_objects_total{channel=1}", 10},
                            {"pexu_channel_objects_total{channel=2}", 11},
                            {"pexu_channel_objects_total{channel=3}", 12},
                            {"pexu_output_objects_total{output=1}", 5},
                            {"pexu_output_objects_total{output=7}", 6},
                            {"pexu_object_detection_timer_seconds", 2.5},
                            {"pexu_general_purpose_timer_seconds", 0.00025},
                        }));
}

TEST(ProbeMetrics, ConfigQueriesGiveAGaugePerValue) {
  using namespace field;
  // Detection mode 3 selects LEAVING_DISJOINT_MANUAL. The channel number 4 sits in slot 1, beyond
  // the count of 1, so no channel 4 series appears. A minimum area of 12 divided by 1e10 gives
  // 1.2e-9.
  const ProbeResult result = Answered({
      kVersion2,
      Reply(kGetConfigSensor, {{sensor::kDetectionMode, 3},
                               {sensor::kMinimumAllowedPassingTimeInUs, 1000},
                               {sensor::kMaximumAllowedPassingTimeIn100ms, 50},
                               {sensor::kMinimumAllowedSizeIn100um, 10}}),
      Reply(kGetConfigChannels, {{channels::kChannelsCount, 1},
                                 {SlotOffset(channels::kChannelNumber, 0), 3},
                                 {SlotOffset(channels::kMinimumSizeIn100um, 0), 11},
                                 {SlotOffset(channels::kMinimumAreaInUsX100um, 0), 12},
                                 {SlotOffset(channels::kMinimumPassingTimeInUs, 0), 13},
                                 {SlotOffset(channels::kGapSuppressionTimeInUs, 0), 14},
                                 {SlotOffset(channels::kMinimumExpectedPassingTimeIn100us, 0), 15},
                                 {SlotOffset(channels::kChannelNumber, 1), 4}}),
      Reply(kGetConfigOutputs, {{outputs::kOutputsCount, 1},
                                {SlotOffset(outputs::kOutputNumber, 0), 2},
                                {SlotOffset(outputs::kQuantity, 0), 40}}),
  });
  EXPECT_EQ(
      Metrics(result),
      With(Outcome(""),
           {
               {"pexu_interface_version", 2},
               {"pexu_config_sensor_detection_mode{mode=STATIC}", 0},
               {"pexu_config_sensor_detection_mode{mode=ENTERING}", 0},
               {"pexu_config_sensor_detection_mode{mode=LEAVING}", 0},
               {"pexu_config_sensor_detection_mode{mode=LEAVING_DISJOINT_MANUAL}", 1},
               {"pexu_config_sensor_detection_mode{mode=LEAVING_DISJOINT_AUTOMATIC}", 0},
               {"pexu_config_sensor_detection_mode_code", 3},
               {"pexu_config_sensor_minimum_passing_time_seconds", 0.001},
               {"pexu_config_sensor_maximum_passing_time_seconds", 5},
               {"pexu_config_sensor_minimum_size_meters", 0.001},
               {"pexu_config_channels", 1},
               {"pexu_config_channel_minimum_size_meters{channel=3}", 0.0011},
               {"pexu_config_channel_minimum_passing_time_seconds{channel=3}", 0.000013},
               {"pexu_config_channel_minimum_area_meter_seconds{channel=3}", 1.2e-9},
               {"pexu_config_channel_gap_suppression_time_seconds{channel=3}", 0.000014},
               {"pexu_config_channel_minimum_expected_passing_time_seconds{channel=3}", 0.0015},
               {"pexu_config_outputs", 1},
               {"pexu_config_output_quantity{output=2}", 40},
           }));
}

// Series of each family whose name starts with `prefix`.
size_t SeriesOf(const std::map<std::string, double>& metrics, const std::string& prefix) {
  size_t n = 0;
  // rfind(prefix, 0) == 0 is a starts-with test. Callers end the prefix with "{", so a family's
  // _code sibling or any family that only shares the prefix is not counted.
  for (const auto& m : metrics) n += m.first.rfind(prefix, 0) == 0;
  return n;
}

TEST(ProbeMetrics, HostileRepliesNeverGiveMoreThanTheSlots) {
  using namespace field;
  const struct {
    uint64_t count;
    size_t series;
  } counts[] = {{0, 0}, {4, 4}, {5, 4}, {kAllBits, 4}, {uint64_t(1) << 63, 4}};
  for (const auto& c : counts) {
    MessageBuffer status =
        Reply(kGetStatus, {{status::kChannelsCount, c.count}, {status::kOutputsCount, c.count}});
    MessageBuffer outputs = Reply(kGetConfigOutputs, {{outputs::kOutputsCount, c.count}});
    MessageBuffer channels = Reply(kGetConfigChannels, {{channels::kChannelsCount, c.count}});
    // Distinct numbers in every slot keep SetSeries from merging slots, which would hide a count
    // that was not clipped.
    for (size_t i = 0; i < kSlots; ++i) {
      // Distinct numbers, so that every valid slot is a series of its own.
      status.SetField(SlotOffset(status::kOutputNumber, i), 100 + i);
      outputs.SetField(SlotOffset(outputs::kOutputNumber, i), 200 + i);
      // Channel numbers counting down from kAllBits check that a label keeps all 64 bits.
      channels.SetField(SlotOffset(channels::kChannelNumber, i), kAllBits - i);
    }
    const auto metrics = Metrics(Answered({kVersion2, status, outputs, channels}));
    EXPECT_EQ(SeriesOf(metrics, "pexu_channel_objects_total{"), c.series) << c.count;
    EXPECT_EQ(SeriesOf(metrics, "pexu_output_objects_total{"), c.series) << c.count;
    EXPECT_EQ(SeriesOf(metrics, "pexu_config_output_quantity{"), c.series) << c.count;
    EXPECT_EQ(SeriesOf(metrics, "pexu_config_channel_minimum_size_meters{"), c.series);
    // With a count of 0 there is no channel row, so the all-bits channel is checked only when
    // series are expected.
    if (c.series) {
      EXPECT_EQ(
          metrics.count("pexu_config_channel_minimum_size_meters{channel=18446744073709551615}"),
          1u);
    }
  }
}

TEST(ProbeMetrics, DuplicateNumbersGiveOneSeriesWithTheLaterValue) {
  using namespace field;
  // Output 5 is reported twice with counts 1 and 2, so one series remains and holds 2.
  const auto metrics = Metrics(Answered({
      kVersion2,
      Reply(kGetStatus, {{status::kOutputsCount, 3},
                         {SlotOffset(status::kOutputNumber, 0), 5},
                         {SlotOffset(status::kOutputNumber, 1), 5},
                         {SlotOffset(status::kOutputNumber, 2), 6},
                         {SlotOffset(status::kCount, 0), 1},
                         {SlotOffset(status::kCount, 1), 2},
                         {SlotOffset(status::kCount, 2), 3}}),
  }));
  EXPECT_EQ(SeriesOf(metrics, "pexu_output_objects_total{"), 2u);
  EXPECT_EQ(metrics.at("pexu_output_objects_total{output=5}"), 2);
  EXPECT_EQ(metrics.at("pexu_output_objects_total{output=6}"), 3);
}

// The series of a state set family: "label=name" -> value.
std::map<std::string, double> States(const std::map<std::string, double>& metrics,
                                     const std::string& family) {
  std::map<std::string, double> states;
  for (const auto& m : metrics)
    if (m.first.rfind(family + "{", 0) == 0)
      states[m.first.substr(family.size() + 1, m.first.size() - family.size() - 2)] = m.second;
  return states;
}

TEST(ProbeMetrics, EnumerationsAreStateSetsWithTheirCode) {
  using namespace field;
  const std::vector<std::string> errors = {"error=RC_ERROR_NONE",
                                           "error=RC_ERROR_MAXIMUM_PASSING_TIME_OVERRUN",
                                           "error=RC_ERROR_CHECK_DEVICE", "error=RC_ERROR_OTHER"};
  const std::vector<std::string> modes = {"mode=STATIC", "mode=ENTERING", "mode=LEAVING",
                                          "mode=LEAVING_DISJOINT_MANUAL",
                                          "mode=LEAVING_DISJOINT_AUTOMATIC"};
  // The value each case holds and the position of the state that is 1
  // (-1 for none).
  const struct {
    uint64_t value;
    int error_state;
    int mode_state;
  } cases[] = {
      {0, 0, 0},
      {1, 1, 1},
      {2, 2, 2},
      {3, 3, 3},
      {4, -1, 4},                         // an unknown error, the last mode
      {5, -1, -1},                        // unknown to both
      {uint64_t(1) << 32, -1, -1},        // 0 in the lower 32 bits
      {(uint64_t(1) << 32) + 2, -1, -1},  // 2 in the lower 32 bits
      {kAllBits, -1, -1},
  };
  // The same value goes into both the latest error and the detection mode, so one case checks two
  // state sets with different numbers of states.
  for (const auto& c : cases) {
    const auto metrics = Metrics(Answered({
        kVersion2,
        Reply(kGetStatus, {{status::kLatestError, c.value}}),
        Reply(kGetConfigSensor, {{sensor::kDetectionMode, c.value}}),
    }));
    std::map<std::string, double> expected_errors, expected_modes;
    // The bool comparison stores 1 or 0, so exactly one entry is 1 when the case names a state and
    // none otherwise.
    for (size_t i = 0; i < errors.size(); ++i) expected_errors[errors[i]] = int(i) == c.error_state;
    for (size_t i = 0; i < modes.size(); ++i) expected_modes[modes[i]] = int(i) == c.mode_state;
    EXPECT_EQ(States(metrics, "pexu_latest_error"), expected_errors) << c.value;
    EXPECT_EQ(States(metrics, "pexu_config_sensor_detection_mode"), expected_modes) << c.value;
    // Both sides go through the same conversion to double, so even kAllBits, rounded to 2^64,
    // compares equal.
    EXPECT_DOUBLE_EQ(metrics.at("pexu_latest_error_code"), double(c.value)) << c.value;
    EXPECT_DOUBLE_EQ(metrics.at("pexu_config_sensor_detection_mode_code"), double(c.value));
  }
}

TEST(ProbeMetrics, DeviceUnitsBecomeBaseUnitsExactly) {
  // The expected values are the double literals nearest to the true
  // quotients; a product with an inexact factor such as 1e-6 misses some.
  const struct {
    DeviceUnit unit;
    uint64_t value;
    double expected;
  } cases[] = {
      {DeviceUnit::kMicroseconds, 0, 0},
      {DeviceUnit::kMicroseconds, 3, 0.000003},
      {DeviceUnit::kMicroseconds, 5, 0.000005},
      {DeviceUnit::kMicroseconds, 1234567, 1.234567},
      {DeviceUnit::kMicroseconds, kAllBits, 18446744073709.551615},
      {DeviceUnit::kHundredMicroseconds, 3, 0.0003},
      {DeviceUnit::kHundredMicroseconds, 15, 0.0015},
      {DeviceUnit::kHundredMicroseconds, kAllBits, 1844674407370955.1615},
      {DeviceUnit::kHundredMilliseconds, 3, 0.3},
      {DeviceUnit::kHundredMilliseconds, 50, 5},
      {DeviceUnit::kHundredMilliseconds, kAllBits, 1844674407370955161.5},
      {DeviceUnit::kHundredMicrometers, 7, 0.0007},
      {DeviceUnit::kHundredMicrometers, 12345, 1.2345},
      {DeviceUnit::kHundredMicrometers, kAllBits, 1844674407370955.1615},
      {DeviceUnit::kMicrosecondsHundredMicrometers, 3, 3e-10},
      {DeviceUnit::kMicrosecondsHundredMicrometers, 7, 7e-10},
      {DeviceUnit::kMicrosecondsHundredMicrometers, 12, 1.2e-9},
      {DeviceUnit::kMicrosecondsHundredMicrometers, kAllBits, 1844674407.3709551615},
  };
  // EXPECT_EQ rather than EXPECT_DOUBLE_EQ, so a result even one unit in the last place off fails.
  for (const auto& c : cases)
    EXPECT_EQ(InBaseUnit(c.value, c.unit), c.expected) << int(c.unit) << " " << c.value;
}

TEST(ProbeMetrics, LargestValuesKeepTheirMeaning) {
  using namespace field;
  // Running and signal strength at all bits read 0 below, since only 1 counts as true.
  const auto metrics = Metrics(Answered({
      kVersion2,
      Reply(kGetInfo, {{info::kSerialNumber, kAllBits}, {info::kChannelsCount, kAllBits}}),
      Reply(kGetStatus, {{status::kRunning, kAllBits},
                         {status::kSignalStengthOk, kAllBits},
                         {status::kChannelsCount, 1},
                         {SlotOffset(status::kChannelCount, 0), kAllBits}}),
  }));
  EXPECT_EQ(metrics.at("pexu_device_info{serial_number=18446744073709551615}"), 1);
  // A sample is a 64-bit float, written with 16 digits: a count this large
  // comes out rounded; the serial number, a label, keeps every digit.
  EXPECT_DOUBLE_EQ(metrics.at("pexu_device_channels"), 18446744073709551615.0);
  EXPECT_DOUBLE_EQ(metrics.at("pexu_channel_objects_total{channel=1}"), 18446744073709551615.0);
  EXPECT_EQ(metrics.at("pexu_running"), 0);
  EXPECT_EQ(metrics.at("pexu_signal_strength_ok"), 0);
}

// The TYPE line of each family, and whether it has a HELP line.
std::map<std::string, std::string> TypesWithHelp(const std::string& text) {
  std::map<std::string, std::string> types;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string hash, kind, name, rest;
    // For a line such as "# TYPE name gauge", the words are "#", "TYPE" and the name, and rest is
    // " gauge" with its leading space.
    words >> hash >> kind >> name;
    std::getline(words, rest);
    if (hash != "#") continue;
    // substr(1) drops that space. The serializer writes HELP before TYPE, so a documented family
    // reads "+help gauge".
    if (kind == "TYPE") types[name] += rest.substr(1);
    // Demands more than nine characters of help text after the space, so a near-empty HELP line is
    // not counted.
    if (kind == "HELP" && rest.size() > 10) types[name] += "+help ";
  }
  return types;
}

TEST(ProbeMetrics, CountsAreCountersAndEveryFamilyHasItsHelp) {
  using namespace field;
  // Empty replies still set every has_ flag, so all 30 families appear even with zero counts and
  // no slots.
  ProbeResult result = Answered({kVersion2, Reply(kGetInfo, {}), Reply(kGetStatus, {}),
                                 Reply(kGetTimer, {}), Reply(kGetConfigSensor, {}),
                                 Reply(kGetConfigChannels, {}), Reply(kGetConfigOutputs, {})});
  const auto types = TypesWithHelp(ProbeMetricsText(result));
  EXPECT_EQ(types.size(), 30u);
  for (const auto& t : types) {
    const bool counter =
        t.first == "pexu_channel_objects_total" || t.first == "pexu_output_objects_total";
    // Only the two objects_total families are counters; every other family must be a gauge, and
    // each must have its help.
    EXPECT_EQ(t.second, counter ? "+help counter" : "+help gauge") << t.first;
  }
}

TEST(ProbeMetrics, GuideAndManPageListEveryFamily) {
  using namespace field;
  const ProbeResult every_query = Answered(
      {kVersion2, Reply(kGetInfo, {}), Reply(kGetStatus, {}), Reply(kGetTimer, {}),
       Reply(kGetConfigSensor, {}), Reply(kGetConfigChannels, {}), Reply(kGetConfigOutputs, {})});
  const std::string text = ProbeMetricsText(every_query);
  // Every query answered gives the same 30 families as the type check, and the helper must report
  // none of them as undocumented under the source directory.
  EXPECT_EQ(test::FamilyNames(text).size(), 30u);
  EXPECT_EQ(test::UndocumentedFamilies(text, PEXU_SOURCE_DIR), std::vector<std::string>{});
}

TEST(ProbeMetrics, PrometheusLinterFindsNothingInAnyAnswer) {
  using namespace field;
  if (!test::HavePromtool()) GTEST_SKIP() << "promtool is not installed";
  // Includes a detection mode of 9, outside the state set, and slot counts above zero, so the
  // linter sees labelled series and an out-of-set code.
  const ProbeResult every_query =
      Answered({kVersion2, Reply(kGetInfo, {{info::kOutputsCount, 1}}),
                Reply(kGetStatus, {{status::kChannelsCount, 4}, {status::kOutputsCount, 4}}),
                Reply(kGetTimer, {}), Reply(kGetConfigSensor, {{sensor::kDetectionMode, 9}}),
                Reply(kGetConfigChannels, {{channels::kChannelsCount, 2}}),
                Reply(kGetConfigOutputs, {{outputs::kOutputsCount, 1}})});
  EXPECT_EQ(test::PromtoolFindings(ProbeMetricsText(every_query)), "");
  // A probe that failed at connect gives only the outcome families, and that minimal text must
  // pass the linter too.
  EXPECT_EQ(test::PromtoolFindings(ProbeMetricsText(Answered({}, "connect"))), "");
}

}  // namespace
}  // namespace pexu::exporter
