#include "sim/simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "link/device_key.h"
#include "sim/answer_request.h"
#include "sim/connection.h"
#include "sim/log_writer.h"
#include "sim/random_bytes.h"
#include "sim/request_counts.h"
#include "sim/request_text.h"

namespace pexu::sim {
namespace {

using Clock = DeviceModel::Clock;

// Event tags: the wake pipe, else a device's listener (even) or connection (odd).
constexpr uint64_t kWakeTag = UINT64_MAX;
uint64_t ListenerTag(size_t device) { return uint64_t(device) * 2; }
uint64_t ConnectionTag(size_t device) { return uint64_t(device) * 2 + 1; }

// How long a device waits before accepting again when out of descriptors.
constexpr std::chrono::milliseconds kAcceptRetry(100);
// Times a simulator told to pick a port picks one before it gives up
// finding it free on every device's address.
constexpr int kPortPicks = 8;
// Connections a device lets wait for it.
constexpr int kBacklog = 16;
// Messages a connection may have answered in one turn of the event loop;
// the rest wait in the socket for the next turn, so that a client that
// floods its device cannot keep the others waiting.
constexpr int kMessagesPerTurn = 16;

// What the devices outside --faulty-devices do: behave.
const Faults kNoFaults;

// Descriptors beyond the devices' own: the standard streams, the epoll, the
// wake pipe, the log, and whatever the process inherited.
constexpr rlim_t kSpareDescriptors = 64;

// Descriptors a fleet needs: a listener and a connection per device, and the spare.
rlim_t DescriptorsFor(size_t devices) { return rlim_t(2 * devices) + kSpareDescriptors; }

// Raises the soft limit of open descriptors to what `devices` need, as far
// as the hard limit allows; false with a reason that names both numbers
// when that is not enough.
bool EnsureDescriptors(size_t devices, std::string* error) {
  const rlim_t wanted = DescriptorsFor(devices);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return true;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  if (::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted) return true;
  ::getrlimit(RLIMIT_NOFILE, &limit);
  *error = std::to_string(devices) + (devices == 1 ? " device needs " : " devices need ") +
           std::to_string(wanted) + " open files (2 per device and " +
           std::to_string(kSpareDescriptors) + " more), but the limit is " +
           std::to_string(limit.rlim_cur) +
           " (ulimit -n; -Hn is the most it may be raised to): raise it or serve fewer devices";
  return false;
}

// Milliseconds from `now` until `when`, rounded up, at least 0.
int MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
  return int(std::min<long long>(ms + 1, 60000));
}

}  // namespace

/// The server: every device with its listener, its state and its one
/// connection, driven by one event loop on one thread.
class Simulator::Impl {
 public:
  explicit Impl(SimOptions options) : options_(std::move(options)) {
    if (options_.verbose) log_ = std::make_unique<LogWriter>(STDERR_FILENO, "pexu-sim: ");
  }
  ~Impl() { Stop(); }

