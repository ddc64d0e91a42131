/*
 * Tests FormatQueryReport on replies to query codes 2 to 8. Each reply is a MessageBuffer with the
 * code echoed at offset 0 and 64-bit fields set at byte offsets. It is formatted into a wxString
 * and compared as UTF-8. A table of exact texts fixes the verbose and terse forms. Further tests
 * check the mode and error names, the yes/no rule, the cap of four slots on every list, replies
 * filled at random, and that each verbose label is the protocol table's name for the field it
 * shows. The random test also passes the same buffers through FormatCommandResult.
 */
#include "device/reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "device/results.h"

namespace pexu {
namespace {

// Offsets below are written out as the device documents them, so that a
// wrong layout constant shows up here too.
struct FieldValue {
  // Byte offset in the reply; fields lie 8 bytes apart, from 8 on, after the code at 0.
  size_t offset;
  uint64_t value;
};
using Fields = std::vector<FieldValue>;

// Prints as 18446744073709551615, so a case using it shows that values print unsigned and in all
// 64 bits.
constexpr uint64_t kMax = UINT64_MAX;
// Prints as 9223372036854775808; used as a count, it must still be capped at four slots rather
// than read as negative.
constexpr uint64_t kBit63 = 1ull << 63;

// The code goes to offset 0 first, then each listed field in list order.
MessageBuffer Reply(CommandCode code, const Fields& fields) {
  MessageBuffer reply;
  reply.SetField(0, code);
  for (const auto& f : fields) reply.SetField(f.offset, f.value);
  return reply;
}

struct Outcome {
  std::string text;
  bool goes_on;
};

// is_entry0 defaults to false, so most cases read as a later entry. The wxString goes through
// utf8_str so that EXPECT_EQ compares plain std::string.
Outcome Report(CommandCode code, const MessageBuffer& reply, bool verbose,
               bool is_entry0 = false) {
  wxString out;
  const bool goes_on = FormatQueryReport(code, reply, verbose, is_entry0, out);
  return {std::string(out.utf8_str()), goes_on};
}

// getline drops the piece after the final '\n': "a\nb\n" gives two lines, and an empty text gives
// none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Info: serial 123456, 4 channels, output numbers 11 to 14.
Fields Info(uint64_t outputs_count, uint64_t serial = 123456) {
  // Offset 24 is outputs_count. Offsets 32 to 56 hold all four output numbers whatever the count,
  // so the terse form lists all four while the verbose form lists only the first outputs_count.
  return {{8, serial}, {16, 4}, {24, outputs_count}, {32, 11}, {40, 12}, {48, 13}, {56, 14}};
}

// Channels: slot s holds number 7+s, size 10+s, passing time 20+s, area 30+s,
// gap suppression 40+s, expected passing time 50+s.
Fields Channels(uint64_t count) {
  // Six arrays of four 8-byte slots: numbers at 16, sizes at 48, areas at 80, passing times at
  // 112, gap suppression at 144, expected passing times at 176.
  Fields fields{{8, count}};
  for (uint64_t s = 0; s < 4; ++s) {
    // For s = 1, the size goes to 48 + 8 = 56 with value 11.
    const size_t slot = 8 * s;
    fields.insert(fields.end(), {{16 + slot, 7 + s},
                                 {48 + slot, 10 + s},
                                 {112 + slot, 20 + s},
                                 {80 + slot, 30 + s},
                                 {144 + slot, 40 + s},
                                 {176 + slot, 50 + s}});
  }
  return fields;
}

// Outputs: slot s holds number s+1 and quantity 100*(s+1).
Fields Outputs(uint64_t count) {
  // The count at 8 is set apart from the slots, which are always all filled: numbers at 16 to 40,
  // quantities at 48 to 72.
  return {{8, count}, {16, 1}, {24, 2}, {32, 3}, {40, 4},
          {48, 100}, {56, 200}, {64, 300}, {72, 400}};
}

// Status: channel counters 1000 to 1003, outputs 5 to 8 counting 500 to 800.
Fields Status(uint64_t running, uint64_t signal_ok, uint64_t latest_error,
              uint64_t channels_count, uint64_t outputs_count) {
  // Layout: running 8, signal 16, error 24, channel count 32, counters 40 to 64, output count 72,
  // output numbers 80 to 104, output counts 112 to 136.
  return {{8, running},   {16, signal_ok}, {24, latest_error}, {32, channels_count},
          {40, 1000},     {48, 1001},      {56, 1002},         {64, 1003},
          {72, outputs_count},
          {80, 5},        {88, 6},         {96, 7},            {104, 8},
          {112, 500},     {120, 600},      {128, 700},         {136, 800}};
}

// One exact-text case: `expected` is the whole appended text and `goes_on` the returned flag.
struct ReportCase {
  const char* what;
  CommandCode code;
  Fields fields;
  bool verbose;
  bool is_entry0;
  const char* expected;
  bool goes_on;
};

// Count 2 shows channels 7 and 8 with five lines each, so 1 + 2 × 5 = 11 lines. Within a channel
// the verbose order is size, passing time, area, gap, expected time, which is not the order of the
// offsets (area at 80 comes before passing time at 112).
const char kChannelsTwoVerbose[] =
    "channels count:                                    2\n"
    "channel 7: minimum_size_in_100um:                  10\n"
    "channel 7: minimum_passing_time_in_us:             20\n"
    "channel 7: minimum_area_in_us_x_100um:             30\n"
    "channel 7: gap_suppression_time_in_us:             40\n"
    "channel 7: minimum_expected_passing_time_in_100us: 50\n"
    "channel 8: minimum_size_in_100um:                  11\n"
    "channel 8: minimum_passing_time_in_us:             21\n"
    "channel 8: minimum_area_in_us_x_100um:             31\n"
    "channel 8: gap_suppression_time_in_us:             41\n"
    "channel 8: minimum_expected_passing_time_in_100us: 51\n";

// Only a version of exactly 2 goes on. 0x100000002 has 2 in its low half and still fails, so the
// check reads all 64 bits. Terse entry 0 with the right version prints nothing, but a wrong
// version is reported in every form. Status(1, 2, ...) prints running YES and signal NO (terse 0),
// since only 1 counts as yes. Its channel counters are labelled [1], [2] by position, while
// outputs take the number stored at offset 80.
const ReportCase kReportCases[] = {
    {"version 2, verbose entry 0", 2, {{8, 2}}, true, true, "interface_version: 2\n", true},
    {"version 2, verbose later entry", 2, {{8, 2}}, true, false, "interface_version: 2\n", true},
    {"version 2, terse entry 0", 2, {{8, 2}}, false, true, "", true},
    {"version 2, terse later entry", 2, {{8, 2}}, false, false, "2\n", true},
    {"version 3, verbose", 2, {{8, 3}}, true, true,
     "interface_version: 3\nwrong interface version\n", false},
    {"version 2 in the low half only, verbose", 2, {{8, 0x100000002}}, true, false,
     "interface_version: 4294967298\nwrong interface version\n", false},
    {"version 3, terse entry 0", 2, {{8, 3}}, false, true, "wrong interface version\n", false},
    {"version 2 in the low half only, terse later entry", 2, {{8, 0x100000002}}, false, false,
     "4294967298\nwrong interface version\n", false},

    {"info, verbose", 3, Info(2), true, false,
     "serial_number:    123456\n"
     "channels_count:   4\n"
     "outputs_count:    2\n"
     "output 1: number: 11\n"
     "output 2: number: 12\n",
     true},
    {"info, terse", 3, Info(2), false, false, "123456 4 2 11 12 13 14 \n", true},
    {"info without outputs, verbose", 3, Info(0), true, false,
     "serial_number:    123456\nchannels_count:   4\noutputs_count:    0\n", true},
    {"info without outputs, terse", 3, Info(0), false, false, "123456 4 0 11 12 13 14 \n", true},
    {"info with bit 63 set, verbose", 3, Info(kBit63, kMax), true, false,
     "serial_number:    18446744073709551615\n"
     "channels_count:   4\n"
     "outputs_count:    9223372036854775808\n"
     "output 1: number: 11\n"
     "output 2: number: 12\n"
     "output 3: number: 13\n"
     "output 4: number: 14\n",
     true},

    {"sensor, verbose", 4, {{8, 3}, {16, 100}, {24, 20}, {32, 5}}, true, false,
     "detection_mode:                        LEAVING_DISJOINT_MANUAL\n"
     "minimum_allowed_passing_time_in_us:    100\n"
     "maximum_allowed_passing_time_in_100ms: 20\n"
     "minimum_allowed_size_in_100um:         5\n",
     true},
    {"sensor, terse", 4, {{8, 3}, {16, 100}, {24, 20}, {32, 5}}, false, false,
     "3 100 20 5\n", true},
    {"sensor, unnamed mode, terse", 4, {{8, 0x100000000}, {16, kMax}, {24, 0}, {32, 0}},
     false, false, "4294967296 18446744073709551615 0 0\n", true},

    {"channels, two slots, verbose", 5, Channels(2), true, false, kChannelsTwoVerbose, true},
    {"channels, terse", 5, Channels(2), false, false,
     "7 10 20 30 40 50 8 11 21 31 41 51 9 12 22 32 42 52 10 13 23 33 43 53 \n", true},
    {"channels, no slots, verbose", 5, Channels(0), true, false,
     "channels count:                                    0\n", true},

    {"outputs, verbose", 6, Outputs(2), true, false,
     "outputs count:      2\noutput 1: quantity: 100\noutput 2: quantity: 200\n", true},
    {"outputs, terse", 6, Outputs(2), false, false, "2 1 100 2 200 3 300 4 400 \n", true},

    {"status, verbose", 7, Status(1, 2, 2, 2, 1), true, false,
     "running:              YES\n"
     "signal_stength_ok:    NO\n"
     "latest_error:         RC_ERROR_CHECK_DEVICE\n"
     "channel_count[1]:     1000\n"
     "channel_count[2]:     1001\n"
     "output 5: count:      500\n",
     true},
    {"status, terse", 7, Status(1, 2, 2, 2, 1), false, false,
     "1 0 2 2 1000 1001 1002 1003 1 5 500 6 600 7 700 8 800 \n", true},
    {"status, both counts 0, verbose", 7, Status(0, 1, 0, 0, 0), true, false,
     "running:              NO\n"
     "signal_stength_ok:    YES\n"
     "latest_error:         RC_ERROR_NONE\n",
     true},
    {"status, unnamed error, terse", 7, Status(0, 1, kMax, kBit63, 0), false, false,
     "0 1 18446744073709551615 9223372036854775808 1000 1001 1002 1003 0 5 500 6 600 7 700 "
     "8 800 \n",
     true},

    {"timer, verbose", 8, {{8, 123}, {16, kMax}}, true, false,
     "object_detection_timer_in_us: 123\ngeneral_purpose_timer_in_us:  18446744073709551615\n",
     true},
    {"timer, terse", 8, {{8, 123}, {16, kMax}}, false, false, "123 18446744073709551615\n",
     true},
};

// SCOPED_TRACE names the case that fails.
TEST(QueryReports, PrintExactText) {
  for (const auto& c : kReportCases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = Report(c.code, Reply(c.code, c.fields), c.verbose, c.is_entry0);
    EXPECT_EQ(outcome.text, c.expected);
    EXPECT_EQ(outcome.goes_on, c.goes_on);
  }
}

// 11 = one count line + 2 channels × 5 lines.
TEST(QueryReports, ChannelsWithTwoSlotsPrintElevenLines) {
  EXPECT_EQ(Lines(Report(5, Reply(5, Channels(2)), true).text).size(), 11u);
}

// Names are matched in all 64 bits: 0x100000000 and 0x100000001 would become 0 and 1 if cut to 32
// bits, yet must print the unnamed text.
TEST(QueryReports, DetectionModeNames) {
  const struct {
    uint64_t mode;
    const char* name;
  } cases[] = {
      {0, "STATIC"},
      {1, "ENTERING"},
      {2, "LEAVING"},
      {3, "LEAVING_DISJOINT_MANUAL"},
      {4, "LEAVING_DISJOINT_AUTOMATIC"},
      {5, "unknwon"},
      {0x100000000, "unknwon"},
      {0x100000001, "unknwon"},
      {kMax, "unknwon"},
  };
  for (const auto& c : cases) {
    // Only the mode is set; the verbose sensor report has four fixed lines, with the mode first.
    const auto lines = Lines(Report(4, Reply(4, {{8, c.mode}}), true).text);
    ASSERT_EQ(lines.size(), 4u) << c.mode;
    EXPECT_EQ(lines[0], std::string("detection_mode:                        ") + c.name) << c.mode;
  }
}

TEST(QueryReports, LatestErrorNames) {
  const struct {
    uint64_t error;
    const char* name;
  } cases[] = {
      {0, "RC_ERROR_NONE"},
      {1, "RC_ERROR_MAXIMUM_PASSING_TIME_OVERRUN"},
      {2, "RC_ERROR_CHECK_DEVICE"},
      {3, "RC_ERROR_OTHER"},
      {4, "unknown"},
      {0x100000001, "unknown"},
      {kMax, "unknown"},
  };
  for (const auto& c : cases) {
    // With both counts 0, status prints just its three fixed lines, and latest_error is the third.
    const auto lines = Lines(Report(7, Reply(7, Status(0, 0, c.error, 0, 0)), true).text);
    ASSERT_EQ(lines.size(), 3u) << c.error;
    EXPECT_EQ(lines[2], std::string("latest_error:         ") + c.name) << c.error;
  }
}

// Values 2, 0x100000001 and kMax all read as NO. The terse form prints 1 or 0, not the raw value.
TEST(QueryReports, YesOnlyForExactlyOne) {
  const struct {
    uint64_t value;
    const char* verbose;
    const char* terse;
  } cases[] = {
      {1, "YES", "1"}, {0, "NO", "0"}, {2, "NO", "0"}, {0x100000001, "NO", "0"}, {kMax, "NO", "0"},
  };
  for (const auto& c : cases) {
    // Both fields hold the value; the exact-text cases tell the two apart.
    const MessageBuffer reply = Reply(7, Status(c.value, c.value, 0, 0, 0));
    const auto lines = Lines(Report(7, reply, true).text);
    ASSERT_EQ(lines.size(), 3u) << c.value;
    EXPECT_EQ(lines[0], std::string("running:              ") + c.verbose) << c.value;
    EXPECT_EQ(lines[1], std::string("signal_stength_ok:    ") + c.verbose) << c.value;
    // Terse status starts with running and signal, each followed by a space: "1 1 " for value 1.
    EXPECT_EQ(Report(7, reply, false).text.substr(0, 4),
              std::string(c.terse) + " " + c.terse + " ")
        << c.value;
  }
}

// Verbose lists follow the count but never go beyond the four slots.
TEST(QueryReports, VerboseListsShowAtMostFourSlots) {
  // count_offset is where each list keeps its count; a channel slot spans five verbose lines.
  const struct {
    const char* what;
    CommandCode code;
    size_t count_offset;
    const char* slot_line_prefix;
    size_t lines_per_slot;
  } lists[] = {
      {"info outputs", 3, 24, "output ", 1},
      {"channels", 5, 8, "channel ", 5},
      {"outputs", 6, 8, "output ", 1},
      {"status channels", 7, 32, "channel_count[", 1},
      {"status outputs", 7, 72, "output ", 1},
  };
  const struct {
    uint64_t count;
    size_t shown;
  } counts[] = {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {5, 4}, {0x100000000, 4}, {kBit63, 4}, {kMax, 4}};
  for (const auto& list : lists) {
    for (const auto& c : counts) {
      SCOPED_TRACE(testing::Message() << list.what << " count " << c.count);
      // Only the count is set. The count lines begin "channels " and "outputs ", so prefixes
      // ending in a space match slot lines only.
      MessageBuffer reply = Reply(list.code, {});
      reply.SetField(list.count_offset, c.count);
      const auto lines = Lines(Report(list.code, reply, true).text);
      const auto slot_lines = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        // rfind with position 0 tests for a prefix.
        return l.rfind(list.slot_line_prefix, 0) == 0;
      });
      EXPECT_EQ(size_t(slot_lines), c.shown * list.lines_per_slot);
    }
  }
}

