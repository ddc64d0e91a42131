#include "exporter/http_server.h"

#include <CivetServer.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "exporter/log.h"
#include "exporter/probe.h"
#include "exporter/probe_metrics.h"
#include "exporter/target.h"

namespace pexu::exporter {
namespace {

constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kTextType[] = "text/plain; charset=utf-8";
constexpr char kHtmlType[] = "text/html; charset=utf-8";

// How much of the scrape timeout is left for the reply, and the least time
// a probe gets.
constexpr double kScrapeMarginSeconds = 0.5;
constexpr double kMinProbeSeconds = 0.1;

// Sends a whole reply in one write: the status line and headers (civetweb
// names the status), then the body. Written header by header, each would
// leave as a packet of its own, and the client would wake for each.
void SendReply(mg_connection* conn, int status, const char* type, const std::string& body) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " +
                      mg_get_response_code_text(conn, status) + "\r\nContent-Type: " + type +
                      "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nCache-Control: no-store\r\n\r\n";
  reply += body;
  mg_write(conn, reply.data(), reply.size());
}

// Counts a request as in flight while it is handled.
class InFlight {
 public:
  explicit InFlight(ExporterMetrics& metrics) : gauge_(metrics.InFlight()) { gauge_.Increment(); }
  ~InFlight() { gauge_.Decrement(); }

 private:
  prometheus::Gauge& gauge_;
};

// A refused request: its status and the one-line reason sent back.
struct Refusal {
  int status;
  std::string reason;
};

class ProbeHandler : public CivetHandler {
 public:
  explicit ProbeHandler(const ServerContext& context) : context_(context) {}

  bool handleGet(CivetServer*, mg_connection* conn) override {
    InFlight in_flight(*context_.metrics);
    std::string body;
    if (const auto refusal = Probe(conn, &body); refusal.status != 200) {
      context_.metrics->CountRequestError(refusal.status);
      Log(LogLevel::kDebug, "probe refused",
          {{"status", std::to_string(refusal.status)}, {"reason", refusal.reason}});
      SendReply(conn, refusal.status, kTextType, refusal.reason + "\n");
      return true;
    }
    SendReply(conn, 200, kMetricsType, body);
    return true;
  }

 private:
  // Reads a parameter given at most once; false with a refusal when it is
  // repeated.
  static bool SingleParam(mg_connection* conn, const char* name, std::string* value, bool* found,
                          Refusal* refusal) {
    *found = CivetServer::getParam(conn, name, *value, 0);
    std::string again;
    if (CivetServer::getParam(conn, name, again, 1)) {
      *refusal = {400, std::string("parameter \"") + name + "\" given more than once"};
      return false;
    }
    return true;
  }

  // The target and module of a request, each given at most once.
  static Refusal ReadParams(mg_connection* conn, std::string* target_text,
                            std::string* module_name) {
    Refusal refusal{200, ""};
    bool has_target = false, has_module = false;
    if (!SingleParam(conn, "target", target_text, &has_target, &refusal) ||
        !SingleParam(conn, "module", module_name, &has_module, &refusal))
      return refusal;
    if (!has_target || target_text->empty())
      return {400, "parameter \"target\" is missing or empty"};
    if (!has_module || module_name->empty()) *module_name = "default";
    return refusal;
  }

  // The target's addresses that the config lets a probe reach; empty when
  // its name does not resolve before the deadline (the probe then fails to
  // connect).
  static Refusal AllowedTarget(const Config& config, const Module& module,
                               const std::string& target_text, Clock::time_point deadline,
                               Target* target, std::vector<uint32_t>* addresses) {
    std::string why;
    if (!ParseTarget(target_text, kDevicePort, target, &why)) return {400, why};
    if (!PortAllowed(module, target->port))
      return {403, "target \"" + target_text + "\" has a port outside the module's ports"};
    const std::vector<uint32_t> resolved = ResolveHost(target->host, deadline);
    *addresses = AllowedAddresses(resolved, config.allowed_targets, config.allow_all_targets);
    if (!resolved.empty() && addresses->empty())
      return {403, "target \"" + target_text + "\" is outside allowed_targets"};
    return {200, ""};
  }