  bool Start(std::string* error);
  void Stop();
  uint16_t Port(size_t device) const {
    return device < devices_.size() ? devices_[device].port : 0;
  }
  std::string Address(size_t device) const {
    return LoopbackAddressAfter(options_.listen, device);
  }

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
  size_t WaitedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waited_;
  }
  std::vector<Clock::time_point> AcceptTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accept_times_;
  }
  DeviceState State(size_t device) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device >= devices_.size()) return DeviceState();
    return devices_[device].model.Snapshot(Clock::now());
  }
  std::vector<LinkKey> LinkKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return link_keys_;
  }
  RequestCounts Counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    RequestCounts fleet;
    for (const Device& device : devices_) AddDevice(device.counts, &fleet);
    return fleet;
  }
  RequestCounts Counts(size_t device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return device < devices_.size() ? devices_[device].counts : RequestCounts();
  }
  // Writes one line to stderr in verbose mode, without ever waiting for
  // its reader. Never given key material.
  void Log(const std::string& line) const;

 private:
  // One simulated unit: its listener, its state and its connection.
  struct Device {
    Device(double rate, Clock::time_point power_on, const DeviceProfile& profile,
           const Faults& faults)
        : model(rate, power_on, profile), faults(&faults) {}
    int listen_fd = -1;
    uint32_t listen_events = EPOLLIN;  // what the loop waits for on each
    uint32_t connection_events = 0;
    uint16_t port = 0;
    DeviceModel model;
    const Faults* faults;   // the options' faults, or none
    RequestCounts counts;   // what it was told to change
    std::unique_ptr<Connection> connection;
    bool client_waits = false;  // one is queued behind the connection, counted
    LinkKey link_key{};
    Clock::time_point timer = Clock::time_point::max();  // next timed step
  };

  // Binds and listens for every device, all on one port; false with a reason.
  bool Listen(std::string* error);
  // Binds and listens for device `d` on `port`: 0, or errno with a reason.
  int ListenDevice(size_t d, uint16_t port, std::string* error);
  // Closes every device's listener.
  void CloseListeners();
  // Runs the event loop until woken by Stop.
  void Serve();
  // Handles the events of one descriptor.
  void OnEvent(uint64_t tag, uint32_t events);
  // Accepts the next waiting connection of a device, if it is free.
  void Accept(size_t d);
  // A client queued while the device holds a connection.
  void ClientQueued(size_t d);
  // Reads, answers and sends on a device's connection as far as it can go
  // in one turn of the loop.
  void Drive(size_t d);
  // Answers one whole message; false when the connection is to end.
  bool OnMessage(size_t d);
  // Answers the key request; false when the connection is to end.
  bool OnKeyRequest(size_t d);
  // Answers a request; false when the connection is to end.
  bool OnRequest(size_t d);
  // Counts a request of device `d` that a client told it, and logs the
  // count; `reply` is null when it went unanswered.
  void CountRequest(size_t d, CommandCode code, const uint8_t* reply, bool stored,
                    const std::string& what);
  // Closes a device's connection and listens again.
  void EndConnection(size_t d);
  // Sets what the loop waits for on a device, and its timer.
  void Watch(size_t d);
  // Has the loop wait for `wanted` on `fd`, unless it already does.
  void SetEvents(int fd, uint64_t tag, uint32_t wanted, uint32_t* current);
  // Moves a device's timer to `when` (max: none).
  void SetTimer(size_t d, Clock::time_point when);
  // Runs the timed steps that are due.
  void RunTimers();
  // The name of a device's connection in the log.
  std::string Name(size_t d) const;
  // Closes every descriptor the simulator owns.
  void CloseAll();

  const SimOptions options_;
  std::unique_ptr<LogWriter> log_;  // when verbose
  DeviceKey device_key_{};
  int epoll_fd_ = -1;
  int wake_[2] = {-1, -1};  // self-pipe: written once by Stop
  std::thread thread_;
  std::set<std::pair<Clock::time_point, size_t>> timers_;  // (when, device)

  mutable std::mutex mutex_;  // guards everything below, and the models
  std::vector<Device> devices_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::vector<uint8_t>> raw_;  // one per accepted connection
  std::vector<Clock::time_point> accept_times_;  // one per accepted connection
  std::vector<LinkKey> link_keys_;
  size_t connections_ = 0;
  size_t waited_ = 0;  // connections that came while another held their device
};

void Simulator::Impl::Log(const std::string& line) const {
  if (log_) log_->Write(line);
}

std::string Simulator::Impl::Name(size_t d) const {
  const std::string name = "connection " + std::to_string(devices_[d].connection->index());
  return options_.devices > 1 ? Address(d) + " " + name : name;
}

void Simulator::Impl::CloseListeners() {
  for (Device& device : devices_) {
    if (device.listen_fd >= 0) ::close(device.listen_fd);
    device.listen_fd = -1;
  }
}

