/*
 * Serves one HTTP/1.1 client connection on a Boost.Asio socket. Its states run from idle through
 * head and body to handling and writing, then back to idle for keep-alive, or on to draining and
 * closed. Received bytes collect in buffer_ and go to a Beast parser. A finished request goes to
 * routes_.Handle, whose callback reaches Respond, and Respond writes the text made by FormatReply.
 * Each state sets deadline_, which the event loop enforces through ExpireIfDue once Watch has
 * registered the connection. Pending reads and writes hold a shared pointer, while the handler's
 * callback holds only a weak one.
 */
#include "exporter/http_connection.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <atomic>
#include <cstring>

namespace pexu::exporter {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// Counts HttpConnection objects constructed and not yet destroyed; OpenCount reads it.
std::atomic<int> g_open{0};

// While a request is handled, the client's further bytes are kept (a
// pipelined request) up to this, and reading then stops until the reply.
constexpr size_t kMostBufferedWhileBusy = kMaxHeadBytes + kMaxBodyBytes;

}  // namespace

// Content-Length is the body's byte count, so a body of "ok\n" gives "Content-Length: 3".
// extra_headers is copied verbatim, so each of its headers must already end in CRLF.
std::string FormatReply(const HttpReply& reply, bool keep_alive) {
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " ";
  const auto reason = http::obsolete_reason(http::int_to_status(unsigned(reply.status)));
  text.append(reason.data(), reason.size());
  text += "\r\nContent-Type: ";
  text += reply.content_type;
  text += "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
  text += reply.extra_headers;
  if (!keep_alive) text += "Connection: close\r\n";
  text += "Cache-Control: no-store\r\n\r\n";
  text += reply.body;
  return text;
}

int HttpConnection::OpenCount() { return g_open.load(); }

HttpConnection::HttpConnection(asio::ip::tcp::socket socket, EventLoop& loop, Routes& routes)
    : socket_(std::move(socket)), loop_(loop), routes_(routes) {
  ++g_open;
}

// Forget runs here as well as in Close, so a connection destroyed without Close also leaves the
// loop's watch list.
HttpConnection::~HttpConnection() {
  loop_.Forget(this);
  --g_open;
}

// Watch comes before the first read, so the idle limit applies even to a client that never sends a
// byte.
void HttpConnection::Start() {
  loop_.Watch(this);
  deadline_ = Clock::now() + kIdleTimeLimit;
  Read();
}

void HttpConnection::ExpireIfDue(Clock::time_point now) {
  // The handling state's deadline is Clock::time_point::max(), so a request being handled is never
  // expired here.
  if (state_ != State::kClosed && now >= deadline_) Close();
}

// One read at a time; while a request is handled, a read stays posted so
// that a client who goes away is noticed at once.
void HttpConnection::Read() {
  // Asio allows only one outstanding read on a socket; reading_ enforces that.
  if (reading_ || state_ == State::kClosed) return;
  // Once the buffer is this full, reading pauses; OnWritten resumes it through Parse or Read.
  if (buffer_.size() >= kMostBufferedWhileBusy) return;
  reading_ = true;
  socket_.async_read_some(asio::buffer(chunk_),
                          [self = shared_from_this()](const error_code& error, size_t size) {
                            self->OnRead(error, size);
                          });
}

void HttpConnection::OnRead(const error_code& error, size_t size) {
  reading_ = false;
  if (state_ == State::kClosed) return;
  if (error) return Close();  // the client has gone: its request's work stops
  // While draining, received bytes are discarded. In the handling and writing states they are
  // buffered below for after the reply.
  if (state_ == State::kDraining) return Read();
  const auto space = buffer_.prepare(size);
  std::memcpy(space.data(), chunk_.data(), size);
  buffer_.commit(size);
  if (state_ == State::kIdle || state_ == State::kHead || state_ == State::kBody) return Parse();
  Read();
}

// Feeds what has arrived to the parser, request by request.
void HttpConnection::Parse() {
  while (buffer_.size() > 0) {
    if (state_ == State::kIdle) {
      state_ = State::kHead;
      deadline_ = Clock::now() + kHeadTimeLimit;
      // A Beast parser takes one message, so each request gets a fresh one.
      parser_.emplace();
      parser_->header_limit(kMaxHeadBytes);
      parser_->body_limit(kMaxBodyBytes);
    }
    error_code error;
    const size_t used = parser_->put(buffer_.data(), error);
    buffer_.consume(used);
    // A partial message leaves everything consumed so far in the parser, and waits for more bytes.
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
    // No bytes were consumed and the message is not done, so looping again would spin.
    if (used == 0) break;
  }
  Read();
}

