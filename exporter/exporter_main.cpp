// pexu-exporter: the Prometheus exporter for PEXU devices. Reads its flags
// and config, serves HTTP, and reloads or stops on signals.

#include <signal.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "exporter/config.h"
#include "exporter/exporter_metrics.h"
#include "exporter/exporter_options.h"
#include "exporter/http_server.h"
#include "exporter/log.h"

namespace pexu::exporter {
namespace {

ConfigSnapshot LoadStartConfig(const ExporterOptions& options, std::string* error) {
  return options.config_file.empty() ? BuiltInConfig() : LoadConfig(options.config_file, error);
}

// Loads the config file again and puts it in place; a bad one leaves the
// old one. One reload at a time.
class Reloader {
 public:
  Reloader(const ExporterOptions& options, ConfigHolder& config, ExporterMetrics& metrics)
      : options_(options), config_(config), metrics_(metrics) {}

  bool Reload(std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    const ConfigSnapshot loaded = LoadStartConfig(options_, error);
    metrics_.SetConfigLoaded(loaded != nullptr);
    if (!loaded) {
      Log(LogLevel::kError, "config not reloaded, the old one stays", {{"err", *error}});
      return false;
    }
    config_.Set(loaded);
    metrics_.DeclareModules(*loaded);
    Log(LogLevel::kInfo, "config reloaded", {{"file", options_.config_file}});
    return true;
  }

 private:
  const ExporterOptions& options_;
  ConfigHolder& config_;
  ExporterMetrics& metrics_;
  std::mutex mutex_;
};

// The signals the main thread waits for; blocked in every thread.
sigset_t HandledSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

// Waits for signals: SIGHUP reloads, SIGTERM and SIGINT return.
void ServeUntilStopped(const sigset_t& signals, Reloader& reloader) {
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) continue;
    if (signal_number == SIGHUP) {
      std::string error;
      reloader.Reload(&error);
      continue;
    }
    Log(LogLevel::kInfo, "stopping", {{"signal", std::to_string(signal_number)}});
    return;
  }
}

int Run(const std::vector<std::string>& args) {
  ExporterOptions options;
  std::string error;
  if (!ParseOptions(args, &options, &error)) {
    std::fprintf(stderr, "pexu-exporter: %s\n", error.c_str());
    return 1;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(VersionLine().c_str(), stdout);
    return 0;
  }
  SetLogLevel(options.log_level);
  ConfigSnapshot config = LoadStartConfig(options, &error);
  if (!config) {
    std::fprintf(stderr, "pexu-exporter: %s\n", error.c_str());
    return 1;
  }
  if (options.config_check) {
    std::printf("config %s is fine: %zu module(s)\n",
                options.config_file.empty() ? "(built-in)" : options.config_file.c_str(),
                config->modules.size());
    return 0;
  }
  const sigset_t signals = HandledSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
  signal(SIGPIPE, SIG_IGN);

  ConfigHolder holder(config);
  ExporterMetrics metrics;
  metrics.SetConfigLoaded(true);
  metrics.DeclareModules(*config);
  Reloader reloader(options, holder, metrics);
  ServerContext context{&holder, &metrics,
                        [&reloader](std::string* reason) { return reloader.Reload(reason); }};
  auto server = HttpServer::Start(options.listen_address, options.threads, context, &error);
  if (!server) {
    std::fprintf(stderr, "pexu-exporter: %s\n", error.c_str());
    return 1;
  }
  Log(LogLevel::kInfo, "listening",
      {{"address", options.listen_address},
       {"config", options.config_file.empty() ? "(built-in)" : options.config_file}});
  ServeUntilStopped(signals, reloader);
  server.reset();
  return 0;
}

}  // namespace
}  // namespace pexu::exporter

int main(int argc, char** argv) {
  return pexu::exporter::Run(std::vector<std::string>(argv + 1, argv + argc));
}