void Simulator::Impl::CloseAll() {
  for (Device& device : devices_) device.connection.reset();
  CloseListeners();
  for (int* fd : {&epoll_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  timers_.clear();
}

bool Simulator::Impl::Start(std::string* error) {
  if (thread_.joinable()) {
    if (error) *error = "the simulator is already running";
    return false;
  }
  if (!CheckOptions(options_, error)) return false;
  if (!options_.plain) device_key_ = DeviceKeyFromText(options_.key_text);
  auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    CloseAll();
    return false;
  };
  std::string reason;
  if (!EnsureDescriptors(options_.devices, &reason)) return fail(reason);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
    return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) return fail(std::string("cannot make an epoll: ") + std::strerror(errno));
  epoll_event wake{EPOLLIN, {}};
  wake.data.u64 = kWakeTag;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_[0], &wake);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.clear();
    devices_.reserve(options_.devices);
    const Clock::time_point power_on = Clock::now();
    for (size_t d = 0; d < options_.devices; ++d) {
      DeviceProfile profile = options_.profile;
      profile.serial_number += d;
      devices_.emplace_back(options_.objects_per_second, power_on, profile,
                            HasFaults(options_, d) ? options_.faults : kNoFaults);
    }
  }
  if (!Listen(&reason)) return fail(reason);
  thread_ = std::thread(&Impl::Serve, this);
  return true;
}

bool Simulator::Impl::Listen(std::string* error) {
  for (int pick = 1;; ++pick) {
    uint16_t port = options_.port;
    int failure = 0;
    for (size_t d = 0; d < devices_.size() && failure == 0; ++d) {
      failure = ListenDevice(d, port, error);
      port = devices_[d].port;  // with port 0, the one the first bind picked
    }
    if (failure == 0) return true;
    // Another program has the picked port on a later address: pick again.
    if (options_.port != 0 || failure != EADDRINUSE || pick == kPortPicks) return false;
    CloseListeners();
  }
}

int Simulator::Impl::ListenDevice(size_t d, uint16_t port, std::string* error) {
  Device& device = devices_[d];
  const std::string where = Address(d) + ":" + std::to_string(port);
  auto fail = [&](const char* what) {
    const int failure = errno;
    *error = what + where + ": " + std::strerror(failure);
    return failure;
  };
  device.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (device.listen_fd < 0) return fail("cannot make a socket for ");
  int yes = 1;
  ::setsockopt(device.listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  ::inet_pton(AF_INET, Address(d).c_str(), &local.sin_addr);
  if (::bind(device.listen_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return fail("cannot bind ");
  if (::listen(device.listen_fd, kBacklog) != 0) return fail("cannot listen on ");
  socklen_t length = sizeof local;
  ::getsockname(device.listen_fd, reinterpret_cast<sockaddr*>(&local), &length);
  device.port = ntohs(local.sin_port);
  epoll_event event{EPOLLIN, {}};
  event.data.u64 = ListenerTag(d);
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, device.listen_fd, &event) != 0)
    return fail("cannot watch ");
  device.listen_events = EPOLLIN;
  return 0;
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
  epoll_event events[256];
  for (;;) {
    const int timeout =
        timers_.empty() ? -1 : MillisecondsUntil(timers_.begin()->first, Clock::now());
    const int ready = ::epoll_wait(epoll_fd_, events, 256, timeout);
    if (ready < 0 && errno != EINTR) return;
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.u64 == kWakeTag) return;
      OnEvent(events[i].data.u64, events[i].events);
    }
    RunTimers();
  }
}

