#include "exporter/probe_metrics.h"

#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <cstring>

#include "link/link_steps.h"

namespace pexu::exporter {

const char* const kProbeSteps[kProbeStepCount] = {
    "connect", "key_exchange", "send", "receive", "corrupt_reply", kInterfaceVersionStep};

namespace {

using prometheus::Gauge;
using prometheus::Registry;

constexpr double kMicrosecondsPerSecond = 1e6;

// Adds a gauge family to the registry.
prometheus::Family<Gauge>& GaugeFamily(Registry& registry, const std::string& name,
                                       const std::string& help) {
  return prometheus::BuildGauge().Name(name).Help(help).Register(registry);
}

// A family with one series without labels, set to `value`.
void SetGauge(Registry& registry, const std::string& name, const std::string& help, double value) {
  GaugeFamily(registry, name, help).Add({}).Set(value);
}

double AsValue(uint64_t number) { return static_cast<double>(number); }

void AddProbeOutcome(Registry& registry, const ProbeResult& result) {
  SetGauge(registry, "pexu_probe_success",
           "Whether the probe of the device succeeded (1) or not (0).", result.success ? 1 : 0);
  SetGauge(registry, "pexu_probe_duration_seconds", "How long the probe took, in seconds.",
           result.duration_seconds);
  auto& failed = GaugeFamily(registry, "pexu_probe_failed_step",
                             "The step at which the probe failed (1), one series per step.");
  for (const char* step : kProbeSteps)
    failed.Add({{"step", step}}).Set(std::strcmp(step, result.failed_step) == 0 ? 1 : 0);
}

void AddVersion(Registry& registry, const VersionValues& version) {
  SetGauge(registry, "pexu_interface_version", "The interface version the device speaks.",
           AsValue(version.interface_version));
}

void AddInfo(Registry& registry, const InfoValues& info) {
  GaugeFamily(registry, "pexu_info", "The device's serial number, as a label; always 1.")
      .Add({{"serial_number", std::to_string(info.serial_number)}})
      .Set(1);
  SetGauge(registry, "pexu_info_channels", "Channels the device has, as it reports them.",
           AsValue(info.channels_count));
  SetGauge(registry, "pexu_info_outputs", "Outputs the device has, as it reports them.",
           AsValue(info.outputs_count));
}

void AddStatus(Registry& registry, const StatusValues& status) {
  SetGauge(registry, "pexu_running", "Whether the device is counting (1) or stopped (0).",
           status.running ? 1 : 0);
  SetGauge(registry, "pexu_signal_strength_ok",
           "Whether the signal strength is good (1) or not (0).",
           status.signal_strength_ok ? 1 : 0);
  GaugeFamily(registry, "pexu_latest_error",
              "The device's latest error: its number, named by the label.")
      .Add({{"name", LatestErrorName(status.latest_error)}})
      .Set(AsValue(status.latest_error));
  auto& channels = GaugeFamily(registry, "pexu_channel_count",
                               "Objects counted on each channel, numbered from 1.");
  for (size_t i = 0; i < status.valid_channels; ++i)
    channels.Add({{"channel", std::to_string(i + 1)}}).Set(AsValue(status.channel_count[i]));
  auto& outputs = GaugeFamily(registry, "pexu_output_count",
                              "Objects counted on each output, by output number.");
  for (size_t i = 0; i < status.valid_outputs; ++i)
    outputs.Add({{"output", std::to_string(status.output_number[i])}})
        .Set(AsValue(status.count[i]));
}

void AddTimer(Registry& registry, const TimerValues& timer) {
  SetGauge(registry, "pexu_object_detection_timer_seconds",
           "The object detection timer, in seconds.",
           AsValue(timer.object_detection_timer_in_us) / kMicrosecondsPerSecond);
  SetGauge(registry, "pexu_general_purpose_timer_seconds", "The general purpose timer, in seconds.",
           AsValue(timer.general_purpose_timer_in_us) / kMicrosecondsPerSecond);
}

// The sensor configuration's values after the detection mode, by the
// protocol names of their fields (in the record's order).
const uint64_t SensorValues::*const kSensorNumbers[] = {
    &SensorValues::minimum_allowed_passing_time_in_us,
    &SensorValues::maximum_allowed_passing_time_in_100ms,
    &SensorValues::minimum_allowed_size_in_100um,
};
static_assert(std::size(kSensorNumbers) + 1 == std::size(kSensorFields), "one value per field");

void AddSensor(Registry& registry, const SensorValues& sensor) {
  GaugeFamily(registry, "pexu_config_sensor_detection_mode",
              "The sensor's detection mode: its number, named by the label.")
      .Add({{"name", DetectionModeName(sensor.detection_mode)}})
      .Set(AsValue(sensor.detection_mode));
  for (size_t i = 0; i < std::size(kSensorNumbers); ++i)
    SetGauge(registry, std::string("pexu_config_sensor_") + kSensorFields[i + 1].name,
             std::string("The sensor configuration's ") + kSensorFields[i + 1].name + ".",
             AsValue(sensor.*kSensorNumbers[i]));
}

void AddChannels(Registry& registry, const ChannelsValues& channels) {
  SetGauge(registry, "pexu_config_channels_count", "Channels in the channel configuration.",
           AsValue(channels.channels_count));
  for (size_t k = 1; k < kChannelValues; ++k) {
    auto& family =
        GaugeFamily(registry, std::string("pexu_config_channel_") + ChannelValueName(k),
                    std::string("Each channel's ") + ChannelValueName(k) + ", by channel number.");
    for (size_t i = 0; i < channels.valid_channels; ++i)
      family.Add({{"channel", std::to_string(channels.channel[i][0])}})
          .Set(AsValue(channels.channel[i][k]));
  }
}

void AddOutputs(Registry& registry, const OutputsValues& outputs) {
  SetGauge(registry, "pexu_config_outputs_count", "Outputs in the output configuration.",
           AsValue(outputs.outputs_count));
  auto& quantity = GaugeFamily(registry, "pexu_config_output_quantity",
                               "Each output's configured quantity, by output number.");
  for (size_t i = 0; i < outputs.valid_outputs; ++i)
    quantity.Add({{"output", std::to_string(outputs.output_number[i])}})
        .Set(AsValue(outputs.quantity[i]));
}

}  // namespace

std::string ProbeMetricsText(const ProbeResult& result) {
  Registry registry;
  AddProbeOutcome(registry, result);
  if (result.has_version) AddVersion(registry, result.version);
  if (result.has_info) AddInfo(registry, result.info);
  if (result.has_sensor) AddSensor(registry, result.sensor);
  if (result.has_channels) AddChannels(registry, result.channels);
  if (result.has_outputs) AddOutputs(registry, result.outputs);
  if (result.has_status) AddStatus(registry, result.status);
  if (result.has_timer) AddTimer(registry, result.timer);
  return prometheus::TextSerializer().Serialize(registry.Collect());
}

}  // namespace pexu::exporter
