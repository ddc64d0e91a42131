/*
 * Turns one ProbeResult into Prometheus text. ProbeMetricsText builds a fresh vector of
 * client-library MetricFamily values and always adds the probe outcome first. It then adds one
 * group of families for each query whose has_ flag is set, and hands the vector to the text
 * serializer. Each Add function creates families through AddFamily and fills them with SetSeries,
 * which merges series with equal labels so that the later value wins. Numbers with a device unit
 * are divided into base units by InBaseUnit through kUnitScales. Label values come from
 * std::to_string, so serial, channel and output numbers keep all 64 bits while sample values are
 * doubles.
 */
#include "exporter/probe/probe_metrics.h"

#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "device/reply_values.h"

namespace pexu::exporter {

// AddProbeOutcome gives each entry one pexu_probe_failed_step series and matches it to
// result.failed_step with strcmp. A failed_step equal to none of these entries, such as the empty
// string of a successful probe, leaves every series at 0.
const char* const kProbeSteps[kProbeStepCount] = {
    kResolveStep, "connect",         "key_exchange",       "send",
    "receive",    "corrupt_reply",   kInterfaceVersionStep, kFileDescriptorsStep,
    kDeviceBusyStep};

namespace {

// What one device unit is worth in its base unit, as the exact power of
// ten that divides it.
struct UnitScale {
  // The enumerator the entry stands for; InBaseUnit finds the entry by a linear search on this
  // field.
  DeviceUnit unit;
  // The combined unit multiplies both scales: microseconds to seconds is 1e6 and hundred
  // micrometers to meters is 1e4, so 1e6 * 1e4 gives 1e10.
  double divisor;
};

// Holds one entry per DeviceUnit enumerator, five in all, so every listed unit is scaled and none
// falls through unscaled.
constexpr UnitScale kUnitScales[] = {
    {DeviceUnit::kMicroseconds, 1e6},
    {DeviceUnit::kHundredMicroseconds, 1e4},
    {DeviceUnit::kHundredMilliseconds, 1e1},
    {DeviceUnit::kHundredMicrometers, 1e4},
    {DeviceUnit::kMicrosecondsHundredMicrometers, 1e10},
};

// A configuration value of the device and the metric it becomes.
struct ScaledMetric {
  // Name and help go straight into AddFamily, and the unit picks the divisor applied to each raw
  // value.
  const char* name;
  const char* help;
  DeviceUnit unit;
};

// The sensor configuration's values after the detection mode, in the
// record's order.
const ScaledMetric kSensorMetrics[] = {
    {"pexu_config_sensor_minimum_passing_time_seconds",
     "The shortest passing time of an object the sensor allows, in seconds.",
     DeviceUnit::kMicroseconds},
    {"pexu_config_sensor_maximum_passing_time_seconds",
     "The longest passing time of an object the sensor allows, in seconds.",
     DeviceUnit::kHundredMilliseconds},
    {"pexu_config_sensor_minimum_size_meters",
     "The smallest object size the sensor allows, in meters.", DeviceUnit::kHundredMicrometers},
};
// Pointers to members, paired by index with kSensorMetrics: entry i reads
// sensor.*kSensorNumbers[i] and scales it by kSensorMetrics[i].unit. The static_assert below
// checks only that the counts match, so a reordering must move both arrays together.
const uint64_t SensorValues::*const kSensorNumbers[] = {
    &SensorValues::minimum_allowed_passing_time_in_us,
    &SensorValues::maximum_allowed_passing_time_in_100ms,
    &SensorValues::minimum_allowed_size_in_100um,
};
// Fails the build when a metric is added without its member pointer, or the reverse.
static_assert(std::size(kSensorMetrics) == std::size(kSensorNumbers), "one metric per value");

// The per-channel values after the channel number, in the order of
// ChannelsValues (size, passing time, area, gap suppression, expected time).
const ScaledMetric kChannelMetrics[] = {
    {"pexu_config_channel_minimum_size_meters",
     "Each channel's minimum object size, in meters, by channel number.",
     DeviceUnit::kHundredMicrometers},
    {"pexu_config_channel_minimum_passing_time_seconds",
     "Each channel's minimum passing time, in seconds, by channel number.",
     DeviceUnit::kMicroseconds},
    {"pexu_config_channel_minimum_area_meter_seconds",
     "Each channel's minimum area (object size times passing time), in meter-seconds, by "
     "channel number.",
     DeviceUnit::kMicrosecondsHundredMicrometers},
    {"pexu_config_channel_gap_suppression_time_seconds",
     "Each channel's gap suppression time, in seconds, by channel number.",
     DeviceUnit::kMicroseconds},
    {"pexu_config_channel_minimum_expected_passing_time_seconds",
     "Each channel's minimum expected passing time, in seconds, by channel number.",
     DeviceUnit::kHundredMicroseconds},
};
// The + 1 accounts for the channel number in slot 0 of each channel row, which becomes a label
// rather than a metric, so kChannelMetrics[k - 1] describes row value k.
static_assert(std::size(kChannelMetrics) + 1 == kChannelValues, "one metric per value");

// The families of one probe, built fresh for it as the client library's own
// data and written by its text serializer: no probe shares a metric with
// another. Room for every family a probe can have, so that a family stays
// where it is while the next ones are added.
using Families = std::vector<prometheus::MetricFamily>;
// Every Add function together creates 30 families when all queries answered. The reserve of 40 in
// ProbeMetricsText keeps push_back from reallocating, so a reference returned by AddFamily stays
// valid while later families are added.
constexpr size_t kMostFamilies = 40;
using Labels = std::vector<prometheus::ClientMetric::Label>;

// Adds a family of `type`.
prometheus::MetricFamily& AddFamily(Families& families, const std::string& name,
                                    const std::string& help,
                                    prometheus::MetricType type = prometheus::MetricType::Gauge) {
  // The family starts with no series. The returned reference points into the vector and relies on
  // the reservation to survive further push_back calls.
  families.push_back({name, help, type, {}});
  return families.back();
}

// Puts `value` into the series as its family's type keeps it.
void Store(prometheus::MetricType type, prometheus::ClientMetric& series, double value) {
  // The serializer reads the member that matches the family's type, so a counter family must have
  // counter.value set and every other type has gauge.value set.
  if (type == prometheus::MetricType::Counter)
    series.counter.value = value;
  else
    series.gauge.value = value;
}

// Sets the family's series with these labels to `value`: a family holds one
// series per distinct label set, the later value of the same labels wins.
void SetSeries(prometheus::MetricFamily& family, Labels labels, double value) {
  // A linear search over the family's series, comparing whole label vectors, names and values in
  // order. For example, outputs 5, 5, 6 with counts 1, 2, 3 give two series, and output 5 ends at
  // 2.
  for (prometheus::ClientMetric& series : family.metric) {
    if (series.label == labels) {
      Store(family.type, series, value);
      return;
    }
  }
  // A new label set is appended, so series keep the order in which their labels first appeared.
  prometheus::ClientMetric series;
  series.label = std::move(labels);
  Store(family.type, series, value);
  family.metric.push_back(std::move(series));
}

// A gauge family with one series without labels, set to `value`.
void SetGauge(Families& families, const std::string& name, const std::string& help, double value) {
  SetSeries(AddFamily(families, name, help), {}, value);
}

// Rounds integers above 2^53 to the nearest double; the largest uint64_t becomes 2^64.
double AsValue(uint64_t number) { return static_cast<double>(number); }

// A state set: one series per named value of 0 to `known - 1`, labelled
// `label` with its name, 1 for `value` and 0 for the others; and the raw
// number beside it as `name`_code, which shows a value outside the set too.
void SetStateSet(Families& families, const std::string& name, const std::string& what,
                 const char* label, uint64_t known, const char* (*name_of)(uint64_t),
                 uint64_t value) {
  // The help text is `what` followed by the state-set explanation; the _code family added below
  // uses the same `what`.
  auto& states = AddFamily(families, name,
                           what +
                               " as a state set: 1 for the one the label names, 0 for the "
                               "others.");
  // Compares the full 64-bit value, so a value of known or more, such as 2^32, sets every state to
  // 0 and shows only in the _code family.
  for (uint64_t state = 0; state < known; ++state)
    SetSeries(states, {{label, name_of(state)}}, state == value ? 1 : 0);
  // Added as its own family after the state set, so a value without a name still appears as a
  // number.
  SetGauge(families, name + "_code", what + " as its number, also one without a name.",
           AsValue(value));
}

// Always runs, whatever the probe reached. Step durations cover only the first timed_steps entries
// of step_times, while the failed-step family has one series for every entry of kProbeSteps.
void AddProbeOutcome(Families& families, const ProbeResult& result) {
  SetGauge(families, "pexu_probe_success",
           "Whether the probe of the device succeeded (1) or not (0).", result.success ? 1 : 0);
  SetGauge(families, "pexu_probe_duration_seconds", "How long the probe took, in seconds.",
           result.duration_seconds);
  auto& steps = AddFamily(families, "pexu_probe_step_duration_seconds",
                          "How long each step of the probe took, in seconds: the name lookup, "
                          "the connection, the key exchange and each query; only the steps "
                          "the probe began.");
  // The step label is taken verbatim from step_times, so query names such as get_status appear
  // here even though they are not in kProbeSteps.
  for (size_t i = 0; i < result.timed_steps; ++i)
    SetSeries(steps, {{"step", result.step_times[i].step}}, result.step_times[i].seconds);
  auto& failed = AddFamily(families, "pexu_probe_failed_step",
                           "The step at which the probe failed: 1 for that step, 0 for the "
                           "others; all 0 when the probe succeeded.");
  for (const char* step : kProbeSteps)
    SetSeries(failed, {{"step", step}}, std::strcmp(step, result.failed_step) == 0 ? 1 : 0);
}

// One unlabelled gauge, converted by AsValue without scaling.
void AddVersion(Families& families, const VersionValues& version) {
  SetGauge(families, "pexu_interface_version", "The interface version the device speaks.",
           AsValue(version.interface_version));
}

// The serial number is a label, not a sample, so it keeps every digit. Output info labels carry
// the 1-based slot position as well as the number, so two slots reporting the same output number
// stay separate series here.
void AddInfo(Families& families, const InfoValues& info) {
  SetSeries(
      AddFamily(families, "pexu_device_info", "The device's serial number, as a label; always 1."),
      {{"serial_number", std::to_string(info.serial_number)}}, 1);
  SetGauge(families, "pexu_device_channels", "Detection channels the device has.",
           AsValue(info.channels_count));
  SetGauge(families, "pexu_device_outputs", "Outputs the device has.", AsValue(info.outputs_count));
  auto& outputs = AddFamily(families, "pexu_device_output_info",
                            "The number of each output of the device, by its position from 1; "
                            "always 1.");
  for (size_t i = 0; i < info.valid_outputs; ++i)
    SetSeries(
        outputs,
        {{"output", std::to_string(info.output_number[i])}, {"position", std::to_string(i + 1)}},
        1);
}

// Channel counts are labelled by their 1-based slot position, and output counts by the device's
// output number. Duplicate output numbers therefore merge into one series holding the later slot's
// count.
void AddStatus(Families& families, const StatusValues& status) {
  SetGauge(families, "pexu_running", "Whether the device is counting (1) or stopped (0).",
           status.running ? 1 : 0);
  SetGauge(families, "pexu_signal_strength_ok",
           "Whether the signal strength is good (1) or not (0).",
           status.signal_strength_ok ? 1 : 0);
  SetStateSet(families, "pexu_latest_error", "The device's latest error", "error", kLatestErrors,
              LatestErrorName, status.latest_error);
  // Counter type makes Store write counter.value for these series.
  auto& channels = AddFamily(families, "pexu_channel_objects_total",
                             "Objects counted on each channel, numbered from 1, since the "
                             "device's counters were last reset.",
                             prometheus::MetricType::Counter);
  for (size_t i = 0; i < status.valid_channels; ++i)
    SetSeries(channels, {{"channel", std::to_string(i + 1)}}, AsValue(status.channel_count[i]));
  auto& outputs = AddFamily(families, "pexu_output_objects_total",
                            "Objects counted on each output, by output number, since the "
                            "device's counters were last reset.",
                            prometheus::MetricType::Counter);
  for (size_t i = 0; i < status.valid_outputs; ++i)
    SetSeries(outputs, {{"output", std::to_string(status.output_number[i])}},
              AsValue(status.count[i]));
}

// Both timers arrive in microseconds; for example, 2500000 becomes 2.5 seconds.
void AddTimer(Families& families, const TimerValues& timer) {
  SetGauge(families, "pexu_object_detection_timer_seconds",
           "The object detection timer, in seconds.",
           InBaseUnit(timer.object_detection_timer_in_us, DeviceUnit::kMicroseconds));
  SetGauge(families, "pexu_general_purpose_timer_seconds", "The general purpose timer, in seconds.",
           InBaseUnit(timer.general_purpose_timer_in_us, DeviceUnit::kMicroseconds));
}

// The detection mode becomes a state set, and each remaining sensor value is read through its
// member pointer and scaled. For example, a maximum passing time of 50 in 100 ms units becomes 5
// seconds.
void AddSensor(Families& families, const SensorValues& sensor) {
  SetStateSet(families, "pexu_config_sensor_detection_mode", "The sensor's detection mode", "mode",
              kDetectionModes, DetectionModeName, sensor.detection_mode);
  for (size_t i = 0; i < std::size(kSensorMetrics); ++i)
    SetGauge(families, kSensorMetrics[i].name, kSensorMetrics[i].help,
             InBaseUnit(sensor.*kSensorNumbers[i], kSensorMetrics[i].unit));
}

// The outer loop runs over families and the inner one over channels, so each family is filled
// before the next AddFamily call. Row value 0 is the channel number used as the label; for
// example, channel 3 with minimum size 11 gives 0.0011 meters.
void AddChannels(Families& families, const ChannelsValues& channels) {
  SetGauge(families, "pexu_config_channels", "Channels in the channel configuration.",
           AsValue(channels.channels_count));
  for (size_t k = 1; k < kChannelValues; ++k) {
    const ScaledMetric& metric = kChannelMetrics[k - 1];
    auto& family = AddFamily(families, metric.name, metric.help);
    for (size_t i = 0; i < channels.valid_channels; ++i)
      SetSeries(family, {{"channel", std::to_string(channels.channel[i][0])}},
                InBaseUnit(channels.channel[i][k], metric.unit));
  }
}

// Only the first valid_outputs slots give series, labelled by output number, so duplicate numbers
// keep the later quantity.
void AddOutputs(Families& families, const OutputsValues& outputs) {
  SetGauge(families, "pexu_config_outputs", "Outputs in the output configuration.",
           AsValue(outputs.outputs_count));
  auto& quantity = AddFamily(families, "pexu_config_output_quantity",
                             "Each output's configured quantity of objects, by output number.");
  for (size_t i = 0; i < outputs.valid_outputs; ++i)
    SetSeries(quantity, {{"output", std::to_string(outputs.output_number[i])}},
              AsValue(outputs.quantity[i]));
}

}  // namespace

// Each enumerator has a table entry, so the final unscaled return serves only a value outside the
// enumeration. For example, 3 in kMicroseconds gives 3 / 1e6 = 0.000003.
double InBaseUnit(uint64_t value, DeviceUnit unit) {
  for (const UnitScale& scale : kUnitScales)
    if (scale.unit == unit) return AsValue(value) / scale.divisor;
  return AsValue(value);
}

// The calls below fix the order of families in the text: outcome, version, info, sensor, channels,
// outputs, status, timer. A query without its has_ flag contributes no family at all.
std::string ProbeMetricsText(const ProbeResult& result) {
  Families families;
  // Must come before the first AddFamily call so that no later push_back reallocates.
  families.reserve(kMostFamilies);
  AddProbeOutcome(families, result);
  if (result.has_version) AddVersion(families, result.version);
  if (result.has_info) AddInfo(families, result.info);
  if (result.has_sensor) AddSensor(families, result.sensor);
  if (result.has_channels) AddChannels(families, result.channels);
  if (result.has_outputs) AddOutputs(families, result.outputs);
  if (result.has_status) AddStatus(families, result.status);
  if (result.has_timer) AddTimer(families, result.timer);
  // The serializer writes the HELP and TYPE lines and the samples of each family, in vector order.
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace pexu::exporter
