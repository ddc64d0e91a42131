/*
 * Turns one probe's ProbeResult into Prometheus text. It first builds the outcome families:
 * success, duration, and one series per failure step. It then builds one group of gauge families
 * for each reply section the result marks as present. Families are plain client-library values
 * collected in a vector and written once by TextSerializer. GaugeFamily appends a family, and
 * SetSeries fills it, merging series whose labels match exactly.
 */
#include "exporter/probe_metrics.h"

#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <cstring>
#include <vector>

#include "link/link_steps.h"

namespace pexu::exporter {

// The order here is the order of the pexu_probe_failed_step series. A step added to the list also
// needs kProbeStepCount raised.
const char* const kProbeSteps[kProbeStepCount] = {
    kResolveStep, "connect",         "key_exchange",       "send",
    "receive",    "corrupt_reply",   kInterfaceVersionStep, kFileDescriptorsStep};

namespace {

// The families of one probe, built fresh for it as the client library's own
// data and written by its text serializer: no probe shares a metric with
// another. Room for every family a probe can have, so that a family stays
// where it is while the next ones are added.
using Families = std::vector<prometheus::MetricFamily>;
constexpr size_t kMostFamilies = 32;
using Labels = std::vector<prometheus::ClientMetric::Label>;

constexpr double kMicrosecondsPerSecond = 1e6;

// Adds a gauge family.
prometheus::MetricFamily& GaugeFamily(Families& families, const std::string& name,
                                      const std::string& help) {
  // The returned reference points into the vector, so it stays valid only while no push_back
  // reallocates.
  families.push_back({name, help, prometheus::MetricType::Gauge, {}});
  return families.back();
}

// Sets the family's series with these labels to `value`: a family holds one
// series per distinct label set, the later value of the same labels wins.
void SetSeries(prometheus::MetricFamily& family, Labels labels, double value) {
  // A linear search is used, with label vectors equal only when every name and value matches in
  // order.
  for (prometheus::ClientMetric& series : family.metric) {
    if (series.label == labels) {
      series.gauge.value = value;
      return;
    }
  }
  prometheus::ClientMetric series;
  series.label = std::move(labels);
  series.gauge.value = value;
  family.metric.push_back(std::move(series));
}

// A family with one series without labels, set to `value`.
void SetGauge(Families& families, const std::string& name, const std::string& help,
              double value) {
  SetSeries(GaugeFamily(families, name, help), {}, value);
}

// Numbers above 2^53 lose low digits here. kAllBits, for example, becomes 18446744073709551616.0.
double AsValue(uint64_t number) { return static_cast<double>(number); }

void AddProbeOutcome(Families& families, const ProbeResult& result) {
  SetGauge(families, "pexu_probe_success",
           "Whether the probe of the device succeeded (1) or not (0).", result.success ? 1 : 0);
  SetGauge(families, "pexu_probe_duration_seconds", "How long the probe took, in seconds.",
           result.duration_seconds);
  auto& failed = GaugeFamily(families, "pexu_probe_failed_step",
                             "The step at which the probe failed (1), one series per step.");
  for (const char* step : kProbeSteps)
    SetSeries(failed, {{"step", step}}, std::strcmp(step, result.failed_step) == 0 ? 1 : 0);
}

void AddVersion(Families& families, const VersionValues& version) {
  SetGauge(families, "pexu_interface_version", "The interface version the device speaks.",
           AsValue(version.interface_version));
}

void AddInfo(Families& families, const InfoValues& info) {
  SetSeries(GaugeFamily(families, "pexu_info", "The device's serial number, as a label; always 1."),
            {{"serial_number", std::to_string(info.serial_number)}}, 1);
  SetGauge(families, "pexu_info_channels", "Channels the device has, as it reports them.",
           AsValue(info.channels_count));
  SetGauge(families, "pexu_info_outputs", "Outputs the device has, as it reports them.",
           AsValue(info.outputs_count));
}

void AddStatus(Families& families, const StatusValues& status) {
  SetGauge(families, "pexu_running", "Whether the device is counting (1) or stopped (0).",
           status.running ? 1 : 0);
  SetGauge(families, "pexu_signal_strength_ok",
           "Whether the signal strength is good (1) or not (0).",
           status.signal_strength_ok ? 1 : 0);
  SetSeries(GaugeFamily(families, "pexu_latest_error",
              "The device's latest error: its number, named by the label."), {{"name", LatestErrorName(status.latest_error)}}, AsValue(status.latest_error));
  auto& channels = GaugeFamily(families, "pexu_channel_count",
                               "Objects counted on each channel, numbered from 1.");
  // The loop is bounded by valid_channels rather than any count the device reports.
  for (size_t i = 0; i < status.valid_channels; ++i)
    SetSeries(channels, {{"channel", std::to_string(i + 1)}}, AsValue(status.channel_count[i]));
  auto& outputs = GaugeFamily(families, "pexu_output_count",
                              "Objects counted on each output, by output number.");
  for (size_t i = 0; i < status.valid_outputs; ++i)
    SetSeries(outputs, {{"output", std::to_string(status.output_number[i])}}, AsValue(status.count[i]));
}

void AddTimer(Families& families, const TimerValues& timer) {
  SetGauge(families, "pexu_object_detection_timer_seconds",
           "The object detection timer, in seconds.",
           AsValue(timer.object_detection_timer_in_us) / kMicrosecondsPerSecond);
  SetGauge(families, "pexu_general_purpose_timer_seconds", "The general purpose timer, in seconds.",
           AsValue(timer.general_purpose_timer_in_us) / kMicrosecondsPerSecond);
}

// The sensor configuration's values after the detection mode, by the
// protocol names of their fields (in the record's order).
const uint64_t SensorValues::*const kSensorNumbers[] = {
    &SensorValues::minimum_allowed_passing_time_in_us,
    &SensorValues::maximum_allowed_passing_time_in_100ms,
    &SensorValues::minimum_allowed_size_in_100um,
};
// Field 0 is the detection mode, handled apart with a name label. This is why the names below are
// read at i + 1.
static_assert(std::size(kSensorNumbers) + 1 == std::size(kSensorFields), "one value per field");

void AddSensor(Families& families, const SensorValues& sensor) {
  SetSeries(GaugeFamily(families, "pexu_config_sensor_detection_mode",
              "The sensor's detection mode: its number, named by the label."), {{"name", DetectionModeName(sensor.detection_mode)}}, AsValue(sensor.detection_mode));
  for (size_t i = 0; i < std::size(kSensorNumbers); ++i)
    SetGauge(families, std::string("pexu_config_sensor_") + kSensorFields[i + 1].name,
             std::string("The sensor configuration's ") + kSensorFields[i + 1].name + ".",
             AsValue(sensor.*kSensorNumbers[i]));
}

void AddChannels(Families& families, const ChannelsValues& channels) {
  SetGauge(families, "pexu_config_channels_count", "Channels in the channel configuration.",
           AsValue(channels.channels_count));
  // k starts at 1 because column 0 of each channel row holds the channel number, used here as the
  // label rather than as a gauge.
  for (size_t k = 1; k < kChannelValues; ++k) {
    auto& family =
        GaugeFamily(families, std::string("pexu_config_channel_") + ChannelValueName(k),
                    std::string("Each channel's ") + ChannelValueName(k) + ", by channel number.");
    for (size_t i = 0; i < channels.valid_channels; ++i)
      SetSeries(family, {{"channel", std::to_string(channels.channel[i][0])}}, AsValue(channels.channel[i][k]));
  }
}

void AddOutputs(Families& families, const OutputsValues& outputs) {
  SetGauge(families, "pexu_config_outputs_count", "Outputs in the output configuration.",
           AsValue(outputs.outputs_count));
  auto& quantity = GaugeFamily(families, "pexu_config_output_quantity",
                               "Each output's configured quantity, by output number.");
  for (size_t i = 0; i < outputs.valid_outputs; ++i)
    SetSeries(quantity, {{"output", std::to_string(outputs.output_number[i])}}, AsValue(outputs.quantity[i]));
}

}  // namespace

std::string ProbeMetricsText(const ProbeResult& result) {
  Families families;
  // Reserving up front keeps the vector from reallocating while families are appended.
  families.reserve(kMostFamilies);
  AddProbeOutcome(families, result);
  // Families appear in the text in this order, and a section whose has_ flag is false adds none.
  if (result.has_version) AddVersion(families, result.version);
  if (result.has_info) AddInfo(families, result.info);
  if (result.has_sensor) AddSensor(families, result.sensor);
  if (result.has_channels) AddChannels(families, result.channels);
  if (result.has_outputs) AddOutputs(families, result.outputs);
  if (result.has_status) AddStatus(families, result.status);
  if (result.has_timer) AddTimer(families, result.timer);
  // The serializer also escapes label values.
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace pexu::exporter
