/*
 * Checks the mapping between configurations and device messages. A written section is turned into
 * a query reply and read back. A channels request is checked byte offset by byte offset for values
 * and zeros. A reply's count is checked to limit the entries read, and get_info is checked to
 * yield counts and output numbers. Replies are built by hand with SetField, and configurations
 * come from YAML through test::ConfigOf.
 */
#include "fleet/config_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fleet/test_config.h"

namespace pexu::fleet {
namespace {

using test::ConfigOf;

// The reply a unit gives to the query of `section` when it holds what the
// write request `request` carries: the same message under the query's code.
MessageBuffer ReplyHolding(Section section, MessageBuffer request) {
  // This relies on a query reply sharing the layout of the write request, so only the command
  // field needs changing.
  request.SetField(field::kCommand, InfoOf(section).get);
  return request;
}

TEST(FleetConfigMessages, AWrittenSectionReadsBackTheSame) {
  const std::string cases[] = {
      "sensor: {detection_mode: LEAVING_DISJOINT_AUTOMATIC, minimum_allowed_passing_time_in_us: "
      "2147483647, maximum_allowed_passing_time_in_100ms: 0, minimum_allowed_size_in_100um: 7}\n"
      "channels: []\noutputs: []",
      "sensor: {detection_mode: STATIC, minimum_allowed_passing_time_in_us: 1, "
      "maximum_allowed_passing_time_in_100ms: 2, minimum_allowed_size_in_100um: 3}\n"
      "channels: [{channel_number: 3, minimum_size_in_100um: 1, minimum_passing_time_in_us: 2, "
      "minimum_area_in_us_x_100um: 3, gap_suppression_time_in_us: 4, "
      "minimum_expected_passing_time_in_100us: 5}, {channel_number: 1, minimum_size_in_100um: 6, "
      "minimum_passing_time_in_us: 7, minimum_area_in_us_x_100um: 8, "
      "gap_suppression_time_in_us: 9, minimum_expected_passing_time_in_100us: 10}]\n"
      "outputs: [{output_number: 4, quantity: 2147483647}, {output_number: 2, quantity: 0}, "
      "{output_number: 1, quantity: 1}]",
  };
  // Each YAML configuration has every section written and then read into an empty Config. Equality
  // shows that extremes such as 2147483647 and 0 survive and that list order is kept.
  for (const std::string& yaml : cases) {
    SCOPED_TRACE(yaml);
    const Config written = ConfigOf(yaml);
    Config read;
    for (Section section : kSections) {
      MessageBuffer request;
      const size_t size = FillWriteRequest(section, written, &request);
      // The returned size must be the put command's full request size, not only the part the slots
      // use.
      EXPECT_EQ(size, FindCommand(InfoOf(section).put)->request_size);
      EXPECT_EQ(request.Field(field::kCommand), InfoOf(section).put);
      SectionFromReply(section, ReplyHolding(section, request), &read);
    }
    EXPECT_EQ(read, written);
  }
}

TEST(FleetConfigMessages, ARequestHoldsEachValueAtItsOffsetAndZerosBeyondTheCount) {
  MessageBuffer request;
  // Filling the buffer with 0xAB shows that FillWriteRequest clears everything up to the size, not
  // just the fields it sets.
  std::fill(request.bytes, request.bytes + kMessageBufferSize, 0xAB);  // an earlier message
  const Config config = ConfigOf(
      "channels: [{channel_number: 7, minimum_size_in_100um: 10, minimum_passing_time_in_us: 20, "
      "minimum_area_in_us_x_100um: 30, gap_suppression_time_in_us: 40, "
      "minimum_expected_passing_time_in_100us: 50}]");
  // 208 bytes is 26 eight-byte fields, and the loop below checks each of them.
  ASSERT_EQ(FillWriteRequest(Section::kChannels, config, &request), 208u);
  // The layout is command at 0 and count at 8, then slot 0's values 32 bytes apart from 16. The
  // gaps between them belong to the other slots and must read zero. Passing time sits at 112,
  // after area at 80, unlike its place in the YAML.
  const std::vector<std::pair<size_t, uint64_t>> expected = {
      {0, kPutConfigChannels}, {8, 1},   {16, 7},   {48, 10},
      {80, 30},                {112, 20}, {144, 40}, {176, 50}};
  for (size_t offset = 0; offset < 208; offset += 8) {
    uint64_t value = 0;
    for (const auto& [at, v] : expected)
      if (at == offset) value = v;
    EXPECT_EQ(request.Field(offset), value) << offset;
  }
}

TEST(FleetConfigMessages, RepliesGiveTheValidSlotsOnly) {
  MessageBuffer reply;
  reply.SetField(field::kCommand, kGetConfigOutputs);
  for (size_t slot = 0; slot < kSlots; ++slot) {
    reply.SetField(SlotOffset(field::outputs::kOutputNumber, slot), slot + 1);
    reply.SetField(SlotOffset(field::outputs::kQuantity, slot), 10 * (slot + 1));
  }
  const struct {
    uint64_t count;
    size_t entries;
  } cases[] = {{0, 0}, {2, 2}, {4, 4}, {9, 4}, {UINT64_MAX, 4}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.count);
    reply.SetField(field::outputs::kOutputsCount, test.count);
    Config config;
    SectionFromReply(Section::kOutputs, reply, &config);
    ASSERT_TRUE(config.outputs);
    ASSERT_EQ(config.outputs->size(), test.entries);
    if (test.entries) {
      // The last entry is slot entries-1, which was filled with output number entries and quantity
      // 10 * entries.
      EXPECT_EQ(config.outputs->back(),
                WholeEntry(Section::kOutputs, {test.entries, 10 * test.entries}));
    }
  }
}

TEST(FleetConfigMessages, InfoTellsTheHardware) {
  MessageBuffer reply;
  reply.SetField(field::info::kChannelsCount, 2);
  reply.SetField(field::info::kOutputsCount, 3);
  for (size_t slot = 0; slot < kSlots; ++slot)
    reply.SetField(SlotOffset(field::info::kOutputNumber, slot), 5 + slot);
  const UnitHardware hardware = HardwareFromInfo(reply);
  EXPECT_EQ(hardware.channels_count, 2u);
  EXPECT_EQ(hardware.outputs_count, 3u);
  // Although every slot holds a number, only three come back, matching the outputs count of 3.
  EXPECT_EQ(hardware.output_numbers, (std::vector<uint64_t>{5, 6, 7}));
}

}  // namespace
}  // namespace pexu::fleet
