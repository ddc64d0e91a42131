/*
 * Tests FormatCommandResult on result replies. For each code in field 8 it checks the returned
 * flag and the exact text in verbose and terse form. A second test checks that the parameter is
 * printed as given, even when it holds % sequences that a format string would expand.
 */
#include "device/results.h"

#include <gtest/gtest.h>

#include <string>

namespace pexu {
namespace {

TEST(CommandResults, TextAndOutcomeByResultCode) {
  // The double space and the tab show that the parameter is kept byte for byte.
  const char kParameter[] = "put_config_outputs=1  2\t3";
  const struct {
    uint64_t result;
    const char* verbose;
    const char* terse;
    bool goes_on;
  } cases[] = {
      {0, "command 'put_config_outputs=1  2\t3' succeeded\n", "", true},
      {1, "ERROR: command failed: invalid command\n", nullptr, false},
      {2, "ERROR: command failed: invalid parameter\n", nullptr, false},
      {3, "ERROR: command failed: PEXU not stopped\n", nullptr, false},
      {4, "ERROR: command failed: PEXU not in automatic mode\n", nullptr, false},
      // Unnamed codes end the run without a line end.
      {5, "ERROR: command failed: unknown error code 5", nullptr, false},
      {0x100000000, "ERROR: command failed: unknown error code 4294967296", nullptr, false},
      {0x100000001, "ERROR: command failed: unknown error code 4294967297", nullptr, false},
      {UINT64_MAX, "ERROR: command failed: unknown error code 18446744073709551615", nullptr,
       false},
  };
  for (const auto& c : cases) {
    MessageBuffer reply;
    // 31 only echoes a command code; the result is read from field 8.
    reply.SetField(0, 31);
    reply.SetField(8, c.result);
    for (bool verbose : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.result << (verbose ? " verbose" : " terse"));
      wxString out;
      EXPECT_EQ(FormatCommandResult(reply, verbose, kParameter, out), c.goes_on);
      // A refusal reads the same in both forms.
      const char* expected = verbose || c.terse == nullptr ? c.verbose : c.terse;
      EXPECT_EQ(std::string(out.utf8_str()), expected);
    }
  }
}

TEST(CommandResults, ParameterIsPrintedAsGiven) {
  MessageBuffer reply;
  wxString out;
  // The parameter is an argument to Format rather than its format, so %s and %u appear unexpanded.
  ASSERT_TRUE(FormatCommandResult(reply, true, "put_config_sensor=%s %u 1 2", out));
  EXPECT_EQ(std::string(out.utf8_str()), "command 'put_config_sensor=%s %u 1 2' succeeded\n");
}

}  // namespace
}  // namespace pexu
