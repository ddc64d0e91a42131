/*
 * Checks DeviceModel's counting, timers, result rules and power-on layout. Request builds each
 * request, Ask runs it through Handle at a millisecond offset from a zero power-on time, and the
 * tests then read fields of the reply or a Snapshot. Each test makes its own model, usually
 * counting 3 objects per second, so expected counts follow from start and stop times alone: a
 * start at 1 s gives 6 objects at 3 s.
 */
#include "sim/device_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace pexu::sim {
namespace {

using Clock = DeviceModel::Clock;
using std::chrono::milliseconds;

// The clock's epoch; every test time is an offset from it.
const Clock::time_point kPowerOn{};

// A request of the command's request size with the given fields set.
std::vector<uint8_t> Request(CommandCode code,
                             std::vector<std::pair<size_t, uint64_t>> fields = {}) {
  const CommandInfo* info = FindCommand(code);
  // Unknown codes get an 8-byte request, just room for the command, so Handle can still read it.
  std::vector<uint8_t> request(info ? info->request_size : 8);
  WriteField(request.data(), field::kCommand, code);
  // Offsets are byte offsets into the request, so SlotOffset places a value in one slot of a
  // per-slot array.
  for (auto [offset, value] : fields) WriteField(request.data(), offset, value);
  return request;
}

// Runs one request at `at` milliseconds after power-on; returns the reply.
std::vector<uint8_t> Ask(DeviceModel& model, const std::vector<uint8_t>& request,
                         int at_ms = 0) {
  uint8_t reply[kMessageBufferSize];
  // Only the returned size is kept from the full buffer, so tests can check reply lengths.
  size_t size = model.Handle(request.data(), request.size(), reply,
                             kPowerOn + milliseconds(at_ms));
  return std::vector<uint8_t>(reply, reply + size);
}

ResultCode ResultOf(const std::vector<uint8_t>& reply) {
  return ReadField(reply.data(), field::result::kResultCode);
}

TEST(SimDeviceModel, CountsObjectsWhileRunningAndResets) {
  // Start at 1 s; two further seconds at 3 objects per second give 6 whole objects at 3 s.
  DeviceModel model(3.0, kPowerOn);
  EXPECT_EQ(ResultOf(Ask(model, Request(kStart), 1000)), kResultOk);
  EXPECT_EQ(model.Snapshot(kPowerOn + milliseconds(3000)).channel_count[0], 6u);

  const std::vector<uint8_t> status = Ask(model, Request(kGetStatus), 3000);
  // The default profile has kSlots channels and outputs, so every slot shows the count.
  for (size_t slot = 0; slot < kSlots; ++slot) {
    EXPECT_EQ(ReadField(status.data(), SlotOffset(field::status::kChannelCount, slot)), 6u);
    EXPECT_EQ(ReadField(status.data(), SlotOffset(field::status::kCount, slot)), 6u);
  }

  // The 6th object came at 3 s: 200 ms later the detection timer shows it.
  const std::vector<uint8_t> timer = Ask(model, Request(kGetTimer), 3200);
  // A few microseconds of tolerance cover the double fraction behind last_object_ being converted
  // to clock ticks.
  EXPECT_NEAR(double(ReadField(timer.data(), field::timer::kObjectDetectionTimerInUs)),
              200000.0, 5.0);
  // The general-purpose timer counts from the start at 1 s: 3.2 s minus 1 s is 2,200,000 us.
  EXPECT_EQ(ReadField(timer.data(), field::timer::kGeneralPurposeTimerInUs), 2200000u);

  Ask(model, Request(kStop), 4000);  // 9 objects, then no more
  // Three seconds of running at 3 per second: the count stays at 9 long after the stop.
  EXPECT_EQ(model.Snapshot(kPowerOn + milliseconds(60000)).output_count[3], 9u);
  EXPECT_EQ(ResultOf(Ask(model, Request(kResetCounters), 61000)), kResultOk);
  EXPECT_EQ(model.Snapshot(kPowerOn + milliseconds(62000)).channel_count[2], 0u);
}

TEST(SimDeviceModel, TimerBeforeAnyStart) {
  DeviceModel model(3.0, kPowerOn);
  // With no start and no object yet, the detection timer counts from power-on (1.5 s) and the
  // general-purpose timer reads 0.
  const std::vector<uint8_t> timer = Ask(model, Request(kGetTimer), 1500);
  EXPECT_EQ(ReadField(timer.data(), field::timer::kObjectDetectionTimerInUs), 1500000u);
  EXPECT_EQ(ReadField(timer.data(), field::timer::kGeneralPurposeTimerInUs), 0u);
}

// One refusal rule: the device is prepared, then one request is judged.
struct ResultCase {
  const char* name;
  std::vector<std::vector<uint8_t>> before;  // requests sent first
  std::vector<uint8_t> request;
  ResultCode expected;
};

TEST(SimDeviceModel, ResultRules) {
  namespace s = field::sensor;
  namespace c = field::channels;
  namespace o = field::outputs;
  // Detection mode 4 is the mode kAutomaticModeRestart accepts, as the two restart cases show.
  const auto automatic = Request(kPutConfigSensor, {{s::kDetectionMode, 4}});
  const ResultCase cases[] = {
      {"sensor write while running", {Request(kStart)}, Request(kPutConfigSensor), kResultNotStopped},
      {"channels write while running", {Request(kStart)},
       Request(kPutConfigChannels, {{c::kChannelsCount, 1}, {c::kChannelNumber, 1}}), kResultNotStopped},
      {"outputs write while running", {Request(kStart)},
       Request(kPutConfigOutputs, {{o::kOutputsCount, 0}}), kResultNotStopped},
      {"running outranks a bad parameter", {Request(kStart)},
       Request(kPutConfigSensor, {{s::kDetectionMode, 5}}), kResultNotStopped},
      {"detection mode 5", {}, Request(kPutConfigSensor, {{s::kDetectionMode, 5}}), kResultInvalidParameter},
      {"detection mode with high bits", {},
       Request(kPutConfigSensor, {{s::kDetectionMode, 0x100000004}}), kResultInvalidParameter},
      {"detection mode 4", {}, automatic, kResultOk},
      {"channels count 5", {}, Request(kPutConfigChannels, {{c::kChannelsCount, 5}}), kResultInvalidParameter},
      {"channel number 9", {},
       Request(kPutConfigChannels, {{c::kChannelsCount, 2}, {SlotOffset(c::kChannelNumber, 0), 1},
                                    {SlotOffset(c::kChannelNumber, 1), 9}}),
       kResultInvalidParameter},
      {"channel number 0", {},
       Request(kPutConfigChannels, {{c::kChannelsCount, 1}, {c::kChannelNumber, 0}}), kResultInvalidParameter},
      {"channel number 9 beyond the count", {},
       Request(kPutConfigChannels, {{c::kChannelsCount, 1}, {SlotOffset(c::kChannelNumber, 0), 4},
                                    {SlotOffset(c::kChannelNumber, 1), 9}}),
       kResultOk},
      {"outputs count 5", {}, Request(kPutConfigOutputs, {{o::kOutputsCount, 5}}), kResultInvalidParameter},
      {"output number 5", {},
       Request(kPutConfigOutputs, {{o::kOutputsCount, 1}, {o::kOutputNumber, 5}}), kResultInvalidParameter},
      {"automatic restart outside mode 4", {}, Request(kAutomaticModeRestart), kResultNotInAutomaticMode},
      {"automatic restart in mode 4", {automatic}, Request(kAutomaticModeRestart), kResultOk},
      {"start while running", {Request(kStart)}, Request(kStart), kResultOk},
      {"stop while stopped", {}, Request(kStop), kResultOk},
      {"reset while running", {Request(kStart)}, Request(kResetCounters), kResultOk},
  };
  for (const ResultCase& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh model for each case means no case sees another's state; every preparing request must
    // succeed or the case stops.
    DeviceModel model(3.0, kPowerOn);
    for (const auto& request : test.before) ASSERT_EQ(ResultOf(Ask(model, request)), kResultOk);
    // Snapshots at power-on let no time pass, so only the judged request can change the state.
    const DeviceState before = model.Snapshot(kPowerOn);
    const std::vector<uint8_t> reply = Ask(model, test.request);
    // Every command judged here, write or control, has a 16-byte reply.
    ASSERT_EQ(reply.size(), 16u);
    // The reply echoes the request's command, read from the request's first field.
    EXPECT_EQ(ReadField(reply.data(), field::kCommand), ReadField(test.request.data(), 0));
    EXPECT_EQ(ResultOf(reply), test.expected);
    // A refusal must leave the mode, both counts and the running flag unchanged.
    if (test.expected != kResultOk) {
      const DeviceState after = model.Snapshot(kPowerOn);
      EXPECT_EQ(after.detection_mode, before.detection_mode);
      EXPECT_EQ(after.channels_count, before.channels_count);
      EXPECT_EQ(after.outputs_count, before.outputs_count);
      EXPECT_EQ(after.running, before.running);
    }
  }
}

TEST(SimDeviceModel, AutomaticRestartStartsTheDevice) {
  DeviceModel model(3.0, kPowerOn);
  Ask(model, Request(kPutConfigSensor, {{field::sensor::kDetectionMode, 4}}));
  Ask(model, Request(kAutomaticModeRestart));
  EXPECT_TRUE(model.Snapshot(kPowerOn).running);
}

TEST(SimDeviceModel, WriteWithCountNStoresOnlyTheFirstNSlots) {
  namespace c = field::channels;
  DeviceModel model(3.0, kPowerOn);
  // Count 1, with channel number 3 in slot 0 of all six arrays and 777 elsewhere, so only slot 0
  // of each array may be stored; 32 is the byte stride between arrays, 8 bytes for each of the
  // four slots.
  std::vector<uint8_t> channels = Request(kPutConfigChannels, {{c::kChannelsCount, 1}});
  for (size_t a = 0; a < 6; ++a)
    for (size_t slot = 0; slot < kSlots; ++slot)
      WriteField(channels.data(), SlotOffset(c::kChannelNumber + 32 * a, slot),
                 slot == 0 ? 3 : 777);
  ASSERT_EQ(ResultOf(Ask(model, channels)), kResultOk);

  const std::vector<uint8_t> reply = Ask(model, Request(kGetConfigChannels));
  ASSERT_EQ(reply.size(), 208u);
  EXPECT_EQ(ReadField(reply.data(), c::kChannelsCount), 1u);
  for (size_t a = 0; a < 6; ++a) {
    EXPECT_EQ(ReadField(reply.data(), SlotOffset(c::kChannelNumber + 32 * a, 0)), 3u);
    // Slots 1 to 3 must not have taken 777; slot 1 of the number array keeps its power-on number,
    // 2.
    for (size_t slot = 1; slot < kSlots; ++slot)
      EXPECT_NE(ReadField(reply.data(), SlotOffset(c::kChannelNumber + 32 * a, slot)), 777u);
  }
  EXPECT_EQ(ReadField(reply.data(), SlotOffset(c::kChannelNumber, 1)), 2u);  // as before
}

TEST(SimDeviceModel, UnknownCodeIsAnsweredWithoutEcho) {
  DeviceModel model(3.0, kPowerOn);
  // The codes 99, kKeyRequest, and a code with bits above the low 32 set must all be unknown to
  // the model.
  for (CommandCode code : {CommandCode(99), CommandCode(kKeyRequest), CommandCode(0x100000002)}) {
    const std::vector<uint8_t> reply = Ask(model, Request(code));
    ASSERT_EQ(reply.size(), 16u);
    // Unknown commands are not echoed: the 16-byte reply has command field 0.
    EXPECT_EQ(ReadField(reply.data(), field::kCommand), 0u);
    EXPECT_EQ(ResultOf(reply), kResultInvalidCommand);
  }
}

TEST(SimDeviceModel, WholeObjectsSaturate) {
  // NaN, negatives and fractions below 1 give 0; 2^53 converts exactly; 2^64 and above, up to
  // infinity, saturate.
  const struct {
    double objects;
    uint64_t expected;
  } cases[] = {
      {0, 0},
      {0.99, 0},
      {-5, 0},
      {std::nan(""), 0},
      {3.7, 3},
      {9007199254740992.0, 9007199254740992u},
      {18446744073709551616.0, UINT64_MAX},
      {1e20, UINT64_MAX},
      {1e308, UINT64_MAX},
      {INFINITY, UINT64_MAX},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.objects);
    EXPECT_EQ(WholeObjects(test.objects), test.expected);
  }
}

