/*
 * Serves the exporter's HTTP requests by path: probes, the metrics text, health, the landing page,
 * a target's log and config reloads. A probe's parameters, module, target, port and the in-flight
 * cap are checked before ProbeRun starts it on the request's loop. Its answer is counted, logged,
 * replied and noted in the history when there is one. Refusals go through Refuse, which counts the
 * status and replies; those about a probe's target or module are also listed with the recent
 * probes. Reloads and login checks run off the loops, through reloads_ and logins_.
 */
#include "exporter/server/routes.h"

#include <boost/asio/post.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "exporter/log/log.h"
#include "exporter/probe/probe_metrics.h"
#include "exporter/probe/probe_run.h"
#include "exporter/probe/target.h"
#include "exporter/server/pages.h"

namespace pexu::exporter {
namespace {

// The Prometheus text format, version 0.0.4, used for /metrics and for probe replies without
// debug.
constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kTextType[] = "text/plain; charset=utf-8";
constexpr char kHtmlType[] = "text/html; charset=utf-8";

// How much of the scrape timeout is left for the reply, and the least time
// a probe gets.
constexpr double kScrapeMarginSeconds = 0.5;
constexpr double kMinProbeSeconds = 0.1;

// Logins waiting for bcrypt (tens of milliseconds each) at most; past it a
// login is answered 503 at once rather than wait behind a flood of others.
constexpr size_t kMostQueuedLogins = 64;
// Requests waiting for the next reload at most; past it 503.
constexpr size_t kMostWaitingReloads = 256;

HttpReply TextReply(int status, std::string text, std::string extra_headers = "") {
  return {status, kTextType, std::move(text), std::move(extra_headers)};
}

// The parameters of a probe from the query string: each at most once.
struct ProbeParams {
  std::string target, module;
  int target_count = 0, module_count = 0;
  bool debug = false;  // debug=true: the probe's account before its metrics
};

// A repeated target or module keeps its last value and raises its count, so callers can refuse it.
// Debug is on only for the exact value "true", and other keys are ignored.
ProbeParams ReadProbeParams(const boost::urls::url_view& url) {
  ProbeParams params;
  boost::urls::encoding_opts options;
  options.space_as_plus = true;  // as an HTML form sends them
  for (const auto param : url.params(options)) {
    if (param.key == "target") {
      ++params.target_count;
      params.target = param.value;
    } else if (param.key == "module") {
      ++params.module_count;
      params.module = param.value;
    } else if (param.key == "debug") {
      params.debug = param.value == "true";
    }
  }
  return params;
}

// Counts a probe in flight while it lives: in the cap's count and the
// gauge of requests in flight.
class ProbeSlot {
 public:
  // The count is raised by the caller before the slot is made. The slot only gives it back, with
  // the gauge, when its last shared owner is destroyed.
  ProbeSlot(std::atomic<int>& count, prometheus::Gauge& gauge) : count_(count), gauge_(gauge) {
    gauge_.Increment();
  }
  ~ProbeSlot() {
    --count_;
    gauge_.Decrement();
  }

