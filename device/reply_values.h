#ifndef PEXU_DEVICE_REPLY_VALUES_H_
#define PEXU_DEVICE_REPLY_VALUES_H_

// The query replies decoded into values: what every program that reads a
// device (the reports, the exporter's metrics) takes from a reply, read the
// one way: all 64 bits of each field, yes only for the yes value, and never
// more valid slots than an array has, whatever the count says.

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/protocol.h"

namespace pexu {

/// Yes only for exactly the yes value; every other value, 2 included, is no.
inline bool IsYes(uint64_t value) { return value == kYes; }

/// The valid slots of an array whose count field holds `count`: the count,
/// but never more than the kSlots the record holds.
inline size_t ValidSlots(uint64_t count) {
  return count < kSlots ? static_cast<size_t>(count) : kSlots;
}

/// The name of a detection mode, or the device's fallback "unknwon".
const char* DetectionModeName(uint64_t mode);
/// The detection mode named `name` exactly (upper case, "LEAVING"); false
/// for any other text, the fallback included.
bool DetectionModeOfName(const std::string& name, uint64_t* mode);
/// The name of a latest error, or "unknown".
const char* LatestErrorName(uint64_t error);

struct VersionValues {
  uint64_t interface_version;
  bool supported;  // the version this program speaks
};

struct InfoValues {
  uint64_t serial_number;
  uint64_t channels_count;
  uint64_t outputs_count;
  uint64_t output_number[kSlots];
  size_t valid_outputs;
};

struct SensorValues {
  uint64_t detection_mode;
  uint64_t minimum_allowed_passing_time_in_us;
  uint64_t maximum_allowed_passing_time_in_100ms;
  uint64_t minimum_allowed_size_in_100um;
};

/// The six per-channel values, in the order of the arguments and reports.
constexpr size_t kChannelValues = 6;

struct ChannelsValues {
  uint64_t channels_count;
  uint64_t channel[kSlots][kChannelValues];  // [slot][value], number first
  size_t valid_channels;
};

struct OutputsValues {
  uint64_t outputs_count;
  uint64_t output_number[kSlots];
  uint64_t quantity[kSlots];
  size_t valid_outputs;
};

struct StatusValues {
  bool running;
  bool signal_strength_ok;
  uint64_t latest_error;
  uint64_t channels_count;
  uint64_t channel_count[kSlots];  // known by position, numbered from 1
  uint64_t outputs_count;
  uint64_t output_number[kSlots];
  uint64_t count[kSlots];
  size_t valid_channels;
  size_t valid_outputs;
};

struct TimerValues {
  uint64_t object_detection_timer_in_us;
  uint64_t general_purpose_timer_in_us;
};

/// Each reads the reply of its query from the message buffer.
VersionValues ReadVersion(const MessageBuffer& reply);
InfoValues ReadInfo(const MessageBuffer& reply);
SensorValues ReadSensor(const MessageBuffer& reply);
ChannelsValues ReadChannels(const MessageBuffer& reply);
OutputsValues ReadOutputs(const MessageBuffer& reply);
StatusValues ReadStatus(const MessageBuffer& reply);
TimerValues ReadTimer(const MessageBuffer& reply);

/// The protocol name of per-channel value k (0 is "channel_number").
const char* ChannelValueName(size_t k);

}  // namespace pexu

#endif  // PEXU_DEVICE_REPLY_VALUES_H_