  Refusal Probe(mg_connection* conn, std::string* body) const {
    std::string target_text, module_name;
    Refusal refusal = ReadParams(conn, &target_text, &module_name);
    if (refusal.status != 200) return refusal;
    const ConfigSnapshot config = context_.config->Get();
    const auto module = config->modules.find(module_name);
    if (module == config->modules.end()) return {400, "unknown module \"" + module_name + "\""};
    const Clock::time_point deadline =
        Clock::now() +
        ProbeTimeLimit(CivetServer::getHeader(conn, kScrapeTimeoutHeader), module->second.timeout);
    Target target;
    std::vector<uint32_t> addresses;
    refusal = AllowedTarget(*config, module->second, target_text, deadline, &target, &addresses);
    if (refusal.status != 200) return refusal;
    const ProbeResult result = RunProbe(addresses, target.port, module->second, deadline);
    context_.metrics->CountProbe(module_name, result);
    LogProbe(target_text, module_name, result);
    *body = ProbeMetricsText(result);
    return refusal;
  }

  static void LogProbe(const std::string& target, const std::string& module,
                       const ProbeResult& result) {
    if (!LogEnabled(LogLevel::kDebug)) return;
    Log(LogLevel::kDebug, "probe done",
        {{"target", target},
         {"module", module},
         {"success", result.success ? "1" : "0"},
         {"failed_step", result.failed_step},
         {"duration_seconds", std::to_string(result.duration_seconds)}});
  }

  ServerContext context_;
};

class MetricsHandler : public CivetHandler {
 public:
  explicit MetricsHandler(const ServerContext& context) : context_(context) {}
  bool handleGet(CivetServer*, mg_connection* conn) override {
    InFlight in_flight(*context_.metrics);
    SendReply(conn, 200, kMetricsType, context_.metrics->Text());
    return true;
  }

 private:
  ServerContext context_;
};

class HealthyHandler : public CivetHandler {
 public:
  bool handleGet(CivetServer*, mg_connection* conn) override {
    SendReply(conn, 200, kTextType, "Healthy\n");
    return true;
  }
};

class ReloadHandler : public CivetHandler {
 public:
  explicit ReloadHandler(const ServerContext& context) : context_(context) {}
  bool handlePost(CivetServer*, mg_connection* conn) override {
    std::string error;
    if (context_.reload(&error))
      SendReply(conn, 200, kTextType, "config reloaded\n");
    else
      SendReply(conn, 500, kTextType, "config not reloaded, the old one stays: " + error + "\n");
    return true;
  }
  bool handleGet(CivetServer*, mg_connection* conn) override {
    SendReply(conn, 405, kTextType, "use POST to reload the config\n");
    return true;
  }

 private:
  ServerContext context_;
};

const char kLandingPage[] =
    "<!DOCTYPE html>\n"
    "<html><head><title>PEXU exporter</title></head>\n"
    "<body>\n"
    "<h1>PEXU exporter</h1>\n"
    "<form action=\"probe\" method=\"get\">\n"
    "<label>Target: <input type=\"text\" name=\"target\" placeholder=\"host[:port]\"></label>\n"
    "<label>Module: <input type=\"text\" name=\"module\" value=\"default\"></label>\n"
    "<input type=\"submit\" value=\"Probe\">\n"
    "</form>\n"
    "<p><a href=\"metrics\">Metrics</a> &middot; <a href=\"-/healthy\">Health</a></p>\n"
    "</body></html>\n";

// The landing page at "/"; every other path not handled is not found.
class RootHandler : public CivetHandler {
 public:
  bool handleGet(CivetServer*, mg_connection* conn) override {
    const mg_request_info* request = mg_get_request_info(conn);
    if (std::string(request->local_uri ? request->local_uri : "") != "/")
      SendReply(conn, 404, kTextType, "not found\n");
    else
      SendReply(conn, 200, kHtmlType, kLandingPage);
    return true;
  }
};

// civetweb's messages while the server starts, kept for the one line of a
// failed start; later ones go to the log.
std::mutex g_start_mutex;
bool g_starting = false;
std::string g_start_message;

int LogServerMessage(const mg_connection*, const char* message) {
  {
    std::lock_guard<std::mutex> lock(g_start_mutex);
    if (g_starting) {
      if (g_start_message.empty()) g_start_message = message;
      return 1;
    }
  }
  Log(LogLevel::kWarn, message);
  return 1;
}

// Builds the civetweb server; null with the first message civetweb gave.
std::unique_ptr<CivetServer> StartCivetServer(const std::vector<std::string>& options,
                                              const CivetCallbacks* callbacks,
                                              std::string* message) {
  {
    std::lock_guard<std::mutex> lock(g_start_mutex);
    g_starting = true;
    g_start_message.clear();
  }
  std::unique_ptr<CivetServer> server;
  try {
    server = std::make_unique<CivetServer>(options, callbacks);
  } catch (const CivetException& e) {
    *message = e.what();
  }
  std::lock_guard<std::mutex> lock(g_start_mutex);
  g_starting = false;
  if (!g_start_message.empty()) *message = g_start_message;
  return server;
}

// Opens and closes a connection to the port, to wake the listener.
void KnockOn(uint32_t address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(address);
  connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  close(fd);
}

// The IPv4 address at which this host reaches its own listener: the
// listen address's host, or loopback for every address.
uint32_t WakeAddress(const std::string& listen_address) {
  const size_t colon = listen_address.rfind(':');
  uint32_t address = 0;
  if (colon == std::string::npos || !ParseDottedQuad(listen_address.substr(0, colon), &address) ||
      address == 0)
    return INADDR_LOOPBACK;
  return address;
}

// ":PORT" listens on every address, as civetweb's bare "PORT" does.
std::string CivetListenAddress(const std::string& address) {
  return !address.empty() && address.front() == ':' ? address.substr(1) : address;
}

}  // namespace