// Random replies with a correct echo: every report stays within its four
// slots and its terse line keeps its fixed number of values.
TEST(QueryReports, RandomRepliesStayWithinTheirSlots) {
  // Bounds: a wrong version adds one verbose line; channels have 1 + 4 × 5 lines and 4 × 6 terse
  // values; status has 4 + 4 + 1 + 4 × 2 = 17 terse values.
  const struct {
    CommandCode code;
    size_t most_verbose_lines;
    size_t terse_values;
  } queries[] = {
      {2, 2, 1}, {3, 3 + 4, 7}, {4, 4, 4}, {5, 1 + 4 * 5, 24}, {6, 1 + 4, 9}, {7, 3 + 4 + 4, 17}, {8, 2, 2},
  };
  // A fixed seed makes a failing round repeat.
  std::mt19937_64 random(20240917);
  MessageBuffer reply;
  for (int round = 0; round < 3000; ++round) {
    // Half the fields small, so that counts, names and yes/no values vary too.
    for (size_t offset = 0; offset < kMessageBufferSize; offset += 8)
      reply.SetField(offset, random() % 2 ? random() % 7 : random());
    for (const auto& q : queries) {
      SCOPED_TRACE(testing::Message() << "round " << round << " code " << q.code);
      // Each query sees the same random fields with its own echo; only code 2 looks at field 8 for
      // the version check.
      reply.SetField(0, q.code);
      const bool version_ok = q.code != 2 || reply.Field(8) == 2;

      const Outcome verbose = Report(q.code, reply, true);
      EXPECT_EQ(verbose.goes_on, version_ok);
      EXPECT_LE(Lines(verbose.text).size(), q.most_verbose_lines);
      // Verbose text ends with a line end even when the version is wrong.
      EXPECT_EQ(verbose.text.back(), '\n');

      const Outcome terse = Report(q.code, reply, false);
      EXPECT_EQ(terse.goes_on, version_ok);
      const auto lines = Lines(terse.text);
      // A wrong version adds a second line after the terse values.
      ASSERT_EQ(lines.size(), version_ok ? 1u : 2u);
      std::istringstream values(lines[0]);
      size_t n = 0;
      for (std::string value; values >> value;) ++n;
      EXPECT_EQ(n, q.terse_values);

      // At entry 0 terse text may be empty, so only the flag is checked.
      EXPECT_EQ(Report(q.code, reply, false, true).goes_on, version_ok);
    }

    // A result reply goes on only when field 8 is 0, and every refusal starts with the ERROR
    // prefix. Random values below 7 reach both named and unnamed codes.
    for (CommandCode code : {20, 21, 22, 30, 31, 32, 33}) {
      reply.SetField(0, code);
      wxString out;
      const bool goes_on = FormatCommandResult(reply, true, "start", out);
      EXPECT_EQ(goes_on, reply.Field(8) == 0);
      EXPECT_EQ(out.StartsWith("ERROR: command failed: "), !goes_on);
    }
  }
}

}  // namespace
}  // namespace pexu

