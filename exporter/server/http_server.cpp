#include "exporter/server/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cerrno>

#include "exporter/server/http_connection.h"
#include "exporter/log/log.h"

namespace pexu::exporter {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// After an accept failed for want of descriptors or memory, the listener
// waits this long before it tries again, rather than spin.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
// Such failures are logged at most this often.
constexpr std::chrono::seconds kAcceptLogPeriod{10};

bool OutOfResources(const error_code& error) {
  const int e = error.value();
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

// The endpoint of HOST:PORT, :PORT (every address, IPv6 and IPv4) or
// [IPv6]:PORT; a host name is looked up once, here at start.
bool ListenEndpoint(const std::string& text, tcp::endpoint* endpoint, std::string* error) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) {
    *error = "listen address \"" + text + "\" is not HOST:PORT";
    return false;
  }
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "::";
  asio::io_context context;
  tcp::resolver resolver(context);
  error_code code;
  const auto found =
      resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, code);
  if (code || found.empty()) {
    *error = "listen address \"" + text + "\": " + (code ? code.message() : "no address");
    return false;
  }
  *endpoint = found.begin()->endpoint();
  return true;
}

}  // namespace

struct HttpServer::Impl {
  Impl(int threads, ServerContext context)
      : loops(std::make_unique<EventLoops>(threads)),
        metrics(context.metrics),
        access(context.access),
        max_connections(context.max_connections),
        routes(std::move(context)) {}
  ~Impl() {
    routes.Stop();
    loops->Stop();
    retry.reset();
    acceptor.reset();
    loops.reset();  // ends every connection and probe, while the routes still stand
  }

  // Every address is IPv6's any address taking IPv4 too; IPv4's alone on a
  // host without IPv6.
  bool Listen(const tcp::endpoint& endpoint, std::string* error) {
    acceptor = std::make_unique<tcp::acceptor>(loops->First().context());
    retry = std::make_unique<asio::steady_timer>(loops->First().context());
    error_code code;
    acceptor->open(endpoint.protocol(), code);
    const bool every_address = endpoint.address().is_v6() && endpoint.address().is_unspecified();
    if (code && every_address) {
      code.clear();
      return Listen(tcp::endpoint(tcp::v4(), endpoint.port()), error);
    }
    if (!code && every_address) acceptor->set_option(asio::ip::v6_only(false), code);
    if (!code) acceptor->set_option(tcp::acceptor::reuse_address(true), code);
    if (!code) acceptor->bind(endpoint, code);
    if (!code) acceptor->listen(asio::socket_base::max_listen_connections, code);
    if (code) *error = code.message();
    return !code;
  }

  // Accepts the next client onto the next loop.
  void Accept() {
    EventLoop* loop = &loops->Next();
    acceptor->async_accept(loop->context(), [this, loop](const error_code& error,
                                                         tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (error) return AcceptFailed(error);
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      asio::post(loop->context(), [this, loop, socket = std::move(socket)]() mutable {
        StartConnection(std::move(socket), *loop);
      });
      Accept();
    });
  }

  // A new client is served in clear or under TLS, as the web config says
  // now; a reload changes what new connections get.
  void StartConnection(tcp::socket socket, EventLoop& loop) {
    error_code code;
    const tcp::endpoint peer = socket.remote_endpoint(code);
    if (code) return;  // gone already
    if (!WithinBudget()) return;  // the socket closes
    const ConnectionContext context{&routes, access, &waiting};
    std::string client = ClientOf(peer.address());
    std::shared_ptr<asio::ssl::context> tls = access->Get()->tls;
    if (!tls) {
      return std::make_shared<PlainConnection>(std::move(socket), loop, context, std::move(client))
          ->Start();
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    std::make_shared<TlsConnection>(std::move(stream), loop, context, std::move(client),
                                    std::move(tls))
        ->Start();
  }

  // Whether a new client fits the budget of connections: past it, a
  // waiting one is closed for it (connection_budget.h says which); with
  // none waiting, the new one is.
  bool WithinBudget() {
    if (max_connections <= 0 || OpenClientConnections() < max_connections) return true;
    if (waiting.CloseOne()) {
      metrics->CountIdleConnectionClosed();
      return true;
    }
    metrics->CountAcceptFailure();
    return false;
  }

  // Out of descriptors: nothing spins; accepting resumes a little later,
  // when some may have been freed.
  void AcceptFailed(const error_code& error) {
    if (!OutOfResources(error)) return Accept();
    const Clock::time_point now = Clock::now();
    if (now >= next_accept_log) {
      next_accept_log = now + kAcceptLogPeriod;
      Log(LogLevel::kWarn, "cannot accept a connection", {{"err", error.message()}});
    }
    metrics->CountAcceptFailure();
    retry->expires_after(kAcceptRetryDelay);
    retry->async_wait([this](const error_code& e) {
      if (!e) Accept();
    });
  }

  std::unique_ptr<EventLoops> loops;
  ExporterMetrics* metrics;
  WebAccessHolder* access;
  const int max_connections;
  WaitingConnections waiting;
  Routes routes;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> retry;
  Clock::time_point next_accept_log;
};

HttpServer::~HttpServer() = default;

std::unique_ptr<HttpServer> HttpServer::Start(const std::string& listen_address, int threads,
                                              ServerContext context, std::string* error) {
  tcp::endpoint endpoint;
  if (!ListenEndpoint(listen_address, &endpoint, error)) return nullptr;
  std::unique_ptr<HttpServer> server(new HttpServer);
  server->impl_ = std::make_unique<Impl>(threads, std::move(context));
  std::string reason;
  if (!server->impl_->Listen(endpoint, &reason)) {
    *error = "cannot listen on " + listen_address + ": " + reason;
    return nullptr;
  }
  Impl* impl = server->impl_.get();
  asio::post(impl->loops->First().context(), [impl] { impl->Accept(); });
  impl->loops->Start();
  return server;
}

}  // namespace pexu::exporter
