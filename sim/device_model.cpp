/*
 * Simulates a counting device's rules and state. Handle checks a request's command, brings the
 * object count forward to the request's time, then either fills a query reply or applies a write
 * or control command and reports its result code. Counting is lazy: objects_ grows only when
 * Advance is called with a later time, at the configured rate while running, so Snapshot and
 * Handle both advance before they read it. config_ holds the settings and the running flag, while
 * the profile's channel and output counts decide which slots get counters and which numbers writes
 * accept.
 */
#include "sim/device_model.h"

#include <algorithm>
#include <cmath>

namespace pexu::sim {
namespace {

using std::chrono::duration;
using std::chrono::duration_cast;
using std::chrono::microseconds;

// Number of channel arrays laid out one after another, both on the wire and in
// DeviceState::channels; array 0 holds the channel numbers.
constexpr size_t kChannelArrays = 6;

// Whole microseconds from `from` to `to`, 0 when `to` is earlier.
uint64_t MicrosecondsBetween(DeviceModel::Clock::time_point from,
                             DeviceModel::Clock::time_point to) {
  // A `to` that is not past `from` gives 0 rather than a wrapped unsigned value; the cast
  // truncates, so 1.9 us reads as 1.
  if (to <= from) return 0;
  return uint64_t(duration_cast<microseconds>(to - from).count());
}

// True when `number` names one of the device's channels or outputs.
bool IsDeviceNumber(uint64_t number, uint64_t device_count) {
  // Numbers start at 1: on a unit with 4 channels, 1 to 4 pass and 0 or 5 fail.
  return number >= 1 && number <= device_count;
}

// At most kSlots, the most a unit can be built with.
uint8_t SlotsOf(uint64_t count) { return uint8_t(std::min<uint64_t>(count, kSlots)); }

}  // namespace

DeviceState PowerOnState(const DeviceProfile& profile) {
  DeviceState state;
  state.serial_number = profile.serial_number;
  state.detection_mode = kLeaving;
  state.sensor[0] = 1000;  // minimum allowed passing time, us
  state.sensor[1] = 50;    // maximum allowed passing time, 100 ms
  state.sensor[2] = 10;    // minimum allowed size, 100 um
  // Counts above kSlots are capped, so a profile asking for 7 channels gets kSlots; slots past the
  // count keep DeviceState's zeros.
  state.channels_count = SlotsOf(profile.channels);
  // Defaults for arrays 1 to 5; entry 0 is never used, because array 0 takes each slot's number
  // instead.
  const uint64_t channel_defaults[kChannelArrays] = {0, 10, 5000, 1000, 2000, 20};
  for (size_t a = 0; a < kChannelArrays; ++a)
    for (size_t slot = 0; slot < state.channels_count; ++slot)
      state.channels[a][slot] = a == 0 ? slot + 1 : channel_defaults[a];
  // Outputs are likewise numbered from 1, each with quantity 1.
  state.outputs_count = SlotsOf(profile.outputs);
  for (size_t slot = 0; slot < state.outputs_count; ++slot) {
    state.output_number[slot] = slot + 1;
    state.quantity[slot] = 1;
  }
  return state;
}

uint64_t WholeObjects(double objects) {
  // 2^64 as a double: the first value the counter cannot hold.
  constexpr double kTooMany = 18446744073709551616.0;
  // Written as a negation so that NaN, which fails every comparison, also gives 0, as do negatives
  // and fractions below 1.
  if (!(objects >= 1)) return 0;
  // 2^64 is exact as a double and every double below it fits in uint64_t, so only values at or
  // above it, infinity included, saturate; the cast below truncates, so 3.7 gives 3.
  if (objects >= kTooMany) return UINT64_MAX;
  return uint64_t(objects);
}

// The rate is clamped to 0..kMaxObjectsPerSecond, so 1e20 runs at 1e6; all three time points start
// at power-on, so the detection timer counts from power-on until the first object.
DeviceModel::DeviceModel(double objects_per_second, Clock::time_point power_on,
                         const DeviceProfile& profile)
    : objects_per_second_(std::clamp(objects_per_second, 0.0, kMaxObjectsPerSecond)),
      channels_(SlotsOf(profile.channels)),
      outputs_(SlotsOf(profile.outputs)),
      config_(PowerOnState(profile)),
      advanced_to_(power_on),
      last_object_(power_on),
      last_start_(power_on) {}

void DeviceModel::Advance(Clock::time_point now) {
  // An earlier or equal `now` leaves the count alone, so time never runs backward.
  if (now <= advanced_to_) return;
  if (config_.running && objects_per_second_ > 0) {
    const double before = objects_;
    objects_ += duration<double>(now - advanced_to_).count() * objects_per_second_;
    // When a whole object was crossed, the latest one is dated back from `now` by the fraction
    // past it divided by the rate: at 3 objects/s, a total of 6.6 means the 6th came 0.2 s ago.
    if (std::floor(objects_) > std::floor(before)) {
      const double since = (objects_ - std::floor(objects_)) / objects_per_second_;
      last_object_ = now - duration_cast<Clock::duration>(duration<double>(since));
    }
  }
  // Moved even while stopped, so stopped time is never counted after a restart.
  advanced_to_ = now;
}

DeviceState DeviceModel::Snapshot(Clock::time_point now) {
  Advance(now);
  // config_ carries no counters, so only the unit's own slots get the count below and the rest
  // stay 0.
  DeviceState state = config_;
  const uint64_t counted = WholeObjects(objects_);
  for (size_t slot = 0; slot < channels_; ++slot) state.channel_count[slot] = counted;
  for (size_t slot = 0; slot < outputs_; ++slot) state.output_count[slot] = counted;
  return state;
}

void DeviceModel::Run(Clock::time_point now) {
  // A start while running keeps last_start_, so the general-purpose timer is not reset.
  if (config_.running) return;
  config_.running = true;
  last_start_ = now;
  ever_started_ = true;
}

size_t DeviceModel::Handle(const uint8_t* request, size_t size, uint8_t* reply,
                           Clock::time_point now) {
  // Zeroing the whole buffer first makes every field the reply leaves unset read as 0, slots the
  // unit lacks included.
  std::fill(reply, reply + kMessageBufferSize, 0);
  const CommandCode code = ReadField(request, field::kCommand);
  const CommandInfo* info = FindCommand(code);
  // A request shorter than its command's request size is refused like an unknown code, before any
  // field past the command is read.
  if (!info || size < info->request_size) {
    // An unknown command is not echoed: its command field stays 0.
    WriteField(reply, field::result::kResultCode, kResultInvalidCommand);
    return kUnknownReplySize;
  }
  // Advancing before the command credits the time up to `now` at the old running state: a stop at
  // 4 s after a start at 1 s at 3 objects/s keeps 9, and a reset restarts counting from `now`.
  Advance(now);
  WriteField(reply, field::kCommand, code);
  if (info->kind == CommandKind::kQuery) {
    FillQuery(code, reply, now);
    return info->reply_size;
  }
  ResultCode result = kResultOk;
  switch (code) {
    case kPutConfigSensor: result = PutSensor(request); break;
    case kPutConfigChannels: result = PutChannels(request); break;
    case kPutConfigOutputs: result = PutOutputs(request); break;
    case kStart: Run(now); break;
    case kStop: config_.running = false; break;
    case kResetCounters: objects_ = 0; break;
    case kAutomaticModeRestart:
      if (config_.detection_mode != kLeavingDisjointAutomatic)
        result = kResultNotInAutomaticMode;
      else
        Run(now);
      break;
    // A known code that is neither a query nor one handled above gets kResultInvalidCommand, yet
    // its command is still echoed.
    default: result = kResultInvalidCommand; break;
  }
  WriteField(reply, field::result::kResultCode, result);
  return info->reply_size;
}

ResultCode DeviceModel::PutSensor(const uint8_t* request) {
  namespace f = field::sensor;
  // The running check comes first, so a write while running reports kResultNotStopped even when
  // its parameters are bad too.
  if (config_.running) return kResultNotStopped;
  const uint64_t mode = ReadField(request, f::kDetectionMode);
  // The whole 64-bit field is compared, so a value with high bits set is refused; the three sensor
  // values below are stored unchecked.
  if (mode >= kDetectionModes) return kResultInvalidParameter;
  config_.detection_mode = mode;
  config_.sensor[0] = ReadField(request, f::kMinimumAllowedPassingTimeInUs);
  config_.sensor[1] = ReadField(request, f::kMaximumAllowedPassingTimeIn100ms);
  config_.sensor[2] = ReadField(request, f::kMinimumAllowedSizeIn100um);
  return kResultOk;
}

ResultCode DeviceModel::PutChannels(const uint8_t* request) {
  namespace f = field::channels;
  if (config_.running) return kResultNotStopped;
  const uint64_t count = ReadField(request, f::kChannelsCount);
  // Every check runs before anything is stored, so a refused write leaves the configuration as it
  // was.
  if (count > channels_) return kResultInvalidParameter;
  // Only the first `count` numbers are checked and duplicates pass; a count of 0 is accepted and
  // empties the list.
  for (size_t slot = 0; slot < count; ++slot)
    if (!IsDeviceNumber(ReadField(request, SlotOffset(f::kChannelNumber, slot)), channels_))
      return kResultInvalidParameter;
  // Only the first `count` slots of each array are replaced, and later slots keep their earlier
  // values.
  config_.channels_count = count;
  // The six arrays follow one another in wire order, as in DeviceState.
  for (size_t a = 0; a < kChannelArrays; ++a)
    for (size_t slot = 0; slot < count; ++slot)
      config_.channels[a][slot] =
          ReadField(request, SlotOffset(f::kChannelNumber + a * 8 * kSlots, slot));
  return kResultOk;
}

ResultCode DeviceModel::PutOutputs(const uint8_t* request) {
  namespace f = field::outputs;
  if (config_.running) return kResultNotStopped;
  const uint64_t count = ReadField(request, f::kOutputsCount);
  // As for channels: the count is capped by the unit's outputs, and numbers are checked against
  // 1..outputs_ before any write, while quantities are stored unchecked.
  if (count > outputs_) return kResultInvalidParameter;
  for (size_t slot = 0; slot < count; ++slot)
    if (!IsDeviceNumber(ReadField(request, SlotOffset(f::kOutputNumber, slot)), outputs_))
      return kResultInvalidParameter;
  config_.outputs_count = count;
  for (size_t slot = 0; slot < count; ++slot) {
    config_.output_number[slot] = ReadField(request, SlotOffset(f::kOutputNumber, slot));
    config_.quantity[slot] = ReadField(request, SlotOffset(f::kQuantity, slot));
  }
  return kResultOk;
}

void DeviceModel::FillQuery(CommandCode code, uint8_t* reply, Clock::time_point now) {
  const uint64_t counted = WholeObjects(objects_);
  // A query code without a case here gets back only its echoed command, with everything else zero.
  switch (code) {
    case kGetVersion:
      WriteField(reply, field::version::kInterfaceVersion, kRequiredInterfaceVersion);
      break;
    case kGetInfo: {
      namespace f = field::info;
      WriteField(reply, f::kSerialNumber, config_.serial_number);
      WriteField(reply, f::kChannelsCount, channels_);
      WriteField(reply, f::kOutputsCount, outputs_);
      // Output numbers here follow the hardware, 1 to outputs_, not the configured output_number.
      for (size_t slot = 0; slot < outputs_; ++slot)
        WriteField(reply, SlotOffset(f::kOutputNumber, slot), slot + 1);
      break;
    }
    case kGetConfigSensor: {
      namespace f = field::sensor;
      WriteField(reply, f::kDetectionMode, config_.detection_mode);
      WriteField(reply, f::kMinimumAllowedPassingTimeInUs, config_.sensor[0]);
      WriteField(reply, f::kMaximumAllowedPassingTimeIn100ms, config_.sensor[1]);
      WriteField(reply, f::kMinimumAllowedSizeIn100um, config_.sensor[2]);
      break;
    }
    case kGetConfigChannels: {
      namespace f = field::channels;
      WriteField(reply, f::kChannelsCount, config_.channels_count);
      // All kSlots slots are written, so slots beyond channels_count show what power-on or an
      // earlier write left there.
      for (size_t a = 0; a < kChannelArrays; ++a)
        for (size_t slot = 0; slot < kSlots; ++slot)
          WriteField(reply, SlotOffset(f::kChannelNumber + a * 8 * kSlots, slot),
                     config_.channels[a][slot]);
      break;
    }
    case kGetConfigOutputs: {
      namespace f = field::outputs;
      WriteField(reply, f::kOutputsCount, config_.outputs_count);
      for (size_t slot = 0; slot < kSlots; ++slot) {
        WriteField(reply, SlotOffset(f::kOutputNumber, slot), config_.output_number[slot]);
        WriteField(reply, SlotOffset(f::kQuantity, slot), config_.quantity[slot]);
      }
      break;
    }
    case kGetStatus: {
      namespace f = field::status;
      WriteField(reply, f::kRunning, config_.running ? 1 : 0);
      // Signal strength is always reported as good, and the latest error as 0.
      WriteField(reply, f::kSignalStengthOk, 1);
      WriteField(reply, f::kLatestError, 0);
      WriteField(reply, f::kChannelsCount, channels_);
      WriteField(reply, f::kOutputsCount, outputs_);
      // Counts fill only the slots the unit has; the others stay zero from the cleared buffer.
      for (size_t slot = 0; slot < channels_; ++slot)
        WriteField(reply, SlotOffset(f::kChannelCount, slot), counted);
      for (size_t slot = 0; slot < outputs_; ++slot) {
        WriteField(reply, SlotOffset(f::kOutputNumber, slot), slot + 1);
        WriteField(reply, SlotOffset(f::kCount, slot), counted);
      }
      break;
    }
    // The detection timer runs from the latest object, or from power-on before any object; the
    // general-purpose timer runs from the latest start and reads 0 before the first.
    case kGetTimer:
      WriteField(reply, field::timer::kObjectDetectionTimerInUs,
                 MicrosecondsBetween(last_object_, now));
      WriteField(reply, field::timer::kGeneralPurposeTimerInUs,
                 ever_started_ ? MicrosecondsBetween(last_start_, now) : 0);
      break;
  }
}

}  // namespace pexu::sim