void Simulator::Impl::OnEvent(uint64_t tag, uint32_t events) {
  const size_t d = size_t(tag / 2);
  if (d >= devices_.size()) return;
  if (tag == ListenerTag(d)) {
    if (devices_[d].connection)
      ClientQueued(d);
    else
      Accept(d);
  } else if (devices_[d].connection) {
    // A reset peer can take no reply, nor can one that closed while its
    // reply waits (the loop asks for EPOLLRDHUP only then); anything else
    // the next read or send tells.
    if (events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP))
      EndConnection(d);
    else
      Drive(d);
  }
}

void Simulator::Impl::RunTimers() {
  const Clock::time_point now = Clock::now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    const size_t d = timers_.begin()->second;
    timers_.erase(timers_.begin());
    Device& device = devices_[d];
    device.timer = Clock::time_point::max();
    if (!device.connection) {
      Watch(d);  // out of descriptors a while ago: listen again
      continue;
    }
    const Connection& connection = *device.connection;
    const bool waits_for_peer = !connection.Sending() || connection.WaitingForRoom();
    if (waits_for_peer && connection.Deadline() <= now) {
      EndConnection(d);  // the peer was idle for too long
      continue;
    }
    Drive(d);
  }
}

// Whether the peer of a connection has closed or reset it: a client that
// closes and connects again at once is seen connecting before its close is
// read, without having waited.
static bool PeerGone(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// A client is queued on a device that holds a connection: it waits, unless
// the connection's peer has already gone, which then ends at once.
void Simulator::Impl::ClientQueued(size_t d) {
  Device& device = devices_[d];
  if (PeerGone(device.connection->fd())) {
    EndConnection(d);
    return Accept(d);
  }
  device.client_waits = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++waited_;
  }
  Log((options_.devices > 1 ? Address(d) + " " : "") +
      "a client waits for the device while connection " +
      std::to_string(device.connection->index()) + " holds it");
  Watch(d);
}

void Simulator::Impl::Accept(size_t d) {
  Device& device = devices_[d];
  while (!device.connection) {
    const int fd = ::accept4(device.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: stop listening a while instead of spinning.
        Log("no descriptor or memory left to accept on " + Address(d) + "; trying again in " +
            std::to_string(kAcceptRetry.count()) + " ms");
        SetEvents(device.listen_fd, ListenerTag(d), 0, &device.listen_events);
        SetTimer(d, Clock::now() + kAcceptRetry);
      }
      return;  // nobody waiting, or the peer gave up before we took it
    }
    size_t index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = connections_++;
      if (options_.record) {
        raw_.emplace_back();
        accept_times_.push_back(Clock::now());
      }
    }
    const std::string name = "connection " + std::to_string(index);
    if (device.faults->close_on_accept) {
      Log((options_.devices > 1 ? Address(d) + " " : "") + name +
          " accepted and closed at once");
      ::close(fd);
      continue;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    Connection::ReceivedFn record;
    if (options_.record) {
      record = [this, index](const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        raw_[index].insert(raw_[index].end(), data, data + size);
      };
    }
    device.connection = std::make_unique<Connection>(fd, index, options_.plain,
                                                     *device.faults, std::move(record));
    epoll_event event{0, {}};
    event.data.u64 = ConnectionTag(d);
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
    device.connection_events = 0;
    Log(Name(d) + " accepted");
    Drive(d);
  }
}

void Simulator::Impl::Drive(size_t d) {
  Device& device = devices_[d];
  for (int answered = 0;; ++answered) {
    Connection& connection = *device.connection;
    if (connection.Flush(Clock::now()) != Connection::Status::kOpen)
      return EndConnection(d);
    if (connection.Sending()) break;  // a reply still waits for its time or for room
    if (answered == kMessagesPerTurn) break;  // the next turn reads on
    bool complete = false;
    if (connection.Receive(&complete) != Connection::Status::kOpen) return EndConnection(d);
    if (!complete) break;
    if (!OnMessage(d)) return EndConnection(d);
  }
  Watch(d);
}