namespace pexu {
namespace {

// The label before the first colon of a verbose line, behind "channel N: ".
std::string LabelOf(const std::string& line) {
  // "channel 7: minimum_size_in_100um:  10" becomes "minimum_size_in_100um"; other lines keep
  // their text up to the first colon.
  std::string rest = line.rfind("channel ", 0) == 0 ? line.substr(line.find(": ") + 2) : line;
  return rest.substr(0, rest.find(':'));
}

// Offset of the field a label names, looked up in a field table.
template <size_t N>
size_t OffsetNamed(const FieldInfo (&fields)[N], const std::string& name) {
  for (const FieldInfo& f : fields)
    if (name == f.name) return f.offset;
  // A marker that no table offset equals, so an unknown label fails the comparison below.
  return ~size_t(0);
}

TEST(QueryReports, LabelsAreTheProtocolFieldNames) {
  // Each value shows a distinct number, so the label beside it tells which
  // field it was read from.
  for (CommandCode code : {kGetConfigSensor, kGetConfigChannels}) {
    MessageBuffer reply;
    // Field at offset 48 holds 1048, so a printed value tells which offset it was read from.
    for (size_t offset = 8; offset < kMessageBufferSize; offset += 8)
      reply.SetField(offset, 1000 + offset);
    reply.SetField(8, code == kGetConfigChannels ? 1 : 3);  // count, or mode
    const auto lines = Lines(Report(code, reply, true).text);
    ASSERT_GT(lines.size(), 3u);
    for (size_t i = 1; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      // The value is the text after the last space.
      const std::string value = lines[i].substr(lines[i].rfind(' ') + 1);
      const size_t offset = code == kGetConfigSensor
                                ? OffsetNamed(kSensorFields, LabelOf(lines[i]))
                                : OffsetNamed(kChannelsFields, LabelOf(lines[i]));
      EXPECT_EQ(value, std::to_string(1000 + offset));
    }
  }
}

}  // namespace
}  // namespace pexu
