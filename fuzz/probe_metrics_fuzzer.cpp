// Fuzzes the exporter's conversion of replies into metrics: any reply bytes
// for any of the seven query codes through KeepReply and ProbeMetricsText.
//
// Input: byte 0 picks the failed step (modulo 9: 0 for none, 1 to 8 the
// probe's eight steps). Then records, each a selector byte (modulo 7: the
// query codes 2 to 8) and the reply bytes of that code (as many as its
// reply size; missing ones at the end are zero). A later reply of a code
// replaces an earlier one, as in a probe.
//
// Each reply sits in a MessageBuffer whose bytes past the reply size are
// poisoned, so a decoder that reads beyond its layout is an
// AddressSanitizer report. The text must parse line by line as the
// exposition format, no series may repeat, no family may have more series
// than the reply's valid slots, and every label value must read back (after
// the serializer's escaping) as a decimal number or a name of its value set.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device/reply_values.h"
#include "exporter/probe/probe_metrics.h"
#include "fuzz/fuzz_check.h"
#include "tests/exposition.h"

namespace {

using pexu::CommandCode;
using pexu::MessageBuffer;
using pexu::exporter::ProbeResult;
using pexu::test::Sample;

bool IsDecimal(const std::string& text) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return text == "0" || text[0] != '0';
}

// A sample's value read back against the value it was set to: the
// serializer writes 16 significant digits, so a large one may differ in the
// last place.
bool SameValue(double shown, double value) {
  return shown == value || std::fabs(shown - value) <= 1e-15 * std::fabs(value);
}

// Series per family, by the sample's metric name.
std::map<std::string, size_t> SeriesPerFamily(const std::vector<Sample>& samples) {
  std::map<std::string, size_t> series;
  for (const Sample& sample : samples) ++series[sample.name];
  return series;
}

// The label values a family may carry: decimals, or the names of a value set.
void CheckLabels(const Sample& sample) {
  for (const auto& label : sample.labels) {
    const std::string& value = label.second;
    if (label.first == "step") {
      bool known = false;
      for (const char* step : pexu::exporter::kProbeSteps) known = known || value == step;
      FUZZ_CHECK(known, "unknown step \"%s\"", value.c_str());
    } else if (label.first == "error" || label.first == "mode") {
      // A state set names only the known values.
      std::set<std::string> names;
      for (uint64_t v = 0; v < pexu::kLatestErrors; ++v) names.insert(pexu::LatestErrorName(v));
      for (uint64_t v = 0; v < pexu::kDetectionModes; ++v) names.insert(pexu::DetectionModeName(v));
      FUZZ_CHECK(names.count(value), "%s: name \"%s\" of no value set", sample.name.c_str(),
                 value.c_str());
    } else {
      FUZZ_CHECK(IsDecimal(value), "%s: label %s=\"%s\" is no decimal", sample.name.c_str(),
                 label.first.c_str(), value.c_str());
    }
  }
}

// The most series a family may have for the replies kept in `result`.
size_t MostSeries(const std::string& name, const ProbeResult& result) {
  if (name == "pexu_probe_failed_step") return pexu::exporter::kProbeStepCount;
  if (name == "pexu_latest_error") return pexu::kLatestErrors;
  if (name == "pexu_config_sensor_detection_mode") return pexu::kDetectionModes;
  if (name == "pexu_device_output_info") return result.info.valid_outputs;
  if (name == "pexu_channel_objects_total") return result.status.valid_channels;
  if (name == "pexu_output_objects_total") return result.status.valid_outputs;
  if (name == "pexu_config_output_quantity") return result.outputs.valid_outputs;
  if (name.rfind("pexu_config_channel_", 0) == 0) return result.channels.valid_channels;
  return 1;
}

void CheckMetrics(const ProbeResult& result) {
  const std::string text = pexu::exporter::ProbeMetricsText(result);
  std::vector<Sample> samples;
  std::string error;
  FUZZ_CHECK(pexu::test::ParseExposition(text, &samples, &error), "%s\nin\n%s", error.c_str(),
             text.c_str());
  std::set<std::string> keys;
  for (const Sample& sample : samples) {
    FUZZ_CHECK(keys.insert(sample.Key()).second, "series %s repeated", sample.Key().c_str());
    CheckLabels(sample);
  }
  for (const auto& family : SeriesPerFamily(samples)) {
    const size_t most = MostSeries(family.first, result);
    FUZZ_CHECK(family.second <= most, "%s: %zu series, at most %zu", family.first.c_str(),
               family.second, most);
  }
  const auto by_key = pexu::test::SamplesByKey(samples);
  FUZZ_CHECK(by_key.at("pexu_probe_success") == (result.success ? 1 : 0), "success");
  if (result.has_info) {
    const std::string info =
        "pexu_device_info{serial_number=" + std::to_string(result.info.serial_number) + "}";
    FUZZ_CHECK(by_key.count(info) == 1, "no %s", info.c_str());
    FUZZ_CHECK(SameValue(by_key.at("pexu_device_outputs"), double(result.info.outputs_count)),
               "pexu_device_outputs");
  }
  if (result.has_status) {
    FUZZ_CHECK(by_key.at("pexu_running") == (result.status.running ? 1 : 0), "pexu_running");
    FUZZ_CHECK(SameValue(by_key.at("pexu_latest_error_code"), double(result.status.latest_error)),
               "pexu_latest_error_code");
    // One state is 1 exactly when the value is a known one.
    double set = 0;
    for (uint64_t v = 0; v < pexu::kLatestErrors; ++v)
      set += by_key.at(std::string("pexu_latest_error{error=") + pexu::LatestErrorName(v) + "}");
    FUZZ_CHECK(set == (result.status.latest_error < pexu::kLatestErrors ? 1 : 0),
               "pexu_latest_error: %g states set", set);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ProbeResult result;
  const size_t step = data[0] % (pexu::exporter::kProbeStepCount + 1);
  result.failed_step = step == 0 ? "" : pexu::exporter::kProbeSteps[step - 1];
  result.success = step == 0;
  result.duration_seconds = data[0] / 16.0;
  ++data;
  --size;
  // One heap buffer, so that the redzone past its 208 bytes is poisoned too.
  static MessageBuffer* const reply = new MessageBuffer;
  while (size > 0) {
    const CommandCode code = 2 + data[0] % 7;
    ++data;
    --size;
    const size_t reply_size = pexu::FindCommand(code)->reply_size;
    const size_t n = size < reply_size ? size : reply_size;
    std::memset(reply->bytes, 0, sizeof reply->bytes);
    std::memcpy(reply->bytes, data, n);
    data += n;
    size -= n;
    pexu::fuzz::PoisonTail guard(reply->bytes, reply_size, sizeof reply->bytes);
    pexu::exporter::KeepReply(code, *reply, &result);
  }
  CheckMetrics(result);
  return 0;
}
