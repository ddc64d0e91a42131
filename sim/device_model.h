#ifndef PEXU_SIM_DEVICE_MODEL_H_
#define PEXU_SIM_DEVICE_MODEL_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "device/protocol.h"
#include "sim/simulator.h"

namespace pexu::sim {

/// The simulated device's hardware: serial number, channels and outputs.
constexpr uint64_t kSerialNumber = 4711;
constexpr uint64_t kDeviceChannels = 4;
constexpr uint64_t kDeviceOutputs = 4;

/// The device's state and rules: answers deciphered requests with replies
/// in clear. Time is passed in, so counting needs no timer of its own.
class DeviceModel {
 public:
  using Clock = std::chrono::steady_clock;

  DeviceModel(double objects_per_second, Clock::time_point power_on);

  /// Answers one request of `size` bytes (at least 8) at time `now`; writes
  /// the reply into `reply` (kMessageBufferSize bytes) and returns its size.
  size_t Handle(const uint8_t* request, size_t size, uint8_t* reply,
                Clock::time_point now);

  /// The device as it is at time `now`, counters included.
  DeviceState Snapshot(Clock::time_point now);

 private:
  // Brings the object count forward to `now`.
  void Advance(Clock::time_point now);
  // The configuration writes; each returns the result code.
  ResultCode PutSensor(const uint8_t* request);
  ResultCode PutChannels(const uint8_t* request);
  ResultCode PutOutputs(const uint8_t* request);
  // Starts running unless already running.
  void Run(Clock::time_point now);
  // Fills the reply of a query.
  void FillQuery(CommandCode code, uint8_t* reply, Clock::time_point now);

  double objects_per_second_;
  DeviceState config_;             // settings and running; counters unused
  double objects_ = 0;             // objects since the last reset, fraction included
  Clock::time_point advanced_to_;  // time up to which objects_ is counted
  Clock::time_point last_object_;  // when the latest object was detected
  Clock::time_point last_start_;   // when the device last started running
  bool ever_started_ = false;
};

}  // namespace pexu::sim

#endif  // PEXU_SIM_DEVICE_MODEL_H_
