/*
 * Drives the simulator from its tests with plain blocking sockets. TestClient connects and runs
 * the key exchange, which stores the link key; afterwards Transact enciphers each request and
 * deciphers each reply under it. FloodingClient uses a TestClient to stream one enciphered
 * get_version request from a sender thread, optionally draining replies on a reader thread, with
 * atomic counters the test reads meanwhile. The free helpers wait on conditions, name per-test
 * files, and build or read message fields.
 */
#include "sim/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>

#include "link/device_key.h"

namespace pexu::sim::test_client {

TestClient::~TestClient() { Close(); }

bool TestClient::Connect(const std::string& address, uint16_t port, int receive_buffer) {
  // Closing first releases any earlier descriptor and its link key, so a reconnect never keeps an
  // old key.
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Forced past the system's ceiling where allowed (as root), else as large as it lets.
  if (receive_buffer > 0 &&
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer, sizeof receive_buffer) != 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  // An address that is not dotted IPv4 returns false before any connect; the descriptor stays open
  // until Close.
  if (fd_ < 0 || ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return false;
  return ::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
}

void TestClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  link_key_.reset();
}

bool TestClient::Send(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += size_t(sent);
  }
  return true;
}

std::vector<uint8_t> TestClient::ReceiveOnce(size_t size, int timeout_ms) {
  pollfd wait = {fd_, POLLIN, 0};
  // A timeout and a poll error both give an empty result, which Receive takes as the end.
  if (::poll(&wait, 1, timeout_ms) <= 0) return {};
  std::vector<uint8_t> bytes(size);
  ssize_t got = ::recv(fd_, bytes.data(), size, 0);
  // A closed peer (recv returning 0) or an error also leaves the buffer empty.
  bytes.resize(got > 0 ? size_t(got) : 0);
  return bytes;
}

std::vector<uint8_t> TestClient::Receive(size_t size, int timeout_ms) {
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) {
    std::vector<uint8_t> piece = ReceiveOnce(size - bytes.size(), timeout_ms);
    // timeout_ms applies to each piece, so bytes trickling in can stretch the whole call well past
    // it.
    if (piece.empty()) break;
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  return bytes;
}

bool TestClient::PeerClosed(int timeout_ms) {
  pollfd wait = {fd_, POLLIN, 0};
  if (::poll(&wait, 1, timeout_ms) <= 0) return false;
  uint8_t byte;
  // MSG_PEEK leaves any pending byte unread; only an orderly close counts, so pending data gives
  // false.
  return ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
}

bool TestClient::ExchangeKey(const std::string& key_text) {
  // Send adds no cipher, so the key request goes out plain even when a key is already held.
  if (!Send(MakeRequest(kKeyRequest, kKeyRequestSize))) return false;
  std::vector<uint8_t> reply = Receive(kKeyReplySize);
  if (reply.size() != kKeyReplySize || Field(reply, field::kCommand) != kKeyRequest)
    return false;
  uint8_t* key_bytes = reply.data() + field::key_reply::kLinkKey;
  // Only the 16 key bytes are deciphered, in place, under the device key made from the key text;
  // the link key is then built from those bytes.
  DecipherBlocks(key_bytes, 16, DeviceKeyFromText(key_text));
  link_key_ = XteaKeyFromBytes(key_bytes);
  return true;
}

std::optional<std::vector<uint8_t>> TestClient::Transact(std::vector<uint8_t> request,
                                                         size_t reply_size,
                                                         int timeout_ms) {
  // request is a copy, so enciphering in place leaves the caller's vector as it was.
  if (link_key_) EncipherBlocks(request.data(), request.size(), *link_key_);
  if (!Send(request)) return std::nullopt;
  std::vector<uint8_t> reply = Receive(reply_size, timeout_ms);
  // A short reply is returned as nothing and is never deciphered.
  if (reply.size() != reply_size) return std::nullopt;
  if (link_key_) DecipherBlocks(reply.data(), reply.size(), *link_key_);
  return reply;
}

std::optional<std::vector<uint8_t>> TestClient::Transact(CommandCode code,
                                                         int timeout_ms) {
  return Transact(MakeRequest(code, kBareRequestSize), ReplySizeOf(code), timeout_ms);
}

FloodingClient::FloodingClient(const std::string& address, bool reads_replies) {
  // A client that never reads gets a receive buffer so large that the device
  // can answer it for a long time before its sending blocks.
  const int receive_buffer = reads_replies ? 0 : 256 << 20;
  ok_ = client_.Connect(address, kDevicePort, receive_buffer) &&
        client_.ExchangeKey(DefaultKeyText());
  if (!ok_) return;
  constexpr size_t kRequests = 8192;
  std::vector<uint8_t> burst;
  std::vector<uint8_t> request = MakeRequest(kGetVersion, kBareRequestSize);
  // ok_ is true only when ExchangeKey succeeded, which sets the key dereferenced here.
  EncipherBlocks(request.data(), request.size(), *client_.link_key());
  for (size_t i = 0; i < kRequests; ++i) burst.insert(burst.end(), request.begin(), request.end());
  sender_ = std::thread(&FloodingClient::Send, this, std::move(burst));
  if (reads_replies) reader_ = std::thread(&FloodingClient::Read, this);
}

FloodingClient::~FloodingClient() {
  stop_ = true;
  // stop_ is set first so a thread woken by the shutdown leaves its loop. The shutdown is skipped
  // when Connect or the key exchange failed, since no thread was then started.
  if (ok_) ::shutdown(client_.fd(), SHUT_RDWR);  // wakes a blocked send or read
  if (sender_.joinable()) sender_.join();
  if (reader_.joinable()) reader_.join();
}

void FloodingClient::Send(std::vector<uint8_t> burst) {
  // The burst repeats one request: going on from where a short send
  // stopped keeps the stream whole.
  size_t at = 0;
  while (!stop_) {
    const ssize_t n = ::send(client_.fd(), burst.data() + at, burst.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent_ += size_t(n);
    // send never goes past the end, so at wraps only when a pass completes: with at 3 bytes short
    // of the end and n = 3, at becomes 0.
    at = (at + size_t(n)) % burst.size();
  }
}

void FloodingClient::Read() {
  std::vector<uint8_t> scrap(1 << 16);
  while (!stop_) {
    const ssize_t n = ::recv(client_.fd(), scrap.data(), scrap.size(), 0);
    if (n <= 0) return;
    read_ += size_t(n);
  }
}

bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    // done is tested before the deadline, so a condition already true returns at once, and the
    // last test may fall just after 5 s.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string TestFile(const std::string& name) {
  // The suite name, test name and process id keep the name distinct per test and per concurrent
  // test process.
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return testing::TempDir() + info->test_suite_name() + "." + info->name() + "." +
         std::to_string(::getpid()) + "." + name;
}

std::string Contents(const std::string& path) {
  std::ifstream file(path);
  // A missing file leaves the stream failed, and the iterator range then yields an empty string.
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> MakeRequest(CommandCode code, size_t size) {
  // Every byte but the command field is zero.
  std::vector<uint8_t> request(size);
  WriteField(request.data(), field::kCommand, code);
  return request;
}

uint64_t Field(const std::vector<uint8_t>& message, size_t offset) {
  return ReadField(message.data(), offset);
}

}  // namespace pexu::sim::test_client
