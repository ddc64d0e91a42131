#include "sim/simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "sim/device_model.h"
#include "sim/random_bytes.h"
#include "sim/request_log.h"
#include "sim/request_reader.h"
#include "sim/socket_io.h"

namespace pexu::sim {

/// The server: its sockets, its thread, the device and what it recorded.
class Simulator::Impl {
 public:
  explicit Impl(SimOptions options)
      : options_(std::move(options)),
        model_(options_.objects_per_second, DeviceModel::Clock::now()) {}
  ~Impl() { Stop(); }

  bool Start(std::string* error);
  void Stop();
  uint16_t Port() const { return port_; }

  std::vector<RecordedRequest> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<uint8_t> RawReceived(size_t connection) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < raw_.size() ? raw_[connection] : std::vector<uint8_t>();
  }
  size_t ConnectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }
  DeviceState State() {
    std::lock_guard<std::mutex> lock(mutex_);
    return model_.Snapshot(DeviceModel::Clock::now());
  }
  std::vector<LinkKey> LinkKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return link_keys_;
  }

 private:
  // Accepts and serves connections one after another until stopped.
  void Serve();
  // Runs the key exchange and then the requests of one connection.
  void ServeConnection(int fd, size_t index);
  // Answers the key request; false when the connection is to end.
  bool ExchangeKey(Connection& connection, size_t index, LinkKey* link_key);
  // The reply to one request, faults applied, enciphered unless plain.
  std::vector<uint8_t> BuildReply(const std::vector<uint8_t>& request,
                                  const LinkKey* link_key, const std::string& what);
  // Sends bytes in one write, or in pieces when told to split.
  IoStatus Send(Connection& connection, const std::vector<uint8_t>& bytes);
  // Writes one line to stderr in verbose mode. Never given key material.
  void Log(const std::string& line) const;
  // Closes every descriptor the simulator owns.
  void CloseAll();

  const SimOptions options_;
  DeviceKey device_key_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // self-pipe: written once by Stop
  uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;  // guards everything below
  DeviceModel model_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::vector<uint8_t>> raw_;  // one per accepted connection
  std::vector<LinkKey> link_keys_;
  size_t connections_ = 0;
};

void Simulator::Impl::Log(const std::string& line) const {
  if (options_.verbose) std::fprintf(stderr, "pexu-sim: %s\n", line.c_str());
}

void Simulator::Impl::CloseAll() {
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool Simulator::Impl::Start(std::string* error) {
  if (thread_.joinable()) {
    if (error) *error = "the simulator is already running";
    return false;
  }
  auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    CloseAll();
    return false;
  };
  if (!options_.plain && !HasKeyForm(options_.key_text))
    return fail("the key text must be four groups of four bytes joined by dashes");
  in_addr address{};
  if (::inet_pton(AF_INET, options_.listen.c_str(), &address) != 1)
    return fail("not an IPv4 address: " + options_.listen);
  if ((ntohl(address.s_addr) >> 24) != 127)
    return fail("only loopback addresses (127.0.0.0/8) are served: " + options_.listen);
  device_key_ = DeviceKeyFromText(options_.key_text);

  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
    return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return fail(std::string("cannot make a socket: ") + std::strerror(errno));
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(options_.port);
  local.sin_addr = address;
  const std::string where = options_.listen + ":" + std::to_string(options_.port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return fail("cannot bind " + where + ": " + std::strerror(errno));
  if (::listen(listen_fd_, 16) != 0)
    return fail("cannot listen on " + where + ": " + std::strerror(errno));
  socklen_t length = sizeof local;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&local), &length);
  port_ = ntohs(local.sin_port);
  thread_ = std::thread(&Impl::Serve, this);
  return true;
}

void Simulator::Impl::Stop() {
  if (wake_[1] >= 0) {
    const char byte = 's';
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (thread_.joinable()) thread_.join();
  CloseAll();
}

void Simulator::Impl::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: wait a little instead of spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pollfd wake = {wake_[0], POLLIN, 0};
        ::poll(&wake, 1, 100);
      }
      continue;  // otherwise the peer gave up before we took it
    }
    size_t index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = connections_++;
      if (options_.record) raw_.emplace_back();
    }
    if (options_.faults.close_on_accept) {
      Log("connection " + std::to_string(index) + " accepted and closed at once");
      ::close(fd);
      continue;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ServeConnection(fd, index);
    if (WakeRequested(wake_[0])) return;
  }
}

void Simulator::Impl::ServeConnection(int fd, size_t index) {
  const std::string name = "connection " + std::to_string(index);
  Connection connection(fd, wake_[0], [this, index](const uint8_t* data, size_t size) {
    if (!options_.record) return;
    std::lock_guard<std::mutex> lock(mutex_);
    raw_[index].insert(raw_[index].end(), data, data + size);
  });
  Log(name + " accepted");
  LinkKey link_key;
  const LinkKey* cipher = nullptr;
  if (!options_.plain) {
    if (!ExchangeKey(connection, index, &link_key)) {
      Log(name + " ended");
      return;
    }
    cipher = &link_key;
  }
  const Faults& faults = options_.faults;
  for (int number = 1;; ++number) {
    std::vector<uint8_t> request;
    if (ReadRequest(connection, cipher, &request) != IoStatus::kOk) break;
    if (options_.record) {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({index, ReadField(request.data(), field::kCommand), request});
    }
    const std::string what = name + " request " + std::to_string(number) + ": ";
    Log(what + DescribeRequest(request));
    if (faults.silent_after_request > 0 && number >= faults.silent_after_request) {
      Log(what + "left unanswered");
      continue;
    }
    std::vector<uint8_t> reply = BuildReply(request, cipher, what);
    if (number == faults.surplus_after_request)
      reply.insert(reply.end(), faults.surplus.begin(), faults.surplus.end());
    if (Send(connection, reply) != IoStatus::kOk) break;
  }
  Log(name + " ended");
}