std::chrono::milliseconds ProbeTimeLimit(const char* scrape_timeout_header,
                                         std::chrono::milliseconds module_timeout) {
  if (!scrape_timeout_header) return module_timeout;
  char* end = nullptr;
  const double seconds = std::strtod(scrape_timeout_header, &end);
  if (end == scrape_timeout_header || *end != '\0' || !std::isfinite(seconds) || seconds <= 0)
    return module_timeout;
  const double limit = std::max(seconds - kScrapeMarginSeconds, kMinProbeSeconds);
  const auto from_header = std::chrono::milliseconds(std::llround(std::min(limit, 1e9) * 1000));
  return std::min(from_header, module_timeout);
}

struct HttpServer::Impl {
  explicit Impl(const ServerContext& context) : probe(context), metrics(context), reload(context) {}
  ProbeHandler probe;
  MetricsHandler metrics;
  HealthyHandler healthy;
  ReloadHandler reload;
  RootHandler root;
  CivetCallbacks callbacks;
  uint32_t wake_address = INADDR_LOOPBACK;
  std::unique_ptr<CivetServer> server;  // last: stopped before the handlers go
};

HttpServer::~HttpServer() {
  if (!impl_ || !impl_->server) return;
  // civetweb's listener notices the stop only when its poll ends, up to a
  // second later, or when a connection comes: knock until it has stopped.
  std::atomic<bool> stopped{false};
  std::thread closer([&] {
    impl_->server->close();
    stopped = true;
  });
  const std::vector<int> ports = impl_->server->getListeningPorts();
  while (!stopped) {
    for (int port : ports) KnockOn(impl_->wake_address, port);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  closer.join();
}

std::unique_ptr<HttpServer> HttpServer::Start(const std::string& listen_address, int threads,
                                              ServerContext context, std::string* error) {
  std::unique_ptr<HttpServer> http(new HttpServer);
  http->impl_ = std::make_unique<Impl>(context);
  Impl& impl = *http->impl_;
  impl.callbacks.log_message = LogServerMessage;
  impl.wake_address = WakeAddress(listen_address);
  const std::vector<std::string> options = {
      "listening_ports",       CivetListenAddress(listen_address),
      "num_threads",           std::to_string(threads),
      // A kept-alive connection holds its worker thread while it waits for
      // the next request: long enough for a client's next request right
      // away, short enough that idle connections do not take every worker.
      "enable_keep_alive",     "yes",
      "keep_alive_timeout_ms", "1000",
      "request_timeout_ms",    "10000",
      // The head and the body of a reply go out in two writes: without
      // this the body waits for the client's delayed acknowledgement.
      "tcp_nodelay",           "1",
  };
  std::string message;
  impl.server = StartCivetServer(options, &impl.callbacks, &message);
  if (!impl.server) {
    *error = "cannot listen on " + listen_address + ": " + message;
    return nullptr;
  }
  impl.server->addHandler("/probe", impl.probe);
  impl.server->addHandler("/metrics", impl.metrics);
  impl.server->addHandler("/-/healthy", impl.healthy);
  impl.server->addHandler("/-/reload", impl.reload);
  impl.server->addHandler("/", impl.root);
  return http;
}

}  // namespace pexu::exporter
