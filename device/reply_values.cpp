/*
 * Decodes query replies in a MessageBuffer into plain value structs, and maps enumerated values to
 * and from their printed names. Each Read function reads its fields at the protocol offsets. It
 * copies all kSlots slots of every array but caps the valid count with ValidSlots. Names come from
 * small tables searched in order, and a value with no entry gets a fallback text.
 */
#include "device/reply_values.h"

#include <cstring>
#include <iterator>

namespace pexu {
namespace {

// The printed name of a value of a value set.
struct ValueName {
  uint64_t value;
  const char* name;
};

// The name of `value`, compared in all its 64 bits, or the fallback.
template <size_t N>
const char* NameOf(const ValueName (&names)[N], uint64_t value, const char* fallback) {
  // Compares all 64 bits, so 0x100000001 does not match ENTERING and gets the fallback.
  for (const ValueName& entry : names)
    if (entry.value == value) return entry.name;
  return fallback;
}

const ValueName kDetectionModeNames[] = {
    {kStatic, "STATIC"},
    {kEntering, "ENTERING"},
    {kLeaving, "LEAVING"},
    {kLeavingDisjointManual, "LEAVING_DISJOINT_MANUAL"},
    {kLeavingDisjointAutomatic, "LEAVING_DISJOINT_AUTOMATIC"},
};
// A mode counted in kDetectionModes but given no name here stops the build.
static_assert(std::size(kDetectionModeNames) == kDetectionModes, "a detection mode without name");
// The device's documented spelling, kept as users' scripts expect it.
const char kUnknownDetectionMode[] = "unknwon";

const ValueName kLatestErrorNames[] = {
    {kErrorNone, "RC_ERROR_NONE"},
    {kErrorMaximumPassingTimeOverrun, "RC_ERROR_MAXIMUM_PASSING_TIME_OVERRUN"},
    {kErrorCheckDevice, "RC_ERROR_CHECK_DEVICE"},
    {kErrorOther, "RC_ERROR_OTHER"},
};
static_assert(std::size(kLatestErrorNames) == kLatestErrors, "a latest error without name");
const char kUnknownLatestError[] = "unknown";

// ReadChannels takes kChannelValues columns from kChannelArgumentOrder, so the two sizes must
// agree.
static_assert(std::size(kChannelArgumentOrder) == kChannelValues, "one value per array");

// Copies the kSlots values of the array at `offset` into `slots`.
void ReadSlots(const MessageBuffer& reply, size_t offset, uint64_t (&slots)[kSlots]) {
  for (size_t i = 0; i < kSlots; ++i) slots[i] = reply.Field(SlotOffset(offset, i));
}

}  // namespace

const char* DetectionModeName(uint64_t mode) {
  return NameOf(kDetectionModeNames, mode, kUnknownDetectionMode);
}

// Matches the exact table names only: lower case and the fallback text return false and leave
// *mode unchanged.
bool DetectionModeOfName(const std::string& name, uint64_t* mode) {
  for (const ValueName& entry : kDetectionModeNames) {
    if (name != entry.name) continue;
    *mode = entry.value;
    return true;
  }
  return false;
}

const char* LatestErrorName(uint64_t error) {
  return NameOf(kLatestErrorNames, error, kUnknownLatestError);
}

VersionValues ReadVersion(const MessageBuffer& reply) {
  const uint64_t version = reply.Field(field::version::kInterfaceVersion);
  // Supported only for exactly kRequiredInterfaceVersion; older and newer versions both count as
  // unsupported.
  return {version, version == kRequiredInterfaceVersion};
}

InfoValues ReadInfo(const MessageBuffer& reply) {
  using namespace field::info;
  InfoValues info;
  info.serial_number = reply.Field(kSerialNumber);
  info.channels_count = reply.Field(kChannelsCount);
  info.outputs_count = reply.Field(kOutputsCount);
  ReadSlots(reply, kOutputNumber, info.output_number);
  // A count of 9 gives 4 valid outputs and a count of 2 gives 2; all four numbers are read either
  // way.
  info.valid_outputs = ValidSlots(info.outputs_count);
  return info;
}

SensorValues ReadSensor(const MessageBuffer& reply) {
  using namespace field::sensor;
  return {reply.Field(kDetectionMode), reply.Field(kMinimumAllowedPassingTimeInUs),
          reply.Field(kMaximumAllowedPassingTimeIn100ms), reply.Field(kMinimumAllowedSizeIn100um)};
}

ChannelsValues ReadChannels(const MessageBuffer& reply) {
  ChannelsValues channels;
  channels.channels_count = reply.Field(field::channels::kChannelsCount);
  for (size_t i = 0; i < kSlots; ++i)
    for (size_t k = 0; k < kChannelValues; ++k)
      channels.channel[i][k] = reply.Field(SlotOffset(kChannelArgumentOrder[k], i));
  channels.valid_channels = ValidSlots(channels.channels_count);
  return channels;
}

OutputsValues ReadOutputs(const MessageBuffer& reply) {
  using namespace field::outputs;
  OutputsValues outputs;
  outputs.outputs_count = reply.Field(kOutputsCount);
  ReadSlots(reply, kOutputNumber, outputs.output_number);
  ReadSlots(reply, kQuantity, outputs.quantity);
  outputs.valid_outputs = ValidSlots(outputs.outputs_count);
  return outputs;
}

StatusValues ReadStatus(const MessageBuffer& reply) {
  using namespace field::status;
  StatusValues status;
  // Only exactly 1 reads as true; 2 or any other value is false.
  status.running = IsYes(reply.Field(kRunning));
  status.signal_strength_ok = IsYes(reply.Field(kSignalStengthOk));
  status.latest_error = reply.Field(kLatestError);
  status.channels_count = reply.Field(kChannelsCount);
  // Channel counters are kept by slot position only; this record carries no channel numbers for
  // them.
  ReadSlots(reply, kChannelCount, status.channel_count);
  status.outputs_count = reply.Field(kOutputsCount);
  ReadSlots(reply, kOutputNumber, status.output_number);
  ReadSlots(reply, kCount, status.count);
  status.valid_channels = ValidSlots(status.channels_count);
  status.valid_outputs = ValidSlots(status.outputs_count);
  return status;
}

TimerValues ReadTimer(const MessageBuffer& reply) {
  using namespace field::timer;
  return {reply.Field(kObjectDetectionTimerInUs), reply.Field(kGeneralPurposeTimerInUs)};
}

// Maps index k to its wire offset and then to the protocol name: k = 2 gives offset 112,
// "minimum_passing_time_in_us". k must be below kChannelValues.
const char* ChannelValueName(size_t k) {
  for (const FieldInfo& info : kChannelsFields)
    if (info.offset == kChannelArgumentOrder[k]) return info.name;
  return "";
}

}  // namespace pexu
