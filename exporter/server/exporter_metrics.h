#ifndef PEXU_EXPORTER_SERVER_EXPORTER_METRICS_H_
#define PEXU_EXPORTER_SERVER_EXPORTER_METRICS_H_

// The exporter's own metrics (/metrics): probes, their durations, requests,
// connections, the config reloads, the build, and the process itself.

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <mutex>
#include <string>

#include "exporter/probe/probe.h"

namespace pexu::exporter {

/// The process's figures as /proc/self shows them.
struct ProcessStats {
  double cpu_seconds = 0;
  double resident_bytes = 0;
  double virtual_bytes = 0;
  double start_time_seconds = 0;  // since the epoch
  double open_fds = 0;
  double max_fds = 0;
};

/// Reads the figures of this process; false when /proc cannot be read.
bool ReadProcessStats(ProcessStats* stats);

/// The exporter's metrics, safe to update and read from any thread.
class ExporterMetrics {
 public:
  ExporterMetrics();

  /// Makes the probe counters and the duration histogram of the config's
  /// modules exist, at zero for every outcome, before any probe of them
  /// runs. Called at start and after each reload; series of modules dropped
  /// since stay.
  void DeclareModules(const Config& config);
  /// Counts a finished probe of a module by its outcome ("success" or the
  /// failed step) and records its duration.
  void CountProbe(const std::string& module, const ProbeResult& result);
  /// Counts a probe of a module that waited for its device's turn (and how
  /// long) or that was answered from a session another probe started.
  void CountDeviceShare(const std::string& module, bool waited, bool joined,
                        double waited_seconds);
  /// Counts a request answered with an error status (400, 403... 503).
  void CountRequestError(int status);
  /// Counts a client connection the listener could not accept.
  void CountAcceptFailure();
  /// Counts an idle client connection closed to make room for a new one.
  void CountIdleConnectionClosed();
  /// Records whether the latest config load succeeded.
  void SetConfigLoaded(bool ok);
  /// The gauge of HTTP requests being handled.
  prometheus::Gauge& InFlight() { return *in_flight_; }

  /// The metrics in the text exposition format, the process figures and
  /// the open device connections read now.
  std::string Text();

 private:
  std::mutex text_mutex_;  // one update of the process figures at a time
  prometheus::Registry registry_;
  prometheus::Family<prometheus::Counter>& probes_;
  prometheus::Family<prometheus::Histogram>& durations_;
  prometheus::Family<prometheus::Counter>& request_errors_;
  prometheus::Family<prometheus::Counter>& waited_;
  prometheus::Family<prometheus::Counter>& joined_;
  prometheus::Family<prometheus::Counter>& wait_seconds_;
  prometheus::Counter* accept_failures_;
  prometheus::Counter* idle_closed_;
  prometheus::Gauge* in_flight_;
  prometheus::Gauge* open_connections_;
  prometheus::Gauge* reload_ok_;
  prometheus::Gauge* reload_time_;
  prometheus::Counter* cpu_;
  prometheus::Gauge* resident_;
  prometheus::Gauge* virtual_;
  prometheus::Gauge* open_fds_;
  prometheus::Gauge* max_fds_;
  prometheus::Gauge* start_time_;
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_EXPORTER_METRICS_H_