bool Simulator::Impl::OnMessage(size_t d) {
  Connection& connection = *devices_[d].connection;
  if (connection.phase() == Connection::Phase::kKeyRequest) return OnKeyRequest(d);
  if (!OnRequest(d)) return false;
  connection.ExpectRequest(options_.plain ? nullptr : &devices_[d].link_key);
  return true;
}

bool Simulator::Impl::OnKeyRequest(size_t d) {
  Device& device = devices_[d];
  Connection& connection = *device.connection;
  const Faults& faults = *device.faults;
  if (ReadField(connection.message().Message(), field::kCommand) != kKeyRequest) {
    Log(Name(d) + ": the first message is not a key request; closing");
    return false;
  }
  if (faults.close_after_key_request) {
    Log(Name(d) + ": key request received; closing as told");
    return false;
  }
  uint8_t key_bytes[16];
  FillRandom(key_bytes, sizeof key_bytes);
  device.link_key = XteaKeyFromBytes(key_bytes);
  if (options_.record) {
    std::lock_guard<std::mutex> lock(mutex_);
    link_keys_.push_back(device.link_key);
  }
  std::vector<uint8_t> reply(kKeyReplySize);
  WriteField(reply.data(), field::kCommand, faults.key_reply_code.value_or(kKeyRequest));
  std::copy(key_bytes, key_bytes + 16, reply.begin() + field::key_reply::kLinkKey);
  EncipherBlocks(reply.data() + field::key_reply::kLinkKey, 16, device_key_);
  const Clock::time_point due = Clock::now() + std::chrono::milliseconds(options_.latency_ms);
  if (faults.key_reply_bytes < kKeyReplySize)
    Log(Name(d) + ": key reply cut to " + std::to_string(faults.key_reply_bytes) +
        " bytes; staying silent");
  else
    Log(Name(d) + ": link key sent");
  connection.ExpectRequest(&device.link_key);
  connection.SendKeyReply(std::move(reply), due);
  return true;
}

bool Simulator::Impl::OnRequest(size_t d) {
  Device& device = devices_[d];
  Connection& connection = *device.connection;
  const RequestAssembler& message = connection.message();
  const std::vector<uint8_t> request(message.Message(), message.Message() + message.Size());
  const CommandCode code = ReadField(request.data(), field::kCommand);
  const int number = connection.requests();
  if (options_.record) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back({connection.index(), code, request, d});
  }
  const std::string what = Name(d) + " request " + std::to_string(number) + ": ";
  Log(what + DescribeRequest(request));
  const Faults& faults = *device.faults;
  if (number == faults.close_after_request) {
    Log(what + "closing without an answer, as told");
    CountRequest(d, code, nullptr, false, what);
    return false;
  }
  if (faults.silent_after_request > 0 && number >= faults.silent_after_request) {
    Log(what + "left unanswered");
    CountRequest(d, code, nullptr, false, what);
    return true;
  }
  uint8_t reply[kMessageBufferSize];
  size_t size;
  bool stored = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size = AnswerRequest(faults, device.model, request.data(), request.size(), reply,
                         Clock::now(), &stored);
  }
  const CommandInfo* info = FindCommand(code);
  if (!info || info->kind != CommandKind::kQuery)
    Log(what + "result " + std::to_string(ReadField(reply, field::result::kResultCode)));
  CountRequest(d, code, reply, stored, what);
  if (!options_.plain) EncipherBlocks(reply, size, device.link_key);
  if (number == faults.close_after_reply) Log(what + "closing once the reply is out, as told");
  connection.SendReply(std::vector<uint8_t>(reply, reply + size),
                       Clock::now() + std::chrono::milliseconds(options_.latency_ms));
  return true;
}

