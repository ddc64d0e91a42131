#ifndef PEXU_EXPORTER_PROBE_METRICS_H_
#define PEXU_EXPORTER_PROBE_METRICS_H_

// A probe's result as Prometheus metrics, in the text exposition format.

#include <string>

#include "exporter/probe.h"

namespace pexu::exporter {

/// The failure steps a probe reports, one series each.
constexpr size_t kProbeStepCount = 8;
extern const char* const kProbeSteps[kProbeStepCount];

/// The metrics of one probe, built fresh for it and written by
/// the client library's text serializer (which also escapes label values).
/// A family gets one series per distinct label set: should a device report
/// one output number twice, the later slot's value is the one shown.
std::string ProbeMetricsText(const ProbeResult& result);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PROBE_METRICS_H_