TEST(SimDeviceModel, RateIsBoundedSoCountersStayBelievable) {
  // A rate of 1e20 is clamped to kMaxObjectsPerSecond, so one second of running counts 1,000,000.
  DeviceModel model(1e20, kPowerOn);
  Ask(model, Request(kStart));
  EXPECT_EQ(model.Snapshot(kPowerOn + milliseconds(1000)).channel_count[0],
            uint64_t(kMaxObjectsPerSecond));
}

TEST(SimDeviceModel, PowerOnStateHasOnlyTheSlotsOfTheProfile) {
  // Each profile is serial number, channels, outputs; {7, 4, 0} is serial 7 with four channels and
  // no outputs.
  const struct {
    DeviceProfile profile;
    uint64_t numbered_channels;
    uint64_t numbered_outputs;
  } cases[] = {
      {DeviceProfile(), 4, 4},
      {{1, 2, 1}, 2, 1},
      {{0, 0, 0}, 0, 0},
      {{7, 4, 0}, 4, 0},
  };
  for (const auto& test : cases) {
    // The trace label packs both counts into one number, e.g. 21 for two channels and one output.
    SCOPED_TRACE(test.numbered_channels * 10 + test.numbered_outputs);
    const DeviceState state = PowerOnState(test.profile);
    EXPECT_EQ(state.serial_number, test.profile.serial_number);
    EXPECT_EQ(state.channels_count, test.numbered_channels);
    EXPECT_EQ(state.outputs_count, test.numbered_outputs);
    EXPECT_EQ(state.detection_mode, uint64_t(kLeaving));
    for (size_t slot = 0; slot < kSlots; ++slot) {
      const bool channel = slot < test.numbered_channels, output = slot < test.numbered_outputs;
      // Slots the unit lacks stay zero in both the number array and the defaults array.
      EXPECT_EQ(state.channels[0][slot], channel ? slot + 1 : 0);
      EXPECT_EQ(state.channels[1][slot], channel ? 10u : 0u);
      EXPECT_EQ(state.output_number[slot], output ? slot + 1 : 0);
      EXPECT_EQ(state.quantity[slot], output ? 1u : 0u);
    }
  }
}

TEST(SimDeviceModel, CountersOnlyInTheSlotsTheUnitHas) {
  // Serial 1 with one channel and three outputs, counting 1000 per second, so one second yields
  // 1000 in just those slots.
  DeviceModel model(1000.0, kPowerOn, {1, 1, 3});
  Ask(model, Request(kStart));
  const std::vector<uint8_t> status = Ask(model, Request(kGetStatus), 1000);
  for (size_t slot = 0; slot < kSlots; ++slot) {
    EXPECT_EQ(ReadField(status.data(), SlotOffset(field::status::kChannelCount, slot)),
              slot < 1 ? 1000u : 0u);
    EXPECT_EQ(ReadField(status.data(), SlotOffset(field::status::kCount, slot)),
              slot < 3 ? 1000u : 0u);
  }
}

}  // namespace
}  // namespace pexu::sim
