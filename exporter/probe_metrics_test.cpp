// A probe's result as metrics: every family and value from replies made by
// hand, hostile ones included (counts above the slots, values outside the
// value sets, all 64 bits).

#include "exporter/probe_metrics.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/exposition.h"

namespace pexu::exporter {
namespace {

using test::Sample;

// All 64 bits set is used for the hostile counts, serial numbers and channel numbers below.
constexpr uint64_t kAllBits = std::numeric_limits<uint64_t>::max();

// A reply to `code` with the given fields set, the rest zero.
MessageBuffer Reply(CommandCode code, std::initializer_list<std::pair<size_t, uint64_t>> fields) {
  MessageBuffer reply;
  // The command field is set first. Every other field stays zero unless listed.
  reply.SetField(field::kCommand, code);
  for (const auto& f : fields) reply.SetField(f.first, f.second);
  return reply;
}

// The samples of the result's metrics by key, the probe duration left out;
// fails the test when the text is not valid exposition or repeats a series.
std::map<std::string, double> Metrics(const ProbeResult& result) {
  std::vector<Sample> samples;
  std::string error;
  // A parse failure reports the parser's reason.
  EXPECT_TRUE(test::ParseExposition(ProbeMetricsText(result), &samples, &error)) << error;
  std::vector<std::string> repeated;
  auto by_key = test::SamplesByKey(samples, &repeated);
  // A key that appears twice means two series with the same name and labels.
  EXPECT_TRUE(repeated.empty()) << repeated.front();
  // Exactly one duration sample must exist. It is dropped so that the expected maps need not carry
  // it.
  EXPECT_EQ(by_key.erase("pexu_probe_duration_seconds"), 1u);
  return by_key;
}

std::map<std::string, double> Outcome(const char* failed_step) {
  // Success is expected only when failed_step is empty.
  std::map<std::string, double> outcome = {{"pexu_probe_success", failed_step[0] ? 0 : 1}};
  // Keys are written as name{label=value}, one per step, 1 only for the matching step.
  for (const char* step : kProbeSteps)
    outcome[std::string("pexu_probe_failed_step{step=") + step + "}"] =
        std::string(step) == failed_step ? 1 : 0;
  return outcome;
}

// `a` with the entries of `b` added.
std::map<std::string, double> With(std::map<std::string, double> a,
                                   const std::map<std::string, double>& b) {
  // insert keeps an existing key, so on an overlap the entry from a wins.
  a.insert(b.begin(), b.end());
  return a;
}

ProbeResult Answered(std::initializer_list<MessageBuffer> replies, const char* failed_step = "") {
  ProbeResult result;
  for (const MessageBuffer& reply : replies)
    KeepReply(reply.Field(field::kCommand), reply, &result);
  result.failed_step = failed_step;
  // Success follows the empty step alone here, since these results have no refusal.
  result.success = failed_step[0] == '\0';
  result.duration_seconds = 0.25;
  return result;
}

const MessageBuffer kVersion2 = Reply(kGetVersion, {{field::version::kInterfaceVersion, 2}});

TEST(ProbeMetrics, EachFailedStepAloneWithWhatCameBefore) {
  // A result holding only a failed step is expected to give nothing but the outcome families.
  for (const char* step : kProbeSteps) {
    ProbeResult result;
    result.failed_step = step;
    EXPECT_EQ(Metrics(result), Outcome(step)) << step;
  }
  // The version reply is still kept, so the device's version 3 appears next to the failed
  // interface_version step.
  const ProbeResult wrong_version = Answered(
      {Reply(kGetVersion, {{field::version::kInterfaceVersion, 3}})}, kInterfaceVersionStep);
  EXPECT_EQ(Metrics(wrong_version),
            With(Outcome(kInterfaceVersionStep), {{"pexu_interface_version", 3}}));
  ProbeResult timed = wrong_version;
  timed.duration_seconds = 1.5;
  // The newlines on both sides match a whole line, so 1.5 must be written exactly as "1.5".
  EXPECT_NE(ProbeMetricsText(timed).find("\npexu_probe_duration_seconds 1.5\n"), std::string::npos);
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
  // Signal strength 2 gives 0, and channel slot 3 is past the count of 3 so it gives no series.
  // 250 µs gives 0.00025 seconds.
  EXPECT_EQ(Metrics(result),
            With(Outcome(""), {
                                  {"pexu_interface_version", 2},
                                  {"pexu_info{serial_number=4711}", 1},
                                  {"pexu_info_channels", 4},
                                  {"pexu_info_outputs", 2},
                                  {"pexu_running", 1},
                                  {"pexu_signal_strength_ok", 0},
                                  {"pexu_latest_error{name=RC_ERROR_CHECK_DEVICE}", 2},
                                  {"pexu_channel_count{channel=1}", 10},
                                  {"pexu_channel_count{channel=2}", 11},
                                  {"pexu_channel_count{channel=3}", 12},
                                  {"pexu_output_count{output=1}", 5},
                                  {"pexu_output_count{output=7}", 6},
                                  {"pexu_object_detection_timer_seconds", 2.5},
                                  {"pexu_general_purpose_timer_seconds", 0.00025},
                              }));
}

TEST(ProbeMetrics, ConfigQueriesGiveAGaugePerValue) {
  using namespace field;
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
  // Channel slot 0 carries number 3, which becomes every channel label. Slot 1's number 4 is
  // beyond the count of 1 and gives no series.
  EXPECT_EQ(Metrics(result),
            With(Outcome(""),
                 {
                     {"pexu_interface_version", 2},
                     {"pexu_config_sensor_detection_mode{name=LEAVING_DISJOINT_MANUAL}", 3},
                     {"pexu_config_sensor_minimum_allowed_passing_time_in_us", 1000},
                     {"pexu_config_sensor_maximum_allowed_passing_time_in_100ms", 50},
                     {"pexu_config_sensor_minimum_allowed_size_in_100um", 10},
                     {"pexu_config_channels_count", 1},
                     {"pexu_config_channel_minimum_size_in_100um{channel=3}", 11},
                     {"pexu_config_channel_minimum_passing_time_in_us{channel=3}", 13},
                     {"pexu_config_channel_minimum_area_in_us_x_100um{channel=3}", 12},
                     {"pexu_config_channel_gap_suppression_time_in_us{channel=3}", 14},
                     {"pexu_config_channel_minimum_expected_passing_time_in_100us{channel=3}", 15},
                     {"pexu_config_outputs_count", 1},
                     {"pexu_config_output_quantity{output=2}", 40},
                 }));
}

// Series of each family whose name starts with `prefix`.
size_t SeriesOf(const std::map<std::string, double>& metrics, const std::string& prefix) {
  size_t n = 0;
  // rfind with position 0 matches only at the start, so this counts names beginning with prefix.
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
    for (size_t i = 0; i < kSlots; ++i) {
      // Distinct numbers, so that every valid slot is a series of its own.
      status.SetField(SlotOffset(status::kOutputNumber, i), 100 + i);
      outputs.SetField(SlotOffset(outputs::kOutputNumber, i), 200 + i);
      // Channel numbers count down from the top of the range, so slot 0's label must print all 20
      // digits.
      channels.SetField(SlotOffset(channels::kChannelNumber, i), kAllBits - i);
    }
    const auto metrics = Metrics(Answered({kVersion2, status, outputs, channels}));
    EXPECT_EQ(SeriesOf(metrics, "pexu_channel_count{"), c.series) << c.count;
    EXPECT_EQ(SeriesOf(metrics, "pexu_output_count{"), c.series) << c.count;
    EXPECT_EQ(SeriesOf(metrics, "pexu_config_output_quantity{"), c.series) << c.count;
    EXPECT_EQ(SeriesOf(metrics, "pexu_config_channel_minimum_size_in_100um{"), c.series);
    if (c.series) {
      // Slot 0's channel number, kAllBits - 0, must appear once as a label, exactly as written.
      EXPECT_EQ(
          metrics.count("pexu_config_channel_minimum_size_in_100um{channel=18446744073709551615}"),
          1u);
    }
  }
}

TEST(ProbeMetrics, DuplicateNumbersGiveOneSeriesWithTheLaterValue) {
  using namespace field;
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
  // Output 5 sits in slots 0 and 1, so it is expected once, with slot 1's count of 2.
  EXPECT_EQ(SeriesOf(metrics, "pexu_output_count{"), 2u);
  EXPECT_EQ(metrics.at("pexu_output_count{output=5}"), 2);
  EXPECT_EQ(metrics.at("pexu_output_count{output=6}"), 3);
}

TEST(ProbeMetrics, ValuesOutsideTheValueSetsAndAllSixtyFourBits) {
  using namespace field;
  const auto metrics = Metrics(Answered({
      kVersion2,
      Reply(kGetInfo, {{info::kSerialNumber, kAllBits}, {info::kChannelsCount, kAllBits}}),
      Reply(kGetStatus, {{status::kRunning, kAllBits}, {status::kLatestError, 4}}),
      Reply(kGetConfigSensor, {{sensor::kDetectionMode, uint64_t(1) << 32}}),
  }));
  // The all-bits serial number is expected as a label with every digit intact.
  EXPECT_EQ(metrics.at("pexu_info{serial_number=18446744073709551615}"), 1);
  // A sample is a 64-bit float, written with 16 digits: a count this large
  // comes out rounded; the serial number, a label, keeps every digit.
  EXPECT_DOUBLE_EQ(metrics.at("pexu_info_channels"), 18446744073709551615.0);
  // A running field with all bits set is expected to read as not running, which is 0.
  EXPECT_EQ(metrics.at("pexu_running"), 0);
  // Error number 4 has no name in the value set, so the label is expected to read unknown.
  EXPECT_EQ(metrics.at("pexu_latest_error{name=unknown}"), 4);
  // 2^32 is exact as a double, so the sample compares equal to 4294967296.
  EXPECT_EQ(metrics.at("pexu_config_sensor_detection_mode{name=unknwon}"), 4294967296.0);
}

}  // namespace
}  // namespace pexu::exporter
