/*
 * Builds one registry of the exporter's own metrics and the standard process metrics, updates its
 * series as probes, requests, accepts and config loads are counted, and serializes it as
 * Prometheus text in Text. Series for the listed error statuses are added in the constructor.
 * Series for each module's outcomes are added in DeclareModules, which must be called with the
 * config. Both are added ahead of time so they are scraped as zero before their first event. The
 * process figures are read from /proc at each Text call and copied into their gauges and counter
 * under text_mutex_.
 */
#include "exporter/server/exporter_metrics.h"

#include <dirent.h>
#include <prometheus/text_serializer.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "build_settings.h"
#include "exporter/probe/probe_run.h"
#include "exporter/probe/probe_metrics.h"

namespace pexu::exporter {
namespace {

using prometheus::BuildCounter;
using prometheus::BuildGauge;
using prometheus::BuildHistogram;

// Upper bounds of the probe duration buckets, in seconds.
const prometheus::Histogram::BucketBoundaries kDurationBuckets = {
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

// The error statuses the exporter answers with, each counted from zero.
constexpr int kErrorStatuses[] = {400, 401, 403, 404, 405, 413, 431, 503};

// A probe's outcome: "success" or the step that failed.
constexpr char kSuccess[] = "success";

// Wall clock rather than steady_clock, because the gauge is read as seconds since the epoch.
double SecondsSinceEpoch() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The boot time of the machine, from /proc/stat's btime line.
double BootTimeSeconds() {
  std::ifstream in("/proc/stat");
  std::string word;
  while (in >> word) {
    if (word == "btime") {
      double seconds = 0;
      in >> seconds;
      return seconds;
    }
  }
  return 0;
}

double CountOpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  // With no /proc/self/fd the count is 0, and the subtraction below is skipped.
  if (!dir) return 0;
  int count = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  // The DIR opened above holds a descriptor, and that descriptor appears in its own listing.
  return count - 1;  // not the descriptor of the listing itself
}

}  // namespace

// False when /proc/self/stat cannot be read or has no ')'. The caller then leaves the process
// gauges as they were.
bool ReadProcessStats(ProcessStats* stats) {
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The fields after the command name, which is in parentheses and may hold
  // blanks; field 3 (state) comes first.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  // The +2 skips ") ", so field[0] is field 3 and field[k] is field k+3. For example, field[11] is
  // utime, field 14.
  std::istringstream fields(line.substr(close + 2));
  std::string field[23];
  for (std::string& f : field) fields >> f;
  // utime, stime and starttime are in clock ticks and rss is in pages, while vsize is already in
  // bytes.
  const double ticks = double(sysconf(_SC_CLK_TCK));
  const double page = double(sysconf(_SC_PAGESIZE));
  // Counted from field 3: utime 14, stime 15, starttime 22, vsize 23, rss 24.
  stats->cpu_seconds = (std::stod(field[11]) + std::stod(field[12])) / ticks;
  // starttime counts ticks since boot. With btime 1000, starttime 500 and 100 ticks a second, the
  // start time is 1005.
  stats->start_time_seconds = BootTimeSeconds() + std::stod(field[19]) / ticks;
  stats->virtual_bytes = std::stod(field[20]);
  stats->resident_bytes = std::stod(field[21]) * page;
  stats->open_fds = CountOpenFds();
  rlimit limit;
  // The soft limit, or 0 when getrlimit fails.
  stats->max_fds = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? double(limit.rlim_cur) : 0;
  return true;
}

ExporterMetrics::ExporterMetrics()
    : probes_(BuildCounter()
                  .Name("pexu_exporter_probes_total")
                  .Help("Probes run, by module and outcome (success or the step that failed).")
                  .Register(registry_)),
      durations_(BuildHistogram()
                     .Name("pexu_exporter_probe_duration_seconds")
                     .Help("How long probes took, in seconds, by module.")
                     .Register(registry_)),
      request_errors_(BuildCounter()
                          .Name("pexu_exporter_request_errors_total")
                          .Help("HTTP requests answered with an error, by status code (503: too "
                                "many requests at once).")
                          .Register(registry_)),
      waited_(BuildCounter()
                  .Name("pexu_exporter_probes_waited_total")
                  .Help("Probes that waited for their device's turn (another session with it "
                        "open), by module.")
                  .Register(registry_)),
      joined_(BuildCounter()
                  .Name("pexu_exporter_probes_joined_total")
                  .Help("Probes answered from a session with the device that an identical "
                        "probe started, by module.")
                  .Register(registry_)),
      wait_seconds_(BuildCounter()
                        .Name("pexu_exporter_device_wait_seconds_total")
                        .Help("Time probes waited for their device's turn, in seconds, by "
                              "module.")
                        .Register(registry_)) {
  // Registers a family and the one unlabeled series of it. The pointer kept is to that series,
  // which lives in registry_ along with this object.
  auto gauge = [this](const char* name, const char* help) -> prometheus::Gauge* {
    return &BuildGauge().Name(name).Help(help).Register(registry_).Add({});
  };
  in_flight_ = gauge("pexu_exporter_http_requests_in_flight", "HTTP requests being handled now.");
  open_connections_ = gauge("pexu_exporter_open_connections", "Connections to devices open now.");
  reload_ok_ = gauge("pexu_exporter_config_last_reload_successful",
                     "Whether the latest config load succeeded (1) or not (0).");
  reload_time_ = gauge("pexu_exporter_config_last_reload_success_timestamp_seconds",
                       "When the config was last loaded successfully, in seconds since the epoch.");
  accept_failures_ = &BuildCounter()
                          .Name("pexu_exporter_accept_failures_total")
                          .Help("Client connections not accepted for want of descriptors or "
                                "memory, or past the connection budget with none idle.")
                          .Register(registry_)
                          .Add({});
  idle_closed_ = &BuildCounter()
                      .Name("pexu_exporter_idle_connections_closed_total")
                      .Help("Idle client connections closed to make room for a new one "
                            "within the connection budget (--web.max-connections).")
                      .Register(registry_)
                      .Add({});
  // Set once here and never changed. The version is carried only in its label.
  BuildGauge()
      .Name("pexu_exporter_build_info")
      .Help("The exporter's version, as a label; always 1.")
      .Register(registry_)
      .Add({{"version", kReleaseVersion}})
      .Set(1);
  cpu_ = &BuildCounter()
              .Name("process_cpu_seconds_total")
              .Help("User and system CPU time spent, in seconds.")
              .Register(registry_)
              .Add({});
  resident_ = gauge("process_resident_memory_bytes", "Resident memory size, in bytes.");
  virtual_ = gauge("process_virtual_memory_bytes", "Virtual memory size, in bytes.");
  open_fds_ = gauge("process_open_fds", "Open file descriptors.");
  max_fds_ = gauge("process_max_fds", "The most file descriptors the process may open.");
  start_time_ =
      gauge("process_start_time_seconds", "When the process started, in seconds since the epoch.");
  // Statuses outside kErrorStatuses still get a series, on their first CountRequestError, through
  // Add.
  for (int status : kErrorStatuses) request_errors_.Add({{"code", std::to_string(status)}});
}

// Can be called again after a reload. Add with labels already present returns the existing series,
// so counts go on, and nothing here removes the series of a module taken out of the config.
void ExporterMetrics::DeclareModules(const Config& config) {
  for (const auto& [module, settings] : config.modules) {
    probes_.Add({{"module", module}, {"outcome", kSuccess}});
    for (const char* step : kProbeSteps) probes_.Add({{"module", module}, {"outcome", step}});
    // Each Add of the histogram passes the same kDurationBuckets as CountProbe does.
    durations_.Add({{"module", module}}, kDurationBuckets);
    waited_.Add({{"module", module}});
    joined_.Add({{"module", module}});
    wait_seconds_.Add({{"module", module}});
  }
}

void ExporterMetrics::CountProbe(const std::string& module, const ProbeResult& result) {
  // A failed probe is counted under its failed_step. A step not in kProbeSteps gets its series
  // only at this point.
  probes_.Add({{"module", module}, {"outcome", result.success ? kSuccess : result.failed_step}})
      .Increment();
  durations_.Add({{"module", module}}, kDurationBuckets).Observe(result.duration_seconds);
}

void ExporterMetrics::CountDeviceShare(const std::string& module, bool waited, bool joined,
                                       double waited_seconds) {
  if (waited) {
    waited_.Add({{"module", module}}).Increment();
    // Wait time is added only for a probe that waited, while a join is counted on its own.
    wait_seconds_.Add({{"module", module}}).Increment(waited_seconds);
  }
  if (joined) joined_.Add({{"module", module}}).Increment();
}

void ExporterMetrics::CountAcceptFailure() { accept_failures_->Increment(); }

void ExporterMetrics::CountIdleConnectionClosed() { idle_closed_->Increment(); }

void ExporterMetrics::CountRequestError(int status) {
  request_errors_.Add({{"code", std::to_string(status)}}).Increment();
}

void ExporterMetrics::SetConfigLoaded(bool ok) {
  reload_ok_->Set(ok ? 1 : 0);
  // On failure only the flag drops to 0, and the last success time stays.
  if (ok) reload_time_->Set(SecondsSinceEpoch());
}

// /proc is read with no lock held (a scan of /proc/self/fd takes long with
// tens of thousands of descriptors); only the update of the figures is
// one at a time.
std::string ExporterMetrics::Text() {
  ProcessStats stats;
  const bool read = ReadProcessStats(&stats);
  {
    std::lock_guard<std::mutex> lock(text_mutex_);
    // Set on every scrape, even when /proc could not be read.
    open_connections_->Set(ProbeRun::OpenDeviceConnections());
    if (read) {
      // A counter only goes up: it is moved on by what was spent since.
      const double spent = stats.cpu_seconds - cpu_->Value();
      if (spent > 0) cpu_->Increment(spent);
      resident_->Set(stats.resident_bytes);
      virtual_->Set(stats.virtual_bytes);
      open_fds_->Set(stats.open_fds);
      max_fds_->Set(stats.max_fds);
      start_time_->Set(stats.start_time_seconds);
    }
  }
  // Serialized after text_mutex_ is released.
  return prometheus::TextSerializer().Serialize(registry_.Collect());
}

}  // namespace pexu::exporter
