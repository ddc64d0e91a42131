#ifndef PEXU_EXPORTER_HTTP_SERVER_H_
#define PEXU_EXPORTER_HTTP_SERVER_H_

// The exporter's HTTP endpoints on civetweb: /probe, /metrics, /,
// /-/healthy and /-/reload.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "exporter/config.h"
#include "exporter/exporter_metrics.h"

namespace pexu::exporter {

/// The header in which Prometheus sends its scrape timeout, in seconds.
constexpr char kScrapeTimeoutHeader[] = "X-Prometheus-Scrape-Timeout-Seconds";

/// The time a probe may take: the scrape timeout header's seconds less half
/// a second, never below a tenth of a second, and never more than the
/// module's timeout; the module's timeout when the header is absent or not a
/// number.
std::chrono::milliseconds ProbeTimeLimit(const char* scrape_timeout_header,
                                         std::chrono::milliseconds module_timeout);

/// Reloads the config; false with the reason when the new one is bad (the
/// old one then stays).
using ReloadFunction = std::function<bool(std::string* error)>;

/// What the endpoints share.
struct ServerContext {
  ConfigHolder* config;
  ExporterMetrics* metrics;
  ReloadFunction reload;
};

/// The running HTTP server; stops when destroyed.
class HttpServer {
 public:
  ~HttpServer();
  /// Starts listening on `listen_address` (HOST:PORT, or :PORT for every
  /// address) with `threads` workers. Null with a reason on failure.
  static std::unique_ptr<HttpServer> Start(const std::string& listen_address, int threads,
                                           ServerContext context, std::string* error);

 private:
  HttpServer() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_HTTP_SERVER_H_
