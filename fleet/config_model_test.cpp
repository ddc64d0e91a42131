/*
 * Checks three things: the section tables against the protocol's names and argument order,
 * detection mode names in both directions, and entries written in words together with the fields
 * they lack.
 */
#include "fleet/config_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/reply_values.h"

namespace pexu::fleet {
namespace {

// The names of a section's fields, in order.
std::vector<std::string> FieldNames(Section section) {
  std::vector<std::string> names;
  for (const EntryField& field : InfoOf(section).fields) names.push_back(field.name);
  return names;
}

// Each case pins a section's name, commands, list flag and the exact order of its field names.
TEST(FleetConfigModel, SectionsUseTheProtocolsNamesInArgumentOrder) {
  const struct {
    Section section;
    const char* name;
    CommandCode get, put;
    bool is_list;
    std::vector<std::string> fields;
  } cases[] = {
      {Section::kSensor, "sensor", kGetConfigSensor, kPutConfigSensor, false,
       {"detection_mode", "minimum_allowed_passing_time_in_us",
        "maximum_allowed_passing_time_in_100ms", "minimum_allowed_size_in_100um"}},
      // The passing time before the area, as the arguments and reports
      // have them (the wire has the area first).
      {Section::kChannels, "channels", kGetConfigChannels, kPutConfigChannels, true,
       {"channel_number", "minimum_size_in_100um", "minimum_passing_time_in_us",
        "minimum_area_in_us_x_100um", "gap_suppression_time_in_us",
        "minimum_expected_passing_time_in_100us"}},
      {Section::kOutputs, "outputs", kGetConfigOutputs, kPutConfigOutputs, true,
       {"output_number", "quantity"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const SectionInfo& info = InfoOf(test.section);
    EXPECT_STREQ(info.name, test.name);
    EXPECT_EQ(info.get, test.get);
    EXPECT_EQ(info.put, test.put);
    EXPECT_EQ(info.is_list, test.is_list);
    EXPECT_EQ(FieldNames(test.section), test.fields);
    // Entry::values holds at most kMaxEntryFields, so no section may have more fields than that.
    EXPECT_LE(info.fields.size(), kMaxEntryFields);
  }
  // Field 3 of channels is the area even though the order differs from the wire, so each name
  // keeps its own wire offset.
  EXPECT_EQ(InfoOf(Section::kChannels).fields[3].offset, field::channels::kMinimumAreaInUsX100um);
  // Only the sensor's first field is written by name.
  EXPECT_EQ(InfoOf(Section::kSensor).fields[0].kind, FieldKind::kDetectionMode);
}

TEST(FleetConfigModel, DetectionModesByTheReportsNamesOnly) {
  for (uint64_t mode = 0; mode < kDetectionModes; ++mode) {
    // 99 is a marker that the successful lookup must overwrite.
    uint64_t back = 99;
    ASSERT_TRUE(DetectionModeOfName(DetectionModeName(mode), &back)) << mode;
    EXPECT_EQ(back, mode);
  }
  // Lower case, misspellings, surrounding spaces, an empty text and a digit are all refused. A
  // refusal must leave `mode` at 99.
  for (const char* text : {"leaving", "unknwon", "unknown", "", "2", " LEAVING", "LEAVING "}) {
    uint64_t mode = 99;
    EXPECT_FALSE(DetectionModeOfName(text, &mode)) << text;
    EXPECT_EQ(mode, 99u);
  }
  const EntryField& mode = InfoOf(Section::kSensor).fields[0];
  EXPECT_EQ(ValueText(mode, kLeavingDisjointManual), "LEAVING_DISJOINT_MANUAL");
  EXPECT_EQ(ValueText(mode, 5), "5");  // a value without a name, as it is
  // A number field never goes through the mode names, whatever its value.
  EXPECT_EQ(ValueText(InfoOf(Section::kOutputs).fields[1], 2), "2");
}

TEST(FleetConfigModel, EntriesInWords) {
  const struct {
    Section section;
    Entry entry;
    std::string text, missing;
  } cases[] = {
      {Section::kOutputs, WholeEntry(Section::kOutputs, {3, 5}), "output 3 (quantity 5)", ""},
      {Section::kSensor, WholeEntry(Section::kSensor, {0, 1, 2, 3}),
       "sensor (detection_mode STATIC, minimum_allowed_passing_time_in_us 1, "
       "maximum_allowed_passing_time_in_100ms 2, minimum_allowed_size_in_100um 3)",
       ""},
      {Section::kChannels, WholeEntry(Section::kChannels, {2, 10}),
       "channel 2 (minimum_size_in_100um 10)",
       "minimum_passing_time_in_us, minimum_area_in_us_x_100um, gap_suppression_time_in_us, "
       "minimum_expected_passing_time_in_100us"},
      {Section::kOutputs, WholeEntry(Section::kOutputs, {4}), "output 4", "quantity"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(EntryText(test.section, test.entry), test.text);
    EXPECT_EQ(MissingFields(test.section, test.entry), test.missing);
    // IsWhole must agree with an empty MissingFields in every case.
    EXPECT_EQ(IsWhole(test.section, test.entry), test.missing.empty());
  }
}

}  // namespace
}  // namespace pexu::fleet
