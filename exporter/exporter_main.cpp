// pexu-exporter: the Prometheus exporter for PEXU devices. Reads its flags
// and config, serves HTTP, and reloads or stops on signals.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exporter/config/config.h"
#include "exporter/config/config_check.h"
#include "exporter/server/exporter_metrics.h"
#include "exporter/exporter_options.h"
#include "exporter/server/http_server.h"
#include "exporter/log/log.h"
#include "exporter/probe/name_lookup.h"
#include "exporter/process_limits.h"
#include "exporter/reloader.h"
#include "exporter/server/web_access.h"

namespace pexu::exporter {
namespace {

ConfigSnapshot LoadStartConfig(const ExporterOptions& options, std::string* error) {
  return options.config_file.empty() ? BuiltInConfig() : LoadConfig(options.config_file, error);
}

// The web config's files load, and as root load as the service's user
// too: a TLS key root alone may read fails the service's next start.
bool CheckWebConfigForService(const ExporterOptions& options, std::string* error) {
  if (!LoadWebAccess(options.web_config_file, error)) return false;
  if (options.web_config_file.empty()) return true;
  std::string user;
  if (!UserToCheckAs(options.config_check_user, &user, error)) return false;
  if (user.empty()) return true;
  return CheckAsUser(
      user,
      [&](std::string* load_error) {
        return LoadWebAccess(options.web_config_file, load_error) != nullptr;
      },
      error);
}

// --config.check: one line on success, the error otherwise; the web
// config, when given, is checked too.
int CheckConfig(const ExporterOptions& options) {
  std::string error;
  const ConfigSnapshot config =
      CheckConfigForService(options.config_file, options.config_check_user, &error);
  if (config && !CheckWebConfigForService(options, &error)) {
    std::fprintf(stderr, "pexu-exporter: %s\n", error.c_str());
    return 1;
  }
  if (!config) {
    std::fprintf(stderr, "pexu-exporter: %s\n", error.c_str());
    return 1;
  }
  std::printf("config %s is fine: %zu module(s)\n",
              options.config_file.empty() ? "(built-in)" : options.config_file.c_str(),
              config->modules.size());
  return 0;
}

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
void ServeUntilStopped(const sigset_t& signals, const ReloadFunction& reload) {
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) continue;
    if (signal_number == SIGHUP) {
      std::string error;
      reload(&error);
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
  if (options.config_check) return CheckConfig(options);
  SetLogLevel(options.log_level);
  // Blocked before the config loads, and before any thread starts: a
  // SIGHUP that comes meanwhile waits for the signal loop.
  const sigset_t signals = HandledSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (!RaiseOpenFileLimit(&error)) Log(LogLevel::kWarn, error);
  ConfigSnapshot config = LoadStartConfig(options, &error);
  WebAccessSnapshot access = config ? LoadWebAccess(options.web_config_file, &error) : nullptr;
  if (!config || !access) {
    std::fprintf(stderr, "pexu-exporter: %s\n", error.c_str());
    return 1;
  }

  ConfigHolder holder(config);
  ExporterMetrics metrics;
  metrics.SetConfigLoaded(true);
  metrics.DeclareModules(*config);
  // A reload rereads both files, on the reloader's thread and within its
  // bound; the web config is put in place only when both loaded.
  WebAccessHolder access_holder(access);
  auto loaded_access = std::make_shared<WebAccessHolder>(nullptr);
  Reloader reloader(
      [options, loaded_access](std::string* load_error) {
        WebAccessSnapshot web = LoadWebAccess(options.web_config_file, load_error);
        ConfigSnapshot loaded = web ? LoadStartConfig(options, load_error) : nullptr;
        if (loaded) loaded_access->Set(web);
        return loaded;
      },
      holder, metrics);
  const ReloadFunction reload = [&reloader, &access_holder, loaded_access](std::string* detail) {
    if (!reloader.Reload(detail)) return false;
    access_holder.Set(KeepingLogins(loaded_access->Get(), access_holder.Get()));
    return true;
  };
  if (!InitNameLookups()) {
    std::fprintf(stderr, "pexu-exporter: cannot start the resolver\n");
    return 1;
  }
  ProbeHistory history(options.history_limit, options.history_recent_bytes,
                       options.history_failure_bytes);
  ServerContext context{&holder, &metrics, reload, options.max_requests, &access_holder, &history};
  context.max_connections = options.max_connections > 0
                                ? options.max_connections
                                : ConnectionBudget(OpenFileLimit(), options.max_requests);
  auto server = HttpServer::Start(options.listen_address, options.threads, context, &error);
  if (!server) {
    std::fprintf(stderr, "pexu-exporter: %s\n", error.c_str());
    return 1;
  }
  Log(LogLevel::kInfo, "listening",
      {{"address", options.listen_address},
       {"config", options.config_file.empty() ? "(built-in)" : options.config_file},
       {"tls", access->tls ? "true" : "false"},
       {"max_connections", std::to_string(context.max_connections)}});
  WarnOfDefaultKeys(*config);
  ServeUntilStopped(signals, reload);
  server.reset();
  return 0;
}

}  // namespace
}  // namespace pexu::exporter

int main(int argc, char** argv) {
  const int status = pexu::exporter::Run(std::vector<std::string>(argv + 1, argv + argc));
  pexu::exporter::FlushLog(std::chrono::seconds(2));  // a reader that stalls for good is left
  return status;
}
