// probe_loop: the device exchange of an exporter's probe, made by one thread
// in a loop over a fleet, with no HTTP and no metrics: what a probe cannot
// cost less than.
//
//   probe_loop FIRST DEVICES SECONDS
//
// For device after device (DEVICES consecutive loopback addresses from
// FIRST, port 2000, round and round) for SECONDS: connect, key exchange
// under the default key, get_version (interface version 2 checked),
// get_info, get_status, get_timer, each with its echo check, close. Blocking
// sockets with a one-second limit per read and write. At the end it prints
// "result NAME VALUE" lines: exchanges, failed, seconds (wall),
// cpu_seconds (its own user + system time) and user_seconds and
// system_seconds (the two apart). Exit status 0 when no exchange
// failed, 1 otherwise, 2 on bad arguments.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "device/protocol.h"
#include "link/device_key.h"
#include "link/link_steps.h"

using namespace pexu;

namespace {

// The queries of the exporter's default module, after get_version.
constexpr CommandCode kQueries[] = {kGetInfo, kGetStatus, kGetTimer};

// One blocking connection to a device; closed when the object goes.
class BlockingSocket : public Transport {
 public:
  explicit BlockingSocket(in_addr_t address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const timeval second{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDevicePort);
    to.sin_addr.s_addr = address;
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  ~BlockingSocket() override {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }

  bool Send(const uint8_t* bytes, size_t size) override {
    return send(fd_, bytes, size, MSG_NOSIGNAL) == ssize_t(size);
  }
  bool Receive(uint8_t* bytes, size_t size) override {
    return recv(fd_, bytes, size, MSG_WAITALL) == ssize_t(size);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Runs one query in `buffer`; true when its reply came and echoed it.
bool Query(Transport& device, const LinkKey& link_key, CommandCode code, MessageBuffer& buffer) {
  buffer.SetField(field::kCommand, code);
  return ExchangeMessage(device, &link_key, buffer, code, RequestSizeOf(code),
                         ReplySizeOf(code)) == LinkOutcome::kDone;
}

// One probe's exchange with the device at `address`.
bool Exchange(in_addr_t address, const DeviceKey& device_key) {
  BlockingSocket device(address);
  if (!device.connected()) return false;
  MessageBuffer buffer;
  LinkKey link_key;
  if (RequestLinkKey(device, buffer, device_key, link_key) != LinkOutcome::kDone) return false;
  if (!Query(device, link_key, kGetVersion, buffer) ||
      buffer.Field(field::version::kInterfaceVersion) != kRequiredInterfaceVersion)
    return false;
  for (CommandCode code : kQueries)
    if (!Query(device, link_key, code, buffer)) return false;
  return true;
}

// This process' CPU time so far, user and system apart, in seconds.
struct CpuTime {
  double user, system;
};

CpuTime CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
          double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6};
}

}  // namespace

int main(int argc, char** argv) {
  in_addr first{};
  const long devices = argc == 4 ? strtol(argv[2], nullptr, 10) : 0;
  const long seconds = argc == 4 ? strtol(argv[3], nullptr, 10) : 0;
  if (argc != 4 || inet_pton(AF_INET, argv[1], &first) != 1 || devices < 1 ||
      devices > 65536 || seconds < 1 || seconds > 3600) {
    fputs("usage: probe_loop FIRST DEVICES SECONDS\n", stderr);
    return 2;
  }
  const DeviceKey device_key = DeviceKeyFromText(DefaultKeyText());
  const uint32_t first_host = ntohl(first.s_addr);
  long exchanges = 0, failed = 0;
  const CpuTime cpu0 = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const uint32_t host = first_host + uint32_t(exchanges % devices);
    if (!Exchange(htonl(host), device_key)) ++failed;
    ++exchanges;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const CpuTime cpu1 = CpuSeconds();
  const double user = cpu1.user - cpu0.user, system = cpu1.system - cpu0.system;
  printf("result exchanges %ld\nresult failed %ld\nresult seconds %.3f\nresult cpu_seconds %.3f\n"
         "result user_seconds %.3f\nresult system_seconds %.3f\n",
         exchanges, failed, wall, user + system, user, system);
  return failed == 0 ? 0 : 1;
}
