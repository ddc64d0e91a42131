#ifndef PEXU_SIM_SOCKET_IO_H_
#define PEXU_SIM_SOCKET_IO_H_

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pexu::sim {

/// How a wait on a connection ended.
enum class IoStatus { kOk, kClosed, kStopped };

/// One accepted, non-blocking socket whose every wait also ends when the
/// wake descriptor becomes readable (the simulator is being stopped).
class Connection {
 public:
  using ReceivedFn = std::function<void(const uint8_t* data, size_t size)>;

  /// Takes ownership of `fd`; `on_received` sees every byte read.
  Connection(int fd, int wake_fd, ReceivedFn on_received);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Reads exactly `size` bytes.
  IoStatus Read(uint8_t* data, size_t size);
  /// Writes all `size` bytes.
  IoStatus Write(const uint8_t* data, size_t size);
  /// Sleeps for `ms` milliseconds unless stopped first.
  IoStatus Pause(int ms);
  /// Reads and drops everything until the peer closes or a stop.
  IoStatus Drain();

 private:
  // Reads what has arrived, at least one byte, at most `size`.
  IoStatus ReceiveSome(uint8_t* data, size_t size, size_t* got);
  // Waits for `events` on the socket; kStopped when woken instead.
  IoStatus Wait(short events, int timeout_ms);

  int fd_;
  int wake_fd_;
  ReceivedFn on_received_;
};

/// True once the wake descriptor is readable, without waiting.
bool WakeRequested(int wake_fd);

}  // namespace pexu::sim

#endif  // PEXU_SIM_SOCKET_IO_H_
