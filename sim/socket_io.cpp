/*
 * Wraps one accepted non-blocking socket so that every blocking step, whether a read, a write or a
 * pause, also watches a wake descriptor. Once the wake descriptor is readable, the step ends with
 * kStopped; a peer that closes, fails or stays silent for kIdleLimitMs ends it with kClosed. Read
 * and Drain build on ReceiveSome, which hands each chunk to the callback before returning it.
 * ReceiveSome and Write retry EINTR at once and turn EAGAIN into a Wait.
 */
#include "sim/socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace pexu::sim {
namespace {

// A peer that lets a read or a write wait this long is taken as gone, so
// that it cannot keep the device from the next client for ever.
constexpr int kIdleLimitMs = 30000;

}  // namespace

Connection::Connection(int fd, int wake_fd, ReceivedFn on_received)
    : fd_(fd), wake_fd_(wake_fd), on_received_(std::move(on_received)) {}

Connection::~Connection() { ::close(fd_); }

IoStatus Connection::Wait(short events, int timeout_ms) {
  pollfd fds[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return IoStatus::kClosed;
    // The wake descriptor is tested before the timeout and the socket's own events, so a stop wins
    // even when data arrived in the same poll.
    if (fds[1].revents != 0) return IoStatus::kStopped;
    if (ready == 0) return IoStatus::kClosed;  // idle for too long
    return IoStatus::kOk;  // ready, or an error the next call sees
  }
}

IoStatus Connection::ReceiveSome(uint8_t* data, size_t size, size_t* got) {
  for (;;) {
    const ssize_t n = ::recv(fd_, data, size, 0);
    if (n > 0) {
      // The callback sees exactly the n bytes received, before the caller does.
      if (on_received_) on_received_(data, size_t(n));
      *got = size_t(n);
      return IoStatus::kOk;
    }
    if (n == 0) return IoStatus::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IoStatus::kClosed;
    const IoStatus status = Wait(POLLIN, kIdleLimitMs);
    if (status != IoStatus::kOk) return status;
  }
}

IoStatus Connection::Read(uint8_t* data, size_t size) {
  // got holds the last chunk's length: with size 8 and a first chunk of 3, the next call asks for
  // the remaining 5 at data + 3.
  for (size_t done = 0, got = 0; done < size; done += got) {
    const IoStatus status = ReceiveSome(data + done, size - done, &got);
    if (status != IoStatus::kOk) return status;
  }
  return IoStatus::kOk;
}

IoStatus Connection::Write(const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t sent = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
    if (sent >= 0) {
      done += size_t(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IoStatus::kClosed;
    IoStatus status = Wait(POLLOUT, kIdleLimitMs);
    if (status != IoStatus::kOk) return status;
  }
  return IoStatus::kOk;
}

IoStatus Connection::Pause(int ms) {
  using Clock = std::chrono::steady_clock;
  // A fixed deadline rather than ms per poll, so a poll that returns early resumes with only the
  // time left.
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - Clock::now()).count();
    if (left <= 0) return IoStatus::kOk;
    pollfd wake = {wake_fd_, POLLIN, 0};
    int ready = ::poll(&wake, 1, int(left));
    if (ready > 0) return IoStatus::kStopped;
  }
}

// Never returns kOk: it ends only on a stop, or with kClosed when the peer closes, fails or idles;
// dropped bytes still reach the callback.
IoStatus Connection::Drain() {
  uint8_t scrap[256];
  for (size_t got = 0;;) {
    const IoStatus status = ReceiveSome(scrap, sizeof scrap, &got);
    if (status != IoStatus::kOk) return status;
  }
}

bool WakeRequested(int wake_fd) {
  pollfd wake = {wake_fd, POLLIN, 0};
  return ::poll(&wake, 1, 0) > 0;
}

}  // namespace pexu::sim
