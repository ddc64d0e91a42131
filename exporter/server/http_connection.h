#ifndef PEXU_EXPORTER_SERVER_HTTP_CONNECTION_H_
#define PEXU_EXPORTER_SERVER_HTTP_CONNECTION_H_

// One client's HTTP connection on one event loop: requests parsed as they
// arrive (Boost.Beast's parser), each handed to the routes and its reply
// written, within bounds a slow or hostile client cannot stretch.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "exporter/loops/event_loops.h"
#include "exporter/server/connection_budget.h"
#include "exporter/server/routes.h"
#include "exporter/server/web_access.h"

namespace pexu::exporter {

/// The most a request head may hold; past it 431.
constexpr size_t kMaxHeadBytes = 8192;
/// The most a request body may hold (only POST carries one); past it 413.
constexpr size_t kMaxBodyBytes = 4096;
/// A request's head must arrive within this from its first byte.
constexpr std::chrono::seconds kHeadTimeLimit{10};
/// A kept-alive connection with no request is closed after this: longer
/// than the usual scrape interval, so that Prometheus reuses connections.
constexpr std::chrono::seconds kIdleTimeLimit{120};
/// A request is answered within this of its dispatch, or its connection
/// closes: beyond the longest probe a module allows, so that only work that
/// lost its answer meets it.
constexpr std::chrono::minutes kHandleTimeLimit{11};
/// A reply must be taken by the client within this.
constexpr std::chrono::seconds kWriteTimeLimit{10};
/// After a refusal that closes the connection, what the client still sends
/// is read and dropped for at most this, so that the refusal is not lost.
constexpr std::chrono::seconds kDrainTimeLimit{2};

/// The reply as it goes on the wire: status line, headers (the reply's, then
/// `added_headers`, whole lines, then "X-Content-Type-Options: nosniff"
/// unless they set it) and body.
std::string FormatReply(const HttpReply& reply, bool keep_alive,
                        const std::string& added_headers = "");

/// Client connections open now, in the whole process.
int OpenClientConnections();

/// What every connection uses: the endpoints and who may reach them.
struct ConnectionContext {
  Routes* routes;
  WebAccessHolder* access;
  WaitingConnections* waiting = nullptr;  // where a waiting connection is found to make room
};

/// One connection, in clear (a TCP socket) or under TLS (an SSL stream on
/// one); keeps itself alive while it has work or a read waiting.
template <class Stream>
class HttpConnection : public Expiring, public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  /// `client` is the peer as ClientOf tells it; `tls` is the context of a
  /// TLS stream, kept while the stream lives.
  HttpConnection(Stream stream, EventLoop& loop, ConnectionContext context, std::string client,
                 std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
  ~HttpConnection() override;
  /// Begins the TLS handshake, if any, then reading requests.
  void Start();
  void ExpireIfDue(Clock::time_point now) override;

 private:
  enum class State { kHandshake, kIdle, kHead, kBody, kHandling, kWriting, kDraining, kClosed };
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  void Read();
  void OnReadAheadFull();
  void OnRead(const boost::system::error_code& error, size_t size);
  void OnReadEnded(const boost::system::error_code& error);
  void Parse();
  bool HeadAcceptable();
  void Dispatch();
  void Authorize(HttpRequest request, const std::string& authorization);
  void RefuseLoginForNow();
  void Handle(const HttpRequest& request);
  void Respond(HttpReply&& reply);
  void RefuseAndClose(int status, const std::string& reason);
  void OnWritten(const boost::system::error_code& error);
  void Drain();
  void Close();
  // Registered while it waits (for a request or its rest, or for the next
  // one), so that the budget can close it to make room.
  void Wait(ConnectionWait wait);
  void StopWaiting();

  std::shared_ptr<boost::asio::ssl::context> tls_;  // before the stream that uses it
  Stream stream_;
  EventLoop& loop_;
  ConnectionContext context_;
  const std::string client_;
  State state_ = State::kIdle;
  Clock::time_point deadline_;
  Clock::time_point arrival_;
  std::array<char, 1024> chunk_;      // what one read brings
  boost::beast::flat_buffer buffer_;  // bytes not yet parsed
  std::optional<Parser> parser_;
  bool reading_ = false;
  bool client_done_ = false;  // the client has ended its sending side
  bool keep_alive_ = true;
  // The connection itself while it handles a request, so that no read or
  // its absence decides when it ends: it ends by Close() or its reply.
  std::shared_ptr<HttpConnection> handling_owner_;
  CancelFunction cancel_;
  uint64_t wait_token_ = 0;  // 0: not registered as waiting
  ConnectionWait wait_ = ConnectionWait::kRequest;
  uint64_t registrations_ = 0;  // how many times it has begun to wait
  std::string added_headers_;  // the web config's, for the reply under way
  std::string out_;
};

using PlainConnection = HttpConnection<boost::asio::ip::tcp::socket>;
using TlsConnection = HttpConnection<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_HTTP_CONNECTION_H_
