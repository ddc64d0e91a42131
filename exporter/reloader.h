#ifndef PEXU_EXPORTER_RELOADER_H_
#define PEXU_EXPORTER_RELOADER_H_

// Reloading the configuration, for SIGHUP and POST /-/reload alike: the
// load runs on a thread of its own, and a load that hangs (a file on a
// stalled network mount) costs neither the caller nor the config
// in use.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "exporter/config/config.h"
#include "exporter/server/exporter_metrics.h"

namespace pexu::exporter {

/// The longest a reload waits for the configuration to load.
constexpr std::chrono::milliseconds kReloadBound{10000};

/// Logs a warning for each module that uses the build's default key.
void WarnOfDefaultKeys(const Config& config);

class Reloader {
 public:
  /// Loads the configuration; null with a one-line error.
  using LoadFunction = std::function<ConfigSnapshot(std::string* error)>;

  Reloader(LoadFunction load, ConfigHolder& config, ExporterMetrics& metrics,
           std::chrono::milliseconds bound = kReloadBound);

  /// Loads the configuration and puts it in place. False, the old one
  /// staying, when it does not load, when it takes longer than the bound
  /// (its late result is dropped), or while an earlier load still runs;
  /// `log_detail` then says why, for the log only (it names files and
  /// settings). Logs the outcome; one reload at a time.
  bool Reload(std::string* log_detail);

 private:
  struct Attempt;
  // Starts the load on its own thread; false when no thread could start.
  bool StartAttempt(const std::shared_ptr<Attempt>& attempt, std::string* error);
  bool Finish(bool ok, const std::string& detail, const ConfigSnapshot& loaded,
              std::string* log_detail);

  LoadFunction load_;
  ConfigHolder& config_;
  ExporterMetrics& metrics_;
  const std::chrono::milliseconds bound_;
  std::mutex mutex_;                  // one reload at a time
  std::shared_ptr<Attempt> running_;  // the latest load, maybe still running
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_RELOADER_H_
