#include "sim/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "link/device_key.h"

namespace pexu::sim::test_client {

TestClient::~TestClient() { Close(); }

bool TestClient::Connect(const std::string& address, uint16_t port) {
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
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
  if (::poll(&wait, 1, timeout_ms) <= 0) return {};
  std::vector<uint8_t> bytes(size);
  ssize_t got = ::recv(fd_, bytes.data(), size, 0);
  bytes.resize(got > 0 ? size_t(got) : 0);
  return bytes;
}

std::vector<uint8_t> TestClient::Receive(size_t size, int timeout_ms) {
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) {
    std::vector<uint8_t> piece = ReceiveOnce(size - bytes.size(), timeout_ms);
    if (piece.empty()) break;
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  return bytes;
}

bool TestClient::PeerClosed(int timeout_ms) {
  pollfd wait = {fd_, POLLIN, 0};
  if (::poll(&wait, 1, timeout_ms) <= 0) return false;
  uint8_t byte;
  return ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
}

bool TestClient::ExchangeKey(const std::string& key_text) {
  if (!Send(MakeRequest(kKeyRequest, kKeyRequestSize))) return false;
  std::vector<uint8_t> reply = Receive(kKeyReplySize);
  if (reply.size() != kKeyReplySize || Field(reply, field::kCommand) != kKeyRequest)
    return false;
  uint8_t* key_bytes = reply.data() + field::key_reply::kLinkKey;
  DecipherBlocks(key_bytes, 16, DeviceKeyFromText(key_text));
  link_key_ = XteaKeyFromBytes(key_bytes);
  return true;
}

std::optional<std::vector<uint8_t>> TestClient::Transact(std::vector<uint8_t> request,
                                                         size_t reply_size,
                                                         int timeout_ms) {
  if (link_key_) EncipherBlocks(request.data(), request.size(), *link_key_);
  if (!Send(request)) return std::nullopt;
  std::vector<uint8_t> reply = Receive(reply_size, timeout_ms);
  if (reply.size() != reply_size) return std::nullopt;
  if (link_key_) DecipherBlocks(reply.data(), reply.size(), *link_key_);
  return reply;
}

std::optional<std::vector<uint8_t>> TestClient::Transact(CommandCode code,
                                                         int timeout_ms) {
  return Transact(MakeRequest(code, kBareRequestSize), ReplySizeOf(code), timeout_ms);
}

std::vector<uint8_t> MakeRequest(CommandCode code, size_t size) {
  std::vector<uint8_t> request(size);
  WriteField(request.data(), field::kCommand, code);
  return request;
}

uint64_t Field(const std::vector<uint8_t>& message, size_t offset) {
  return ReadField(message.data(), offset);
}

}  // namespace pexu::sim::test_client