bool Simulator::Impl::ExchangeKey(Connection& connection, size_t index,
                                  LinkKey* link_key) {
  const std::string name = "connection " + std::to_string(index);
  const Faults& faults = options_.faults;
  uint8_t request[kKeyRequestSize];
  if (connection.Read(request, sizeof request) != IoStatus::kOk) return false;
  if (ReadField(request, field::kCommand) != kKeyRequest) {
    Log(name + ": the first message is not a key request; closing");
    return false;
  }
  if (faults.close_after_key_request) {
    Log(name + ": key request received; closing as told");
    return false;
  }
  uint8_t key_bytes[16];
  FillRandom(key_bytes, sizeof key_bytes);
  *link_key = XteaKeyFromBytes(key_bytes);
  if (options_.record) {
    std::lock_guard<std::mutex> lock(mutex_);
    link_keys_.push_back(*link_key);
  }
  std::vector<uint8_t> reply(kKeyReplySize);
  WriteField(reply.data(), field::kCommand, faults.key_reply_code.value_or(kKeyRequest));
  std::copy(key_bytes, key_bytes + 16, reply.begin() + field::key_reply::kLinkKey);
  EncipherBlocks(reply.data() + field::key_reply::kLinkKey, 16, device_key_);
  reply.resize(std::min(faults.key_reply_bytes, kKeyReplySize));
  if (Send(connection, reply) != IoStatus::kOk) return false;
  if (reply.size() < kKeyReplySize) {
    Log(name + ": key reply cut to " + std::to_string(reply.size()) +
        " bytes; staying silent");
    connection.Drain();
    return false;
  }
  Log(name + ": link key sent");
  return true;
}

std::vector<uint8_t> Simulator::Impl::BuildReply(const std::vector<uint8_t>& request,
                                                 const LinkKey* link_key,
                                                 const std::string& what) {
  const Faults& faults = options_.faults;
  const CommandCode code = ReadField(request.data(), field::kCommand);
  const CommandInfo* info = FindCommand(code);
  uint8_t reply[kMessageBufferSize] = {};
  size_t size;
  const auto forced = faults.result_codes.find(code);
  if (info && info->kind != CommandKind::kQuery && forced != faults.result_codes.end()) {
    // A forced result leaves the device as it is.
    WriteField(reply, field::kCommand, code);
    WriteField(reply, field::result::kResultCode, forced->second);
    size = info->reply_size;
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    size = model_.Handle(request.data(), request.size(), reply, DeviceModel::Clock::now());
  }
  if (!info || info->kind != CommandKind::kQuery)
    Log(what + "result " + std::to_string(ReadField(reply, field::result::kResultCode)));
  if (faults.hostile) FillRandom(reply + 8, size - 8);
  const auto echo = faults.echo.find(code);
  if (echo != faults.echo.end()) WriteField(reply, field::kCommand, echo->second);
  for (const FieldOverride& o : faults.overrides)
    if (o.code == code && o.offset + 8 <= size) WriteField(reply, o.offset, o.value);
  if (link_key) EncipherBlocks(reply, size, *link_key);
  return std::vector<uint8_t>(reply, reply + size);
}

IoStatus Simulator::Impl::Send(Connection& connection, const std::vector<uint8_t>& bytes) {
  const Faults& faults = options_.faults;
  if (faults.split_piece_bytes == 0) return connection.Write(bytes.data(), bytes.size());
  for (size_t at = 0; at < bytes.size(); at += faults.split_piece_bytes) {
    if (at > 0) {
      IoStatus status = connection.Pause(faults.split_gap_ms);
      if (status != IoStatus::kOk) return status;
    }
    const size_t piece = std::min(faults.split_piece_bytes, bytes.size() - at);
    IoStatus status = connection.Write(bytes.data() + at, piece);
    if (status != IoStatus::kOk) return status;
  }
  return IoStatus::kOk;
}

Simulator::Simulator(SimOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
Simulator::~Simulator() = default;
bool Simulator::Start(std::string* error) { return impl_->Start(error); }
void Simulator::Stop() { impl_->Stop(); }
uint16_t Simulator::Port() const { return impl_->Port(); }
std::vector<RecordedRequest> Simulator::Requests() const { return impl_->Requests(); }
std::vector<uint8_t> Simulator::RawReceived(size_t connection) const {
  return impl_->RawReceived(connection);
}
size_t Simulator::ConnectionCount() const { return impl_->ConnectionCount(); }
DeviceState Simulator::State() const { return impl_->State(); }
std::vector<LinkKey> Simulator::LinkKeys() const { return impl_->LinkKeys(); }

}  // namespace pexu::sim
