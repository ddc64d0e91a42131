#ifndef PEXU_EXPORTER_PROBE_PROBE_METRICS_H_
#define PEXU_EXPORTER_PROBE_PROBE_METRICS_H_

// A probe's result as Prometheus metrics, in the text exposition format,
// named and scaled by Prometheus' conventions: base units in the names,
// counters for the object counts, state sets for the enumerations.

#include <cstdint>
#include <string>

#include "exporter/probe/probe.h"

namespace pexu::exporter {

/// The steps at which a probe can fail, one series each: the host name
/// lookup, the connection, the key exchange, sending, receiving, a reply
/// that does not decipher to its echo, another interface version, the
/// exporter out of file descriptors, and the device in use by other probes
/// until the deadline.
constexpr size_t kProbeStepCount = 9;
extern const char* const kProbeSteps[kProbeStepCount];

/// The units a device gives its values in, by the suffix of their field
/// names, and the base unit each becomes.
enum class DeviceUnit {
  kMicroseconds,                    // _in_us -> seconds
  kHundredMicroseconds,             // _in_100us -> seconds
  kHundredMilliseconds,             // _in_100ms -> seconds
  kHundredMicrometers,              // _in_100um -> meters
  kMicrosecondsHundredMicrometers,  // _in_us_x_100um -> meter-seconds
};

/// `value` in the base unit: divided by the unit's power of ten, which a
/// double holds exactly, so that for every value up to 2^53 the result is
/// the double nearest to the true quotient (a product with 1e-6 is not).
double InBaseUnit(uint64_t value, DeviceUnit unit);

/// The metrics of one probe, built fresh for it and written by
/// the client library's text serializer (which also escapes label values).
/// A family gets one series per distinct label set: should a device report
/// one output number twice, the later slot's value is the one shown.
/// Values the device did not give (a failed query, slots beyond the count)
/// have no series.
std::string ProbeMetricsText(const ProbeResult& result);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PROBE_PROBE_METRICS_H_