void Simulator::Impl::CountRequest(size_t d, CommandCode code, const uint8_t* reply,
                                   bool stored, const std::string& what) {
  const CommandInfo* info = FindCommand(code);
  if (!info || info->kind == CommandKind::kQuery) return;
  RequestCounts& counts = devices_[d].counts;
  if (info->kind == CommandKind::kConfigWrite) {
    WriteFate fate = WriteFate::kUnanswered;
    const char* fate_text = "unanswered";
    if (stored) {
      fate = WriteFate::kStored;
      fate_text = "stored";
    } else if (reply) {
      const bool success = ReadField(reply, field::result::kResultCode) == kResultOk;
      fate = success ? WriteFate::kNotStored : WriteFate::kRefused;
      fate_text = success ? "answered success but not stored" : "refused";
    }
    uint64_t n;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      n = CountWrite(fate, &counts);
    }
    return Log(what + "configuration write " + std::to_string(n) + " to this device, " +
               fate_text);
  }
  uint64_t n;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    n = CountControl(code, &counts);
  }
  Log(what + "control command " + std::to_string(n) + " to this device, " +
      (reply ? "answered" : "unanswered"));
}

void Simulator::Impl::EndConnection(size_t d) {
  Device& device = devices_[d];
  Log(Name(d) + " ended");
  device.connection.reset();  // closing the socket also ends its watch
  device.client_waits = false;
  Watch(d);
}

void Simulator::Impl::Watch(size_t d) {
  Device& device = devices_[d];
  // While a connection holds the device, the listener tells of a client
  // that queues behind it (once).
  const uint32_t listen = device.connection && device.client_waits ? 0u : uint32_t(EPOLLIN);
  SetEvents(device.listen_fd, ListenerTag(d), listen, &device.listen_events);
  if (!device.connection) return SetTimer(d, Clock::time_point::max());
  Connection& connection = *device.connection;
  // While a reply waits, only the peer's close is of interest (and room to send).
  uint32_t wanted = EPOLLIN;
  if (connection.Sending()) wanted = EPOLLRDHUP;
  if (connection.WaitingForRoom()) wanted = EPOLLOUT | EPOLLRDHUP;
  SetEvents(connection.fd(), ConnectionTag(d), wanted, &device.connection_events);
  SetTimer(d, connection.Deadline());
}

void Simulator::Impl::SetEvents(int fd, uint64_t tag, uint32_t wanted, uint32_t* current) {
  if (*current == wanted) return;
  epoll_event event{wanted, {}};
  event.data.u64 = tag;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event);
  *current = wanted;
}

void Simulator::Impl::SetTimer(size_t d, Clock::time_point when) {
  Device& device = devices_[d];
  if (device.timer == when) return;
  timers_.erase({device.timer, d});
  device.timer = when;
  if (when != Clock::time_point::max()) timers_.insert({when, d});
}

Simulator::Simulator(SimOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
Simulator::~Simulator() = default;
bool Simulator::Start(std::string* error) { return impl_->Start(error); }
void Simulator::Stop() { impl_->Stop(); }
uint16_t Simulator::Port(size_t device) const { return impl_->Port(device); }
std::string Simulator::Address(size_t device) const { return impl_->Address(device); }
std::vector<RecordedRequest> Simulator::Requests() const { return impl_->Requests(); }
std::vector<uint8_t> Simulator::RawReceived(size_t connection) const {
  return impl_->RawReceived(connection);
}
size_t Simulator::ConnectionCount() const { return impl_->ConnectionCount(); }
size_t Simulator::WaitedCount() const { return impl_->WaitedCount(); }
std::vector<std::chrono::steady_clock::time_point> Simulator::AcceptTimes() const {
  return impl_->AcceptTimes();
}
DeviceState Simulator::State(size_t device) const { return impl_->State(device); }
std::vector<LinkKey> Simulator::LinkKeys() const { return impl_->LinkKeys(); }
RequestCounts Simulator::Counts() const { return impl_->Counts(); }
RequestCounts Simulator::Counts(size_t device) const { return impl_->Counts(device); }
void Simulator::Log(const std::string& line) const { impl_->Log(line); }

}  // namespace pexu::sim
