#ifndef PEXU_EXPORTER_EXPORTER_OPTIONS_H_
#define PEXU_EXPORTER_EXPORTER_OPTIONS_H_

// The exporter's command-line flags.

#include <string>
#include <vector>

#include "exporter/log/log.h"

namespace pexu::exporter {

/// What the command line asks for.
struct ExporterOptions {
  std::string config_file;  // empty: the built-in module
  std::string listen_address = "127.0.0.1:9830";
  std::string web_config_file;  // empty: plain HTTP, no login
  int threads = 0;  // event-loop threads; 0: one per core
  int max_requests = 4096;  // probes in flight at most
  size_t history_limit = 100;                         // recent probes kept; 0: none
  size_t history_recent_bytes = size_t(8) << 20;      // recent probes' budget
  size_t history_failure_bytes = size_t(8) << 20;     // last failures' budget; 0: none
  int max_connections = 0;  // client connections at most; 0: from the limit of open files
  LogLevel log_level = LogLevel::kInfo;
  bool config_check = false;      // check the config and exit
  std::string config_check_user;  // whose reading the check tries; empty: the service's
  bool help = false;
  bool version = false;
};

/// Most event-loop threads --web.threads takes.
constexpr int kMaxThreads = 1024;
/// Most client connections --web.max-connections takes.
constexpr int kMaxMaxConnections = 9999999;
/// Most probes in flight --web.max-requests takes.
constexpr int kMaxMaxRequests = 1000000;

/// Most recent probes --history.limit takes.
constexpr size_t kMaxHistoryLimit = 100000;

/// Reads the flags after the program name, in the `--flag=value` or
/// `--flag value` form. False with a one-line reason for a bad flag.
bool ParseOptions(const std::vector<std::string>& args, ExporterOptions* options,
                  std::string* error);

/// The --help text.
std::string UsageText();

/// The --version line, e.g. "pexu-exporter 2.1".
std::string VersionLine();

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_EXPORTER_OPTIONS_H_
