#ifndef PEXU_EXPORTER_DEVICE_SOCKET_H_
#define PEXU_EXPORTER_DEVICE_SOCKET_H_

// The TCP connection of one probe to one device, with its time limits.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "link/link_steps.h"

namespace pexu::exporter {

using Clock = std::chrono::steady_clock;

/// The longest a connect may take, as pexu-remote waits for it.
constexpr std::chrono::seconds kConnectLimit{10};
/// The longest a send or receive may go without moving a byte.
constexpr std::chrono::seconds kStallLimit{1};

/// A non-blocking, close-on-exec socket used as a blocking transport: each
/// send and receive moves its whole buffer, or fails after kStallLimit
/// without progress or at the probe's deadline, whichever comes first. The
/// socket is closed when the object goes.
class DeviceSocket : public Transport {
 public:
  explicit DeviceSocket(Clock::time_point deadline) : deadline_(deadline) {}
  ~DeviceSocket() override;
  DeviceSocket(const DeviceSocket&) = delete;
  DeviceSocket& operator=(const DeviceSocket&) = delete;

  /// Connects to the address (host byte order) and port within kConnectLimit
  /// and the deadline. False when no connection was made.
  bool Connect(uint32_t address, uint16_t port);
  bool Send(const uint8_t* bytes, size_t size) override;
  bool Receive(uint8_t* bytes, size_t size) override;

  /// Device connections open now, in all threads.
  static int OpenCount() { return open_count_.load(); }

 private:
  // Waits until the socket is ready for `events`, at most `limit` and never
  // past the deadline. False on time-out or error.
  bool WaitFor(short events, Clock::duration limit);
  void Close();

  Clock::time_point deadline_;
  int fd_ = -1;
  static std::atomic<int> open_count_;
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_DEVICE_SOCKET_H_
