/*
 * Tests the configuration write fill routines against byte layouts written out by hand rather than
 * taken from the protocol header. Each case starts from a buffer filled with a stale byte pattern
 * and the command code, runs FillConfigWrite or PrepareConfigWrite, and compares the whole buffer,
 * one 8-byte field at a time, with an expected buffer built from the same start. Rejected argument
 * lists are checked for their exact error line, and count errors also for leaving the buffer
 * unchanged. ConvertArgument is tested on its own with edge tokens.
 */
#include "device/config_write.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pexu {
namespace {

// Offsets and sizes below are written out as the device documents them.
struct FieldValue {
  size_t offset;
  uint64_t value;
};
using Fields = std::vector<FieldValue>;

constexpr uint8_t kStale = 0xAB;  // what an earlier message left in the buffer

size_t RequestSize(CommandCode code) { return FindCommand(code)->request_size; }

// The buffer as the command loop hands it over: stale bytes, the code written.
MessageBuffer StaleBuffer(CommandCode code) {
  MessageBuffer buffer;
  // Any field the code under test fails to write then reads as a repeated kStale pattern, which is
  // neither zero nor a written value.
  std::memset(buffer.bytes, kStale, sizeof buffer.bytes);
  // Offset 0 is the command field; the fill routines leave it alone, so the actual and expected
  // buffers both keep the code there.
  buffer.SetField(0, code);
  return buffer;
}

// Slot s of a channels request, the values in argument order.
Fields ChannelSlot(size_t s, uint64_t number, uint64_t size, uint64_t passing_time,
                   uint64_t area, uint64_t gap, uint64_t expected_passing_time) {
  // Each array holds one 8-byte value per slot, so slot 1's number sits at 24 and its area at 88;
  // the argument order puts passing time (array at 112) before area (array at 80).
  const size_t slot = 8 * s;
  return {{16 + slot, number}, {48 + slot, size},  {112 + slot, passing_time},
          {80 + slot, area},   {144 + slot, gap},  {176 + slot, expected_passing_time}};
}

// Concatenates field lists so that the count field and several slots form one case.
Fields Join(std::initializer_list<Fields> parts) {
  Fields all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string Text(const wxString& s) { return std::string(s.utf8_str()); }

struct AcceptedCase {
  const char* what;
  CommandCode code;
  const char* arguments;
  Fields fields;  // every other request byte after the command must be zero
};

// In the extreme sensor case, -1 sign-extends to all ones, -2147483649 clamps to INT32_MIN and
// widens to 0xFFFFFFFF80000000, and "1,2" converts to 1.
const AcceptedCase kAccepted[] = {
    {"sensor", 20, "3 100 20 5", {{8, 3}, {16, 100}, {24, 20}, {32, 5}}},
    {"sensor, blanks, tabs and line breaks", 20, " \t 3\r\n\n100   20\t\t5 \r\n",
     {{8, 3}, {16, 100}, {24, 20}, {32, 5}}},
    {"sensor, extreme and odd numbers", 20, "-1 -2147483649 99999999999999999999 1,2",
     {{8, UINT64_MAX}, {16, 0xFFFFFFFF80000000}, {24, 2147483647}, {32, 1}}},
    {"channels, one slot", 21, "1 7 10 20 30 40 50",
     Join({{{8, 1}}, ChannelSlot(0, 7, 10, 20, 30, 40, 50)})},
    {"channels, count with a plus sign", 21, "+1 7 10 20 30 40 50",
     Join({{{8, 1}}, ChannelSlot(0, 7, 10, 20, 30, 40, 50)})},
    {"channels, two slots, odd spacing", 21, "\t2  7 10 20 30 40 50\n8 11 21 31 41 51  ",
     Join({{{8, 2}}, ChannelSlot(0, 7, 10, 20, 30, 40, 50),
           ChannelSlot(1, 8, 11, 21, 31, 41, 51)})},
    {"channels, four slots", 21,
     "4 1 10 20 30 40 50 2 11 21 31 41 51 3 12 22 32 42 52 4 13 23 33 43 53",
     Join({{{8, 4}}, ChannelSlot(0, 1, 10, 20, 30, 40, 50), ChannelSlot(1, 2, 11, 21, 31, 41, 51),
           ChannelSlot(2, 3, 12, 22, 32, 42, 52), ChannelSlot(3, 4, 13, 23, 33, 43, 53)})},
    {"channels, no slots", 21, "0", {{8, 0}}},
    {"outputs", 22, "2 1 100 2 200", {{8, 2}, {16, 1}, {24, 2}, {48, 100}, {56, 200}}},
    {"outputs, count with leading zero, negative number", 22, "02 -1 +5 3 2abc",
     {{8, 2}, {16, UINT64_MAX}, {24, 3}, {48, 5}, {56, 2}}},
    {"outputs, count followed by letters", 22, "2abc 1 1 2 2",
     {{8, 2}, {16, 1}, {24, 2}, {48, 1}, {56, 2}}},
    {"outputs, four slots", 22, "4 1 10 2 20 3 30 4 40",
     {{8, 4}, {16, 1}, {24, 2}, {32, 3}, {40, 4}, {48, 10}, {56, 20}, {64, 30}, {72, 40}}},
    {"outputs, no slots", 22, "0", {{8, 0}}},
};

TEST(ConfigWrite, FillsTheWholeRequest) {
  for (const auto& c : kAccepted) {
    SCOPED_TRACE(c.what);
    MessageBuffer buffer = StaleBuffer(c.code);
    wxString error;
    EXPECT_TRUE(FillConfigWrite(c.code, c.arguments, buffer, error));
    EXPECT_EQ(Text(error), "");

    // Unused slots go out as zeros, bytes beyond the request stay untouched.
    MessageBuffer expected = StaleBuffer(c.code);
    // Everything after the command field up to the request size is expected as zero, then the
    // case's listed fields are laid over it.
    std::memset(expected.bytes + 8, 0, RequestSize(c.code) - 8);
    for (const auto& f : c.fields) expected.SetField(f.offset, f.value);
    // Walking the full buffer, not just the request, also catches writes past the request size.
    for (size_t offset = 0; offset < kMessageBufferSize; offset += 8)
      EXPECT_EQ(buffer.Field(offset), expected.Field(offset)) << "offset " << offset;
  }
}

TEST(ConfigWrite, RejectsBadArgumentLists) {
  // The expected lines are spelled out here, so any change in the implementation's wording fails
  // the test.
  const char kCount[] = "ERROR: invalid parameter count\n";
  const char kChalles[] = "ERROR: invalid challes count\n";
  // Some shapes pass the count check and fail only on the declared count: "2 7 10 20 30 40 50" has
  // the seven tokens of one slot but says 2, and "4294967296" is a lone count that clamps to
  // INT32_MAX, not 0.
  const struct {
    CommandCode code;
    const char* arguments;
    const char* error;
  } cases[] = {
      {20, "", kCount},
      {20, " \t\r\n ", kCount},
      {20, "1 2 3", kCount},
      {20, "1 2 3 4 5", kCount},
      {21, "", kCount},
      {21, "1 2 3 4 5 6", kCount},
      {21, "1 2 3 4 5 6 7 8", kCount},
      {21, "5 1 2 3 4 5 6 1 2 3 4 5 6 1 2 3 4 5 6 1 2 3 4 5 6 1 2 3 4 5 6", kCount},
      {21, "2 7 10 20 30 40 50", kChalles},
      {21, "1", kChalles},
      {21, "-1", kChalles},
      {21, "4294967296", kChalles},
      {22, "", kCount},
      {22, "1 2", kCount},
      {22, "2 1 2 3", kCount},
      {22, "5 1 1 2 2 3 3 4 4 5 5", kCount},
      {22, "1,2", kChalles},
      {22, "2 1 2", kChalles},
      {22, "0 1 2", kChalles},
  };
  for (const auto& c : cases) {
    // Labels each failure with its code and argument text, since all cases share one loop.
    SCOPED_TRACE(testing::Message() << c.code << " '" << c.arguments << "'");
    MessageBuffer buffer = StaleBuffer(c.code);
    wxString error;
    EXPECT_FALSE(FillConfigWrite(c.code, c.arguments, buffer, error));
    EXPECT_EQ(Text(error), c.error);
    // A wrong number of arguments is found before anything is converted.
    if (std::string(c.error) == kCount) {
      // A fresh stale buffer is the state before the call, so memcmp shows that nothing was
      // converted or cleared.
      const MessageBuffer untouched = StaleBuffer(c.code);
      EXPECT_EQ(0, std::memcmp(buffer.bytes, untouched.bytes, sizeof buffer.bytes));
    }
  }
}

// PrepareConfigWrite skips the command word by its length, so the first number must land at offset
// 8 for the sensor and at 16, the first slot's field, for the other two.
TEST(ConfigWrite, ArgumentsFollowTheCommandWord) {
  const struct {
    CommandCode code;
    const char* parameter;
    size_t offset;
    uint64_t value;
  } cases[] = {
      {20, "put_config_sensor=4 5 6 7", 8, 4},
      {21, "put_config_channels=1 7 10 20 30 40 50", 16, 7},
      {22, "put_config_outputs=1 9 8", 16, 9},
  };
  for (const auto& c : cases) {
    MessageBuffer buffer = StaleBuffer(c.code);
    EXPECT_TRUE(PrepareConfigWrite(c.code, c.parameter, buffer)) << c.parameter;
    EXPECT_EQ(buffer.Field(c.offset), c.value) << c.parameter;
  }
}

// Only ASCII digits and ASCII white space count; a sign must be followed directly by digits, so "-
// 1" and "+-1" give 0, and every magnitude from 2147483648 up clamps, including one just past
// 2^64.
TEST(ConfigWrite, ConvertsLikeTheRuntime) {
  const struct {
    const char* token;  // UTF-8
    int32_t value;
  } cases[] = {
      {"+2", 2},
      {"02", 2},
      {"2abc", 2},
      {"abc", 0},
      {"12abc", 12},
      {"1,2", 1},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"+-1", 0},
      {"- 1", 0},
      {"-1", -1},
      {"-0", 0},
      {"\v7", 7},
      {"\f \v-7x", -7},
      {"000000000000000000000042", 42},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"4294967297", 2147483647},
      {"18446744073709551617", 2147483647},
      {"99999999999999999999", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999", INT32_MIN},
      {"\xEF\xBC\x91\xEF\xBC\x92", 0},  // fullwidth digits are no digits
      {"7\xC3\xA9" "5", 7},
      {"\xC2\xA0" "5", 0},  // a no-break space is not leading white space
  };
  // FromUTF8 turns the multi-byte tokens into single wide characters, so the non-ASCII cases reach
  // ConvertArgument as whole characters rather than stray bytes.
  for (const auto& c : cases)
    EXPECT_EQ(ConvertArgument(wxString::FromUTF8(c.token)), c.value) << c.token;
}

}  // namespace
}  // namespace pexu
