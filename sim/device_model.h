#ifndef PEXU_SIM_DEVICE_MODEL_H_
#define PEXU_SIM_DEVICE_MODEL_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "device/protocol.h"

namespace pexu::sim {

/// The hardware a simulated unit has: its serial number and how many
/// channels and outputs (0 to kSlots) it is built with.
struct DeviceProfile {
  uint64_t serial_number = 4711;
  uint64_t channels = kSlots;
  uint64_t outputs = kSlots;
};

/// The serial number of a unit when none is given.
constexpr uint64_t kDefaultSerialNumber = DeviceProfile().serial_number;

/// Objects counted per second, at most: beyond it the counters and timers
/// stop being believable.
constexpr double kMaxObjectsPerSecond = 1e6;

/// A snapshot of the simulated device.
struct DeviceState {
  bool running = false;
  uint64_t serial_number = 0;
  uint64_t detection_mode = 0;
  uint64_t sensor[3] = {};            // the three sensor times and size, in wire order
  uint64_t channels_count = 0;
  uint64_t channels[6][kSlots] = {};  // the six channel arrays, in wire order
  uint64_t outputs_count = 0;
  uint64_t output_number[kSlots] = {};
  uint64_t quantity[kSlots] = {};
  uint64_t channel_count[kSlots] = {};
  uint64_t output_count[kSlots] = {};
};

/// The state a unit with `profile` has when it is switched on: stopped,
/// detection mode LEAVING, every channel and output it has numbered from 1
/// with its default settings, the slots it lacks all zero.
DeviceState PowerOnState(const DeviceProfile& profile);

/// Whole objects counted from a running total, saturated to the counter's
/// range (0 for anything below 1, the largest count for anything too big).
uint64_t WholeObjects(double objects);

/// The device's state and rules: answers deciphered requests with replies
/// in clear. Time is passed in, so counting needs no timer of its own.
class DeviceModel {
 public:
  using Clock = std::chrono::steady_clock;

  DeviceModel(double objects_per_second, Clock::time_point power_on,
              const DeviceProfile& profile = DeviceProfile());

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
  uint8_t channels_;               // how many channels the unit has
  uint8_t outputs_;                // how many outputs the unit has
  bool ever_started_ = false;
  DeviceState config_;             // settings and running; counters unused
  double objects_ = 0;             // objects since the last reset, fraction included
  Clock::time_point advanced_to_;  // time up to which objects_ is counted
  Clock::time_point last_object_;  // when the latest object was detected
  Clock::time_point last_start_;   // when the device last started running
};

}  // namespace pexu::sim

#endif  // PEXU_SIM_DEVICE_MODEL_H_
