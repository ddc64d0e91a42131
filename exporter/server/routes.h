#ifndef PEXU_EXPORTER_SERVER_ROUTES_H_
#define PEXU_EXPORTER_SERVER_ROUTES_H_

// What the exporter answers on each path: /probe, /metrics, /-/healthy,
// /-/reload, /logs and the landing page. Knows nothing of sockets: a request comes
// parsed, and its reply goes back through a function, at once or later from
// the same loop.

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "exporter/server/basic_auth.h"
#include "exporter/config/config.h"
#include "exporter/log/log.h"
#include "exporter/loops/event_loops.h"
#include "exporter/server/exporter_metrics.h"
#include "exporter/server/login_checker.h"
#include "exporter/server/probe_history.h"
#include "exporter/server/reload_runner.h"
#include "exporter/server/web_access.h"

namespace pexu::exporter {

/// The header in which Prometheus sends its scrape timeout, in seconds.
constexpr char kScrapeTimeoutHeader[] = "X-Prometheus-Scrape-Timeout-Seconds";

/// The time a probe may take: the scrape timeout header's seconds less half
/// a second, never below a tenth of a second, and never more than the
/// module's timeout; the module's timeout when the header is absent or not a
/// number.
std::chrono::milliseconds ProbeTimeLimit(const char* scrape_timeout_header,
                                         std::chrono::milliseconds module_timeout);

/// Reloads the config; false when the new one is bad (the old one then
/// stays), with the details for the log.
using ReloadFunction = std::function<bool(std::string* detail)>;

/// What the endpoints share.
struct ServerContext {
  ConfigHolder* config;
  ExporterMetrics* metrics;
  ReloadFunction reload;
  int max_probes = 4096;  // probes in flight at most; past it 503
  WebAccessHolder* access = nullptr;  // TLS, login and headers
  ProbeHistory* history = nullptr;    // the recent probes and last failures; null: none
  int max_connections = 0;  // client connections at most; 0: no budget
};

/// A request as the connection parsed it.
struct HttpRequest {
  std::string method;
  std::string target;  // the path and query, as sent
  bool has_scrape_timeout = false;
  std::string scrape_timeout;
  Clock::time_point arrival;  // when its head had arrived
};

/// A reply: status, type and body, and any further header lines.
struct HttpReply {
  int status = 200;
  const char* content_type = "";
  std::string body;
  std::string extra_headers;  // whole lines, each ending in CRLF
};

using ReplyFunction = std::function<void(HttpReply&& reply)>;
/// What tells a client refused for a moment's overload when to come back.
constexpr char kRetryAfterHeader[] = "Retry-After: 1\r\n";

/// Stops the work of a request whose client has gone; may be empty.
using CancelFunction = std::function<void()>;

/// The endpoints.
class Routes {
 public:
  explicit Routes(ServerContext context);
  ~Routes();
  /// Answers `request` through `reply`, at once or later on `loop`; the
  /// result stops the work when the client goes first.
  CancelFunction Handle(const HttpRequest& request, boost::asio::io_context& loop,
                        ReplyFunction reply);
  /// Counts a request refused before it reached a path (bad head, too
  /// large).
  void CountRefusal(int status) { context_.metrics->CountRequestError(status); }
  /// Checks a login of `client` that needs bcrypt off the loops, and tells
  /// `done` on `loop`; false, `done` untouched, past a queue of logins
  /// being checked (the client is then told to come back, never that it
  /// failed, as it is when `done` hears kBusy).
  bool CheckLogin(std::shared_ptr<const BasicAuth> auth, std::string authorization,
                  const std::string& client, boost::asio::io_context& loop,
                  LoginChecker::Done done);
  /// Probes in flight now.
  int ProbesInFlight() const { return probes_in_flight_.load(); }
  /// Ends the background work (reloads); before the loops stop.
  void Stop();

 private:
  CancelFunction Probe(const HttpRequest& request, boost::asio::io_context& loop,
                       ReplyFunction& reply);
  void Reload(boost::asio::io_context& loop, ReplyFunction reply);
  void Logs(const HttpRequest& request, ReplyFunction& reply);
  CancelFunction Refuse(int status, std::string reason, ReplyFunction& reply);
  CancelFunction RefuseProbe(const std::string& target, const std::string& module, int status,
                             std::string reason, ReplyFunction& reply);

  ServerContext context_;
  std::atomic<int> probes_in_flight_{0};
  // Probes refused past the cap, logged as a count every so often.
  LogEveryPeriod overloads_{LogLevel::kWarn, "probes refused: too many in flight",
                            std::chrono::seconds(10)};
  LoginChecker logins_;  // bcrypt, off the loops
  ReloadRunner reloads_;  // apart from the logins
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_ROUTES_H_
