/*
 * Wraps one non-blocking IPv4 TCP socket so that callers see all-or-nothing sends and receives
 * that are bounded in time. Connect opens the descriptor and counts it in the process-wide
 * open_count_. Close undoes both, and the destructor calls Close, so the count follows the live
 * descriptors. Send, Receive and the connect wait all go through WaitFor, which clamps each wait
 * to the object's fixed deadline, so a slow device cannot hold a probe past it.
 */
#include "exporter/device_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pexu::exporter {

// Shared by every DeviceSocket and atomic because sockets open and close on several threads.
std::atomic<int> DeviceSocket::open_count_{0};

DeviceSocket::~DeviceSocket() { Close(); }

void DeviceSocket::Close() {
  // This guard lets Close run from Connect before a reopen and again from the destructor while
  // decrementing only once per opened descriptor.
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  --open_count_;
}

bool DeviceSocket::WaitFor(short events, Clock::duration limit) {
  // With a 1 s limit and 300 ms left to the deadline, the wait ends after 300 ms.
  const Clock::time_point until = std::min(Clock::now() + limit, deadline_);
  for (;;) {
    // Rounded up so that 0.4 ms left still polls for 1 ms. It is recomputed on each pass, so EINTR
    // restarts do not stretch the wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd_, events, 0};
    const int n = poll(&p, 1, int(left.count()));
    // POLLERR and POLLHUP count as ready so that the next send, recv or getsockopt reports the
    // failure instead of waiting out the limit.
    if (n > 0) return (p.revents & (events | POLLERR | POLLHUP)) != 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool DeviceSocket::Connect(uint32_t address, uint16_t port) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  ++open_count_;
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
  // A non-blocking connect normally returns EINPROGRESS; writability signals completion, and
  // SO_ERROR then tells whether it succeeded.
  if (errno != EINPROGRESS || !WaitFor(POLLOUT, kConnectLimit)) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool DeviceSocket::Send(const uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; send fails instead, and this returns
    // false.
    const ssize_t n = send(fd_, bytes + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full send buffer waits for room; each call to WaitFor starts a fresh stall limit, so
      // progress resets it.
      if (!WaitFor(POLLOUT, kStallLimit)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool DeviceSocket::Receive(uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = recv(fd_, bytes + done, size - done, 0);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(POLLIN, kStallLimit)) return false;
    } else {
      return false;  // closed by the device, or an error
    }
  }
  return true;
}

}  // namespace pexu::exporter
