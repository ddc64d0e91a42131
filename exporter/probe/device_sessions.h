#ifndef PEXU_EXPORTER_PROBE_DEVICE_SESSIONS_H_
#define PEXU_EXPORTER_PROBE_DEVICE_SESSIONS_H_

// The devices' sessions: at most a module's number of connections to one
// device (its address and port) at a time. A probe whose device is in use
// waits its turn, first come first served; a probe that asks what a session
// under way asks (the same module) joins it and gets its result. One table,
// guarded by a mutex, shared by every loop; whatever reaches a probe
// reaches it on its own loop.

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "exporter/loops/event_loops.h"
#include "exporter/probe/probe.h"

namespace pexu::exporter {

/// A device as the sessions know it: its address and port.
uint64_t DeviceKeyOf(uint32_t address, uint16_t port);

/// One exchange with a device: what a session runs.
class Exchange {
 public:
  using Ended = std::function<void(const ProbeResult& result)>;
  virtual ~Exchange() = default;
  /// Starts on its loop; `ended` is called once, on that loop, also when
  /// cancelled (before it started or not).
  virtual void Start(Ended ended) = 0;
  /// Ends it soon; on its loop.
  virtual void Cancel() = 0;
  /// The step under way, named for a probe that stops waiting for it; safe
  /// from any thread.
  virtual const char* Step() const = 0;
  virtual boost::asio::io_context& loop() = 0;
};

/// One session with a device and the probes that wait for its result.
struct DeviceSession;

/// A probe's place at a device: filled in by the probe before it asks, then
/// told by the sessions whether it waited or joined.
struct Seat {
  using Delivered = std::function<void(const ProbeResult& result)>;
  boost::asio::io_context* loop = nullptr;  // where `delivered` is called
  const void* question = nullptr;  // the module: the same one asks the same
  int limit = 1;                   // the module's sessions at once per device
  std::shared_ptr<Exchange> exchange;  // run should the probe get a turn
  Delivered delivered;                 // the session's result, once, unless it left

  // Set by the sessions; read on the probe's loop once it has its result
  // or has left.
  bool waited = false;  // was queued behind other sessions
  bool joined = false;  // got its result from a session another started
  Clock::duration wait{};

 private:
  friend class DeviceSessions;
  DeviceSession* session_ = nullptr;  // the session it is at
  bool queued_ = false;
  uint64_t key_ = 0;
  Clock::time_point asked_;
};

/// The sessions of every device, safe from any thread.
class DeviceSessions {
 public:
  /// How a probe was admitted.
  enum class Admission { kStarted, kJoined, kWaiting };

  /// The table the exporter's probes share.
  static DeviceSessions& Shared();

  /// Seats a probe at device `key`, on its loop: joins a session of the
  /// same question, or starts its own exchange when the device has fewer
  /// than `limit` sessions, or queues it for its turn.
  Admission Ask(uint64_t key, const std::shared_ptr<Seat>& seat);
  /// The probe no longer waits (its deadline passed, or its client went),
  /// on its loop. Returns the step it failed at: kDeviceBusyStep when it
  /// was still queued, the step under way when it was at a session (which
  /// is cancelled if no one else waits for it); null when its result is
  /// already on its way.
  const char* Leave(const std::shared_ptr<Seat>& seat);

  /// Devices with a session or a queue now (for the tests).
  size_t DevicesInUse();

 private:
  struct Device {
    int open = 0;  // sessions started and not yet ended
    std::vector<std::shared_ptr<DeviceSession>> sessions;
    std::deque<std::shared_ptr<Seat>> queue;
  };
  using Deliveries = std::vector<std::shared_ptr<Seat>>;

  // Seats a probe at a session.
  static void SeatAt(const std::shared_ptr<Seat>& seat,
                     const std::shared_ptr<DeviceSession>& session);
  void Run(const std::shared_ptr<DeviceSession>& session);
  void End(const std::shared_ptr<DeviceSession>& session, const ProbeResult& result);
  std::shared_ptr<DeviceSession> NextTurn(Device& device, uint64_t key);
  void Forget(std::unordered_map<uint64_t, Device>::iterator device);

  std::mutex mutex_;
  std::unordered_map<uint64_t, Device> devices_;
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PROBE_DEVICE_SESSIONS_H_
