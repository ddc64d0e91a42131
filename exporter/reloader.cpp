/*
 * Each reload starts a detached thread that runs the load function and writes the snapshot and
 * error into a shared Attempt, then waits up to the bound for it. Only a successful result reaches
 * the ConfigHolder and the declared modules; failure, timeout or a still-running earlier load only
 * marks the metric failed and logs. A timed-out attempt stays in running_, so no second load
 * starts until it ends, and its result is never read.
 */
#include "exporter/reloader.h"

#include <condition_variable>
#include <system_error>
#include <thread>

#include "exporter/log/log.h"

namespace pexu::exporter {

// One load and its result, shared by the loading thread and the reload
// that waits for it.
struct Reloader::Attempt {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  ConfigSnapshot config;
  std::string error;
};

void WarnOfDefaultKeys(const Config& config) {
  for (const std::string& name : ModulesWithDefaultKey(config))
    Log(LogLevel::kWarn,
        "module uses the build's default key; give it the devices' own key (key_file)",
        {{"module", name}});
}

Reloader::Reloader(LoadFunction load, ConfigHolder& config, ExporterMetrics& metrics,
                   std::chrono::milliseconds bound)
    : load_(std::move(load)), config_(config), metrics_(metrics), bound_(bound) {}

bool Reloader::StartAttempt(const std::shared_ptr<Attempt>& attempt, std::string* error) {
  try {
    // The thread holds its own copies of the attempt pointer and the load function, so it can
    // outlive this call and the wait.
    std::thread([attempt, load = load_] {
      std::string load_error;
      ConfigSnapshot loaded = load(&load_error);
      std::lock_guard<std::mutex> lock(attempt->mutex);
      attempt->config = std::move(loaded);
      attempt->error = std::move(load_error);
      attempt->done = true;
      attempt->done_changed.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the load: ") + e.what();
    return false;
  }
  return true;
}

bool Reloader::Finish(bool ok, const std::string& detail, const ConfigSnapshot& loaded,
                      std::string* log_detail) {
  metrics_.SetConfigLoaded(ok);
  if (!ok) {
    *log_detail = detail;
    Log(LogLevel::kError, "config not reloaded, the old one stays", {{"err", detail}});
    return false;
  }
  config_.Set(loaded);
  metrics_.DeclareModules(*loaded);
  Log(LogLevel::kInfo, "config reloaded", {{"file", loaded->source}});
  WarnOfDefaultKeys(*loaded);
  return true;
}

bool Reloader::Reload(std::string* log_detail) {
  std::lock_guard<std::mutex> serial(mutex_);
  if (running_) {
    std::lock_guard<std::mutex> lock(running_->mutex);
    // An unfinished timed-out load blocks a new one, so hung loads do not pile up threads.
    if (!running_->done)
      return Finish(false, "an earlier load of the config still runs", nullptr, log_detail);
  }
  auto attempt = std::make_shared<Attempt>();
  std::string error;
  if (!StartAttempt(attempt, &error)) return Finish(false, error, nullptr, log_detail);
  running_ = attempt;
  std::unique_lock<std::mutex> lock(attempt->mutex);
  // The predicate covers spurious wakeups and a load that finished before the wait began.
  if (!attempt->done_changed.wait_for(lock, bound_, [&] { return attempt->done; })) {
    lock.unlock();
    return Finish(false,
                  "the config took longer than " + std::to_string(bound_.count()) +
                      " ms to load; its load is abandoned",
                  nullptr, log_detail);
  }
  const ConfigSnapshot loaded = attempt->config;
  error = attempt->error;
  lock.unlock();
  // A null snapshot means the load failed, and its error becomes the logged detail.
  return Finish(loaded != nullptr, error, loaded, log_detail);
}

}  // namespace pexu::exporter