 private:
  std::atomic<int>& count_;
  prometheus::Gauge& gauge_;
};

void LogProbe(const std::string& target, const std::string& module, const ProbeResult& result) {
  // Skips building the fields when debug logs are off.
  if (!LogEnabled(LogLevel::kDebug)) return;
  Log(LogLevel::kDebug, "probe done",
      {{"target", target},
       {"module", module},
       {"success", result.success ? "1" : "0"},
       {"failed_step", result.failed_step},
       {"duration_seconds", std::to_string(result.duration_seconds)}});
}

}  // namespace

// The header counts only when all of it parses as a finite number of seconds above zero; otherwise
// the module's timeout is used. For example, "10" gives max(9.5, 0.1) = 9500 ms and "0.3" gives
// the floor of 100 ms; either way the smaller of that and the module's timeout is returned.
std::chrono::milliseconds ProbeTimeLimit(const char* scrape_timeout_header,
                                         std::chrono::milliseconds module_timeout) {
  if (!scrape_timeout_header) return module_timeout;
  char* end = nullptr;
  const double seconds = std::strtod(scrape_timeout_header, &end);
  if (end == scrape_timeout_header || *end != '\0' || !std::isfinite(seconds) || seconds <= 0)
    return module_timeout;
  const double limit = std::max(seconds - kScrapeMarginSeconds, kMinProbeSeconds);
  // Capping at 1e9 seconds keeps the millisecond count well within what llround and the duration
  // can hold.
  const auto from_header = std::chrono::milliseconds(std::llround(std::min(limit, 1e9) * 1000));
  return std::min(from_header, module_timeout);
}

Routes::Routes(ServerContext context)
    : context_(std::move(context)),
      logins_(kMostQueuedLogins),
      reloads_(context_.reload, kMostWaitingReloads) {}

Routes::~Routes() { Stop(); }

// Also run by the destructor. Reloads still waiting are dropped, so their replies are never sent.
void Routes::Stop() {
  logins_.Stop();
  reloads_.Stop();
}

// Nothing is left running, so the cancel function is empty.
CancelFunction Routes::Refuse(int status, std::string reason, ReplyFunction& reply) {
  context_.metrics->CountRequestError(status);
  Log(LogLevel::kDebug, "request refused", {{"status", std::to_string(status)}, {"reason", reason}});
  reply(TextReply(status, reason + "\n"));
  return {};
}

// A probe refused for its target or module is listed with the recent
// probes, so that a mistyped target shows where the operator looks.
CancelFunction Routes::RefuseProbe(const std::string& target, const std::string& module,
                                   int status, std::string reason, ReplyFunction& reply) {
  if (context_.history) context_.history->AddRefused(target, module, status, reason);
  return Refuse(status, std::move(reason), reply);
}

CancelFunction Routes::Handle(const HttpRequest& request, boost::asio::io_context& loop,
                              ReplyFunction reply) {
  // Only an origin-form target (a path with an optional query) gets past this. Probe and Logs
  // parse it again and rely on this check having passed.
  const auto parsed = boost::urls::parse_origin_form(request.target);
  if (!parsed) {
    return Refuse(400, "the request target is not a path with an optional query", reply);
  }
  const std::string path = parsed->path();
  const bool get = request.method == "GET";
  // These five paths take GET only; any other method gets 405 with an Allow header.
  if (path == "/probe" || path == "/metrics" || path == "/-/healthy" || path == "/" ||
      path == "/logs") {
    if (!get) {
      context_.metrics->CountRequestError(405);
      reply(TextReply(405, "use GET\n", "Allow: GET\r\n"));
      return {};
    }
    if (path == "/probe") return Probe(request, loop, reply);
    if (path == "/logs") {
      Logs(request, reply);
      return {};
    }
    if (path == "/metrics") {
      prometheus::Gauge& in_flight = context_.metrics->InFlight();
      in_flight.Increment();  // this request, as it reads the figures
      std::string text = context_.metrics->Text();
      in_flight.Decrement();
      reply({200, kMetricsType, std::move(text), ""});
    }
    else if (path == "/-/healthy")
      reply(TextReply(200, "Healthy\n"));
    else
      reply({200, kHtmlType, LandingPage(context_.history), ""});
    return {};
  }
  // A reload changes state, so only POST is taken here.
  if (path == "/-/reload") {
    if (request.method != "POST") {
      context_.metrics->CountRequestError(405);
      reply(TextReply(405, "use POST to reload the config\n", "Allow: POST\r\n"));
      return {};
    }
    Reload(loop, std::move(reply));
    return {};
  }
  context_.metrics->CountRequestError(404);
  reply(TextReply(404, "not found\n"));
  return {};
}

CancelFunction Routes::Probe(const HttpRequest& request, boost::asio::io_context& loop,
                             ReplyFunction& reply) {
  const ProbeParams params = ReadProbeParams(*boost::urls::parse_origin_form(request.target));
  // Repeated or missing parameters are refused plainly. The module, target and port refusals below
  // also go into the recent list, since they name a target the operator may have mistyped.
  if (params.target_count > 1) return Refuse(400, "parameter \"target\" given more than once", reply);
  if (params.module_count > 1) return Refuse(400, "parameter \"module\" given more than once", reply);
  if (params.target.empty()) return Refuse(400, "parameter \"target\" is missing or empty", reply);
  const std::string module_name = params.module.empty() ? "default" : params.module;
  ProbeOrder order;
  // The config is read once, so the module looked up here and the config in the order are the same
  // one.
  order.config = context_.config->Get();
  const auto module = order.config->modules.find(module_name);
  if (module == order.config->modules.end())
    return RefuseProbe(params.target, module_name, 400, "unknown module \"" + module_name + "\"",
                       reply);
  std::string why;
  if (!ParseTarget(params.target, kDevicePort, &order.target, &why))
    return RefuseProbe(params.target, module_name, 400, why, reply);
  if (!PortAllowed(module->second, order.target.port))
    return RefuseProbe(params.target, module_name, 403,
                       "target \"" + params.target + "\" has a port outside the module's ports",
                       reply);
  // The count is raised first and checked after, so two loops racing at the cap cannot both pass.
  // For example, with a cap of 4 and 4 in flight, the fifth makes 5, goes back to 4, counts an
  // overload and gets 503.
  if (++probes_in_flight_ > context_.max_probes) {
    --probes_in_flight_;
    overloads_.Count({{"max_requests", std::to_string(context_.max_probes)}});
    return Refuse(503,
                  "too many probes in flight (--web.max-requests=" +
                      std::to_string(context_.max_probes) + "); try again later",
                  reply);
  }
  // From here the slot owns that count. The answer callback and the cancel function share it, so
  // the count drops when the last of them is gone.
  auto slot = std::make_shared<ProbeSlot>(probes_in_flight_, context_.metrics->InFlight());
  order.target_text = params.target;
  order.module = &module->second;
  order.start = request.arrival;
  // The deadline runs from the request's arrival, so time spent before the probe starts is spent
  // from its limit.
  order.deadline = request.arrival +
                   ProbeTimeLimit(request.has_scrape_timeout ? request.scrape_timeout.c_str()
                                                             : nullptr,
                                  module->second.timeout);
  ExporterMetrics* metrics = context_.metrics;
  auto run = ProbeRun::Start(
      loop, std::move(order),
      [this, slot, metrics, history = context_.history, module_name, target = params.target, debug = params.debug,
       module = &module->second, reply = std::move(reply)](ProbeAnswer& answer) mutable {
        // A refusal found once the probe runs takes the same path as the ones found above, history
        // included.
        if (answer.refusal_status != 0) {
          RefuseProbe(target, module_name, answer.refusal_status, answer.refusal_reason, reply);
          return;
        }
        metrics->CountProbe(module_name, answer.result);
        // The device's sharing figures are counted only when this probe waited for another or
        // joined one.
        if (answer.waited || answer.joined)
          metrics->CountDeviceShare(module_name, answer.waited, answer.joined,
                                    answer.waited_seconds);
        LogProbe(target, module_name, answer.result);
        if (debug) {
          const ProbeLogHeader header{target, module_name, module, answer.log.limit_ms()};
          reply(TextReply(200, ProbeDebugText(header, answer.log.records(),
                                              ProbeMetricsText(answer.result))));
        } else {
          reply({200, kMetricsType, ProbeMetricsText(answer.result), ""});
        }
        // The history is noted after the reply, and Add takes the log's account.
        if (history) history->Add(target, module_name, answer.result, answer.log);
      });
  // The caller's cancel function keeps both the run and the slot alive for as long as it holds
  // them.
  return [run, slot] { run->Cancel(); };
}

// The log of a target and module: text, never HTML.
void Routes::Logs(const HttpRequest& request, ReplyFunction& reply) {
  const ProbeParams params = ReadProbeParams(*boost::urls::parse_origin_form(request.target));
  // A log belongs to one target, so exactly one target is required, unlike the checks of a probe.
  if (params.target_count != 1 || params.module_count > 1 || params.target.empty()) {
    Refuse(400, "give parameter \"target\" once, and \"module\" at most once", reply);
    return;
  }
  const std::string module = params.module.empty() ? "default" : params.module;
  std::string text;
  // With no history, and with nothing kept for this pair, the answer is 404 alike.
  if (!context_.history || !LogsText(*context_.history, params.target, module, &text)) {
    Refuse(404, "no log of target \"" + params.target + "\" with module \"" + module + "\"",
           reply);
    return;
  }
  reply(TextReply(200, std::move(text)));
}

// The reload runs off the loops; its answer is a fixed line, the details
// go to the log.
void Routes::Reload(boost::asio::io_context& loop, ReplyFunction reply) {
  // Request takes its callback by value and drops it when it refuses. With the reply behind a
  // shared pointer, the 503 below can still reach it.
  auto shared = std::make_shared<ReplyFunction>(std::move(reply));
  const bool queued = reloads_.Request(loop, [shared](bool ok) {
    (*shared)(ok ? TextReply(200, "config reloaded\n")
                 : TextReply(500, "config not reloaded, the old one stays; see the log\n"));
  });
  if (queued) return;
  context_.metrics->CountRequestError(503);
  (*shared)(TextReply(503, "too many reloads waiting; try again later\n", kRetryAfterHeader));
}

bool Routes::CheckLogin(std::shared_ptr<const BasicAuth> auth, std::string authorization,
                        const std::string& client, boost::asio::io_context& loop,
                        LoginChecker::Done done) {
  // The same credentials against the same users share one check.
  const std::string key = std::to_string(reinterpret_cast<uintptr_t>(auth.get())) + " " + authorization;
  return logins_.Check(
      key, client, [auth, authorization] { return auth->AllowsHeader(authorization); }, loop,
      std::move(done));
}

}  // namespace pexu::exporter
