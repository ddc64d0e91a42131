#include "exporter/server/http_connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <atomic>
#include <cstring>
#include <type_traits>

namespace pexu::exporter {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

std::atomic<int> g_open{0};

// While a request is handled, the client's further bytes are kept (a
// pipelined request) up to this; past it they are read and dropped, so that
// a client that goes is still seen, and the connection closes after its
// reply.
constexpr size_t kMostBufferedWhileBusy = kMaxHeadBytes + kMaxBodyBytes;

constexpr char kTextType[] = "text/plain; charset=utf-8";

// Browsers take an answer for what its Content-Type says, never for what
// its bytes look like (a target's text in a page cannot become a script).
constexpr char kNoSniffName[] = "X-Content-Type-Options";
constexpr char kNoSniffLine[] = "X-Content-Type-Options: nosniff\r\n";

HttpReply Unauthorized() {
  return {401, kTextType, "Unauthorized\n", "WWW-Authenticate: Basic\r\n"};
}

// Whether header lines ("Name: value\r\n" each) hold one named `name`.
bool HasHeader(const std::string& lines, const std::string& name) {
  for (size_t at = 0; at < lines.size();) {
    if (lines.compare(at, name.size(), name) == 0 && lines.compare(at + name.size(), 1, ":") == 0)
      return true;
    const size_t end = lines.find("\r\n", at);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return false;
}

// The client has ended its sending side: a FIN in clear, and under TLS its
// close_notify or a FIN without one. Not a reset, which is an error.
bool EndOfClientData(const error_code& error) {
  return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

}  // namespace

std::string FormatReply(const HttpReply& reply, bool keep_alive,
                        const std::string& added_headers) {
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " ";
  const auto reason = http::obsolete_reason(http::int_to_status(unsigned(reply.status)));
  text.append(reason.data(), reason.size());
  text += "\r\nContent-Type: ";
  text += reply.content_type;
  text += "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
  text += reply.extra_headers;
  text += added_headers;
  if (!HasHeader(reply.extra_headers, kNoSniffName) && !HasHeader(added_headers, kNoSniffName))
    text += kNoSniffLine;
  if (!keep_alive) text += "Connection: close\r\n";
  text += "Cache-Control: no-store\r\n\r\n";
  text += reply.body;
  return text;
}

int OpenClientConnections() { return g_open.load(); }

template <class Stream>
HttpConnection<Stream>::HttpConnection(Stream stream, EventLoop& loop, ConnectionContext context,
                                       std::string client, std::shared_ptr<asio::ssl::context> tls)
    : tls_(std::move(tls)),
      stream_(std::move(stream)),
      loop_(loop),
      context_(context),
      client_(std::move(client)) {
  ++g_open;
}

template <class Stream>
HttpConnection<Stream>::~HttpConnection() {
  StopWaiting();
  loop_.Forget(this);
  --g_open;
}

// A TLS connection's handshake counts as the start of its first request:
// it must be done within the time of a request head.
template <class Stream>
void HttpConnection<Stream>::Start() {
  loop_.Watch(this);
  Wait(ConnectionWait::kRequest);
  if constexpr (std::is_same_v<Stream, asio::ip::tcp::socket>) {
    deadline_ = Clock::now() + kIdleTimeLimit;
    Read();
  } else {
    state_ = State::kHandshake;
    deadline_ = Clock::now() + kHeadTimeLimit;
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [self = this->shared_from_this()](const error_code& error) {
                              if (self->state_ != State::kHandshake) return;
                              if (error) return self->Close();  // plain HTTP, a wrong CA...
                              self->state_ = State::kIdle;
                              self->deadline_ = Clock::now() + kIdleTimeLimit;
                              self->Read();
                            });
  }
}

template <class Stream>
void HttpConnection<Stream>::ExpireIfDue(Clock::time_point now) {
  if (state_ != State::kClosed && now >= deadline_) Close();
}

// One read at a time, always posted until the connection closes or the
// client ends its sending side, so that a client who resets is noticed at
// once whatever it sent before.
template <class Stream>
void HttpConnection<Stream>::Read() {
  if (reading_ || client_done_ || state_ == State::kClosed) return;
  if (buffer_.size() >= kMostBufferedWhileBusy) OnReadAheadFull();
  if (state_ == State::kClosed) return;
  reading_ = true;
  stream_.async_read_some(asio::buffer(chunk_),
                          [self = this->shared_from_this()](const error_code& error, size_t size) {
                            self->OnRead(error, size);
                          });
}

// More is buffered than a request may hold. Mid-request (a chunk header
// that never ends) it is refused; behind a request being handled the
// pipelined rest is dropped and the connection closes after the reply.
template <class Stream>
void HttpConnection<Stream>::OnReadAheadFull() {
  if (state_ == State::kHead || state_ == State::kBody)
    return RefuseAndClose(400, "malformed request: a chunk header larger than 12 KiB");
  keep_alive_ = false;
  buffer_.clear();
}

template <class Stream>
void HttpConnection<Stream>::OnRead(const error_code& error, size_t size) {
  reading_ = false;
  if (state_ == State::kClosed) return;
  if (error) return OnReadEnded(error);
  if (state_ == State::kDraining) return Read();
  const auto space = buffer_.prepare(size);
  std::memcpy(space.data(), chunk_.data(), size);
  buffer_.commit(size);
  if (state_ == State::kIdle || state_ == State::kHead || state_ == State::kBody) return Parse();
  Read();
}

// A client that ends its sending side once its request is whole still gets
// the answer (and those of requests it sent before), then the connection
// closes. A reset, or an end before a whole request, closes it now and
// stops the work of its request.
template <class Stream>
void HttpConnection<Stream>::OnReadEnded(const error_code& error) {
  const bool answering = state_ == State::kHandling || state_ == State::kWriting;
  if (!answering || !EndOfClientData(error)) return Close();
  client_done_ = true;
}

// Feeds what has arrived to the parser, request by request.
template <class Stream>
void HttpConnection<Stream>::Parse() {
  while (buffer_.size() > 0) {
    if (state_ == State::kIdle) {
      state_ = State::kHead;
      deadline_ = Clock::now() + kHeadTimeLimit;
      parser_.emplace();
      parser_->header_limit(kMaxHeadBytes);
      parser_->body_limit(kMaxBodyBytes);
    }
    error_code error;
    const size_t used = parser_->put(buffer_.data(), error);
    buffer_.consume(used);
    if (error == http::error::need_more) break;
    if (error == http::error::header_limit)
      return RefuseAndClose(431, "the request head is larger than 8 KiB");
    if (error == http::error::body_limit)
      return RefuseAndClose(413, "the request body is larger than 4 KiB");
    if (error) return RefuseAndClose(400, "malformed request: " + error.message());
    if (state_ == State::kHead && parser_->is_header_done()) {
      arrival_ = Clock::now();
      if (!HeadAcceptable()) return;
      state_ = State::kBody;
    }
    if (parser_->is_done()) return Dispatch();
    if (used == 0) break;
  }
  if (client_done_) return Close();  // nothing more can come
  // Part of a request has come: until its rest does, the connection is
  // among the first the budget closes, even if it was kept alive.
  if (state_ == State::kHead || state_ == State::kBody) Wait(ConnectionWait::kRequest);
  Read();
}

// Parameters come from the query string only: a GET that announces a body
// is refused rather than read.
template <class Stream>
bool HttpConnection<Stream>::HeadAcceptable() {
  const auto& head = parser_->get();
  const bool announces_body =
      parser_->chunked() || (parser_->content_length() && *parser_->content_length() > 0);
  if (head.method() == http::verb::get && announces_body) {
    RefuseAndClose(400, "a GET request must not carry a body");
    return false;
  }
  return true;
}

template <class Stream>
void HttpConnection<Stream>::Dispatch() {
  StopWaiting();
  state_ = State::kHandling;
  handling_owner_ = this->shared_from_this();
  deadline_ = Clock::now() + kHandleTimeLimit;  // the work's own deadline comes first
  const auto& message = parser_->get();
  keep_alive_ = message.keep_alive();
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const auto timeout = message.find(kScrapeTimeoutHeader);
  if (timeout != message.end()) {
    request.has_scrape_timeout = true;
    request.scrape_timeout = std::string(timeout->value());
  }
  request.arrival = arrival_;
  const std::string authorization(message[http::field::authorization]);
  parser_.reset();
  Read();  // watches for a reset
  Authorize(std::move(request), authorization);
}

// Every path is behind the login when the web config names users. A login
// remembered needs no bcrypt; another is checked off the loop.
template <class Stream>
void HttpConnection<Stream>::Authorize(HttpRequest request, const std::string& authorization) {
  const WebAccessSnapshot access = context_.access->Get();
  added_headers_ = access->header_lines;
  // The TLS terms this connection began under are no longer those of the
  // web config (a reload): it closes after this reply, and the client's
  // next connection gets the new terms.
  if (access->tls != tls_) keep_alive_ = false;
  if (!access->auth || access->auth->Remembers(authorization)) return Handle(request);
  if (authorization.empty()) {
    context_.routes->CountRefusal(401);
    return Respond(Unauthorized());
  }
  std::weak_ptr<HttpConnection> weak = this->shared_from_this();
  const bool queued = context_.routes->CheckLogin(
      access->auth, authorization, client_, loop_.context(),
      [weak, request = std::move(request)](LoginVerdict verdict) {
        auto self = weak.lock();
        if (!self || self->state_ != State::kHandling) return;
        if (verdict == LoginVerdict::kAllowed) return self->Handle(request);
        if (verdict == LoginVerdict::kBusy) return self->RefuseLoginForNow();
        self->context_.routes->CountRefusal(401);
        self->Respond(Unauthorized());
      });
  if (!queued) RefuseLoginForNow();
}

// The login queue has no room for this client's: it is told to come back.
template <class Stream>
void HttpConnection<Stream>::RefuseLoginForNow() {
  context_.routes->CountRefusal(503);
  Respond({503, kTextType, "too many logins being checked; try again later\n", kRetryAfterHeader});
}

template <class Stream>
void HttpConnection<Stream>::Handle(const HttpRequest& request) {
  std::weak_ptr<HttpConnection> weak = this->shared_from_this();
  CancelFunction cancel =
      context_.routes->Handle(request, loop_.context(), [weak](HttpReply&& reply) {
        if (auto self = weak.lock()) self->Respond(std::move(reply));
      });
  if (state_ == State::kHandling) cancel_ = std::move(cancel);
}

template <class Stream>
void HttpConnection<Stream>::Respond(HttpReply&& reply) {
  if (state_ != State::kHandling) return;
  cancel_ = nullptr;
  const std::shared_ptr<HttpConnection> owner = std::move(handling_owner_);  // the write's now
  state_ = State::kWriting;
  deadline_ = Clock::now() + kWriteTimeLimit;
  out_ = FormatReply(reply, keep_alive_, added_headers_);
  asio::async_write(stream_, asio::buffer(out_),
                    [self = this->shared_from_this()](const error_code& error, size_t) {
                      self->OnWritten(error);
                    });
}

template <class Stream>
void HttpConnection<Stream>::RefuseAndClose(int status, const std::string& reason) {
  context_.routes->CountRefusal(status);
  StopWaiting();
  keep_alive_ = false;
  state_ = State::kHandling;
  handling_owner_ = this->shared_from_this();
  parser_.reset();
  buffer_.clear();
  added_headers_ = context_.access->Get()->header_lines;
  Respond({status, kTextType, reason + "\n", ""});
}

template <class Stream>
void HttpConnection<Stream>::OnWritten(const error_code& error) {
  if (state_ == State::kClosed) return;
  if (error) return Close();
  std::string().swap(out_);
  if (!keep_alive_) return Drain();
  state_ = State::kIdle;
  deadline_ = Clock::now() + kIdleTimeLimit;
  if (buffer_.size() > 0) return Parse();
  if (client_done_) return Close();
  Wait(ConnectionWait::kNextRequest);
  Read();
}

// Ends our side and reads what the client still sends until it closes, so
// that the reply is not lost to a reset.
template <class Stream>
void HttpConnection<Stream>::Drain() {
  if (client_done_) return Close();  // it has ended its side already
  Wait(ConnectionWait::kRequest);
  state_ = State::kDraining;
  deadline_ = Clock::now() + kDrainTimeLimit;
  buffer_.clear();
  error_code ignored;
  boost::beast::get_lowest_layer(stream_).shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  Read();
}

template <class Stream>
void HttpConnection<Stream>::Close() {
  if (state_ == State::kClosed) return;
  const std::shared_ptr<HttpConnection> owner = std::move(handling_owner_);  // ends after this
  state_ = State::kClosed;
  StopWaiting();
  loop_.Forget(this);
  if (cancel_) {
    CancelFunction cancel = std::move(cancel_);
    cancel_ = nullptr;
    cancel();
  }
  error_code ignored;
  boost::beast::get_lowest_layer(stream_).close(ignored);
}

// The budget's close reaches the connection only while it still waits as
// it did when it registered: not once its request has come whole.
template <class Stream>
void HttpConnection<Stream>::Wait(ConnectionWait wait) {
  if (!context_.waiting || (wait_token_ != 0 && wait_ == wait)) return;
  StopWaiting();
  std::weak_ptr<HttpConnection> weak = this->shared_from_this();
  wait_ = wait;
  const uint64_t registration = ++registrations_;
  wait_token_ = context_.waiting->Add(client_, wait, [weak, loop = &loop_.context(), registration] {
    asio::post(*loop, [weak, registration] {
      auto self = weak.lock();
      if (self && self->wait_token_ != 0 && self->registrations_ == registration) self->Close();
    });
  });
}

template <class Stream>
void HttpConnection<Stream>::StopWaiting() {
  if (wait_token_ == 0) return;
  context_.waiting->Remove(wait_token_);
  wait_token_ = 0;
}

template class HttpConnection<asio::ip::tcp::socket>;
template class HttpConnection<asio::ssl::stream<asio::ip::tcp::socket>>;

}  // namespace pexu::exporter