// Parameters come from the query string only: a GET that announces a body
// is refused rather than read.
bool HttpConnection::HeadAcceptable() {
  const auto& head = parser_->get();
  // A GET with "Content-Length: 0" does not count as announcing a body and is accepted.
  const bool announces_body =
      parser_->chunked() || (parser_->content_length() && *parser_->content_length() > 0);
  if (head.method() == http::verb::get && announces_body) {
    RefuseAndClose(400, "a GET request must not carry a body");
    return false;
  }
  return true;
}

void HttpConnection::Dispatch() {
  state_ = State::kHandling;
  deadline_ = Clock::time_point::max();  // the work's own deadline governs
  const auto& message = parser_->get();
  keep_alive_ = message.keep_alive();
  HttpRequest request;
  request.method = std::string(message.method_string());
  // These values are copied out before parser_.reset(), because the message lives inside the
  // parser.
  request.target = std::string(message.target());
  const auto timeout = message.find(kScrapeTimeoutHeader);
  if (timeout != message.end()) {
    request.has_scrape_timeout = true;
    request.scrape_timeout = std::string(timeout->value());
  }
  request.arrival = arrival_;
  parser_.reset();
  std::weak_ptr<HttpConnection> weak = shared_from_this();
  CancelFunction cancel =
      routes_.Handle(request, loop_.context(), [weak](HttpReply&& reply) {
        if (auto self = weak.lock()) self->Respond(std::move(reply));
      });
  // Handle may reply synchronously, and Respond then has already moved the state to writing, so
  // the cancel function is kept only while the work is still pending.
  if (state_ == State::kHandling) {
    cancel_ = std::move(cancel);
    Read();
  }
}

void HttpConnection::Respond(HttpReply&& reply) {
  // A reply arriving after Close, or a second reply, is ignored.
  if (state_ != State::kHandling) return;
  cancel_ = nullptr;
  state_ = State::kWriting;
  deadline_ = Clock::now() + kWriteTimeLimit;
  out_ = FormatReply(reply, keep_alive_);
  // out_ is a member, so the buffer outlives the asynchronous write.
  asio::async_write(socket_, asio::buffer(out_),
                    [self = shared_from_this()](const error_code& error, size_t) {
                      self->OnWritten(error);
                    });
}

void HttpConnection::RefuseAndClose(int status, const std::string& reason) {
  routes_.CountRefusal(status);
  keep_alive_ = false;
  // The handling state is set so that Respond accepts the refusal. Clearing buffer_ drops any
  // pipelined bytes, and keep_alive_ false sends the connection to Drain.
  state_ = State::kHandling;
  parser_.reset();
  buffer_.clear();
  Respond({status, "text/plain; charset=utf-8", reason + "\n", ""});
}

void HttpConnection::OnWritten(const error_code& error) {
  if (state_ == State::kClosed) return;
  if (error) return Close();
  // Swapping with an empty string releases the reply's memory, not just its contents.
  std::string().swap(out_);
  if (!keep_alive_) return Drain();
  state_ = State::kIdle;
  deadline_ = Clock::now() + kIdleTimeLimit;
  // Bytes of a pipelined request, kept while this one was handled, are parsed now.
  if (buffer_.size() > 0) return Parse();
  Read();
}

// Ends our side and reads what the client still sends until it closes, so
// that the reply is not lost to a reset.
void HttpConnection::Drain() {
  // Draining ends when a read fails, such as at the client's end of stream, or when
  // kDrainTimeLimit passes.
  state_ = State::kDraining;
  deadline_ = Clock::now() + kDrainTimeLimit;
  buffer_.clear();
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  Read();
}

void HttpConnection::Close() {
  if (state_ == State::kClosed) return;
  state_ = State::kClosed;
  loop_.Forget(this);
  if (cancel_) {
    // cancel_ is emptied before the call, so a Close reached from inside cancel finds nothing to
    // cancel again.
    CancelFunction cancel = std::move(cancel_);
    cancel_ = nullptr;
    cancel();
  }
  error_code ignored;
  // Closing the socket completes any pending read or write with an error, and those callbacks then
  // see the closed state and return.
  socket_.close(ignored);
}

}  // namespace pexu::exporter
