/*
 * Checks the protocol tables against fixed expectations. These are each code's request and reply
 * sizes, unique words and codes, the little-endian field layout, and how channel arguments map to
 * wire offsets. The last test checks that each array's last slot ends exactly at its message size.
 */
#include "device/protocol.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pexu {
namespace {

TEST(Layouts, SizesByCode) {
  struct Case {
    CommandCode code;
    size_t request, reply;
  };
  const Case cases[] = {
      {2, 8, 16},   {3, 8, 64},   {4, 8, 40},   {5, 8, 208},  {6, 8, 80},
      {7, 8, 144},  {8, 8, 24},   {20, 40, 16}, {21, 208, 16}, {22, 80, 16},
      {30, 8, 16},  {31, 8, 16},  {32, 8, 16},  {33, 8, 16},
  };
  for (const auto& c : cases) {
    const CommandInfo* info = FindCommand(c.code);
    ASSERT_NE(info, nullptr) << c.code;
    EXPECT_EQ(info->request_size, c.request) << c.code;
    EXPECT_EQ(info->reply_size, c.reply) << c.code;
    EXPECT_LE(info->request_size, kMessageBufferSize);
    EXPECT_LE(info->reply_size, kMessageBufferSize);
  }
  EXPECT_EQ(FindCommand(1), nullptr);
  EXPECT_EQ(FindCommand(9), nullptr);
  // Its low 32 bits equal get_version's code 2; it must still miss, as FindCommand compares all 64
  // bits.
  EXPECT_EQ(FindCommand(0x100000002ull), nullptr);
}

TEST(Layouts, WordsAndCodesAreUnique) {
  std::set<std::string> words;
  std::set<CommandCode> codes;
  for (const auto& c : kCommands) {
    words.insert(c.word);
    codes.insert(c.code);
    // Ties the write kind to the trailing separator, which CommandName relies on when it drops the
    // last character.
    EXPECT_EQ(c.kind == CommandKind::kConfigWrite, std::string(c.word).back() == kWriteSeparator);
  }
  EXPECT_EQ(words.size(), 14u);
  EXPECT_EQ(codes.size(), 14u);
}

TEST(Layouts, FieldsAreLittleEndian) {
  MessageBuffer buffer;
  buffer.SetField(8, 0x8877665544332211ull);
  EXPECT_EQ(buffer.bytes[8], 0x11);
  EXPECT_EQ(buffer.bytes[15], 0x88);
  EXPECT_EQ(buffer.Field(8), 0x8877665544332211ull);
  buffer.SetField(field::kCommand, kGetVersion);
  const uint8_t get_version[8] = {2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(buffer.bytes, get_version, 8));
}

TEST(Layouts, ChannelsRequestGolden) {
  // One channel: count 1, then number 7, size 10, passing time 20, area 30,
  // gap suppression 40, expected passing time 50, in argument order.
  MessageBuffer buffer;
  buffer.SetField(field::channels::kChannelsCount, 1);
  const uint64_t values[6] = {7, 10, 20, 30, 40, 50};
  for (size_t k = 0; k < 6; ++k)
    buffer.SetField(SlotOffset(kChannelArgumentOrder[k], 0), values[k]);
  const struct {
    size_t offset;
    uint64_t value;
  } expected[] = {{8, 1}, {16, 7}, {48, 10}, {80, 30}, {112, 20}, {144, 40}, {176, 50}};
  for (const auto& e : expected) EXPECT_EQ(buffer.Field(e.offset), e.value) << e.offset;
}

TEST(Layouts, LastArraySlotsEndAtTheirMessageSize) {
  // The fourth slot of the array at 176 starts at 176 + 24 = 200 and ends at 208, the channels
  // reply size and kMessageBufferSize.
  EXPECT_EQ(SlotOffset(field::channels::kMinimumExpectedPassingTimeIn100us, 3) + 8, 208u);
  EXPECT_EQ(SlotOffset(field::outputs::kQuantity, 3) + 8, 80u);
  EXPECT_EQ(SlotOffset(field::status::kCount, 3) + 8, 144u);
  EXPECT_EQ(SlotOffset(field::info::kOutputNumber, 3) + 8, 64u);
  EXPECT_EQ(field::sensor::kMinimumAllowedSizeIn100um + 8, 40u);
  EXPECT_EQ(field::timer::kGeneralPurposeTimerInUs + 8, 24u);
  EXPECT_EQ(field::status::kOutputsCount, 72u);
}

}  // namespace
}  // namespace pexu
