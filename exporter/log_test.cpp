// The logfmt lines: quoting and escaping keep every line one line.

#include "exporter/log.h"

#include <gtest/gtest.h>

namespace pexu::exporter {
namespace {

// These are the same cases as the timed test, but here FormatLogLine takes no time, so each
// expected line starts at level=.
TEST(Log, LinesAreLogfmtWithValuesQuotedWhenNeeded) {
  const struct {
    LogLevel level;
    std::string message;
    std::vector<LogField> fields;
    std::string line;
  } cases[] = {
      {LogLevel::kInfo,
       "listening",
       {{"address", "127.0.0.1:9830"}},
       "level=info msg=listening address=127.0.0.1:9830\n"},
      {LogLevel::kDebug,
       "probe done",
       {{"step", ""}},
       "level=debug msg=\"probe done\" step=\"\"\n"},
      {LogLevel::kWarn,
       "a \"quoted\" \\ word",
       {},
       "level=warn msg=\"a \\\"quoted\\\" \\\\ word\"\n"},
      {LogLevel::kError,
       "two\nlines",
       {{"k", "a=b"}},
       "level=error msg=\"two\\nlines\" k=\"a=b\"\n"},
      {LogLevel::kError, std::string("bell\a"), {}, "level=error msg=\"bell\\x07\"\n"},
  };
  // Each case must come out as exactly one line: embedded line ends are escaped, and only the
  // final one is real.
  for (const auto& c : cases) EXPECT_EQ(FormatLogLine(c.level, c.message, c.fields), c.line);
}

// Parsing accepts lower case only, and the empty word fails.
TEST(Log, LevelsFilterAndParse) {
  LogLevel level = LogLevel::kInfo;
  EXPECT_TRUE(ParseLogLevel("warn", &level));
  EXPECT_EQ(level, LogLevel::kWarn);
  EXPECT_FALSE(ParseLogLevel("WARN", &level));
  EXPECT_FALSE(ParseLogLevel("", &level));
  SetLogLevel(LogLevel::kWarn);
  EXPECT_FALSE(LogEnabled(LogLevel::kInfo));
  EXPECT_TRUE(LogEnabled(LogLevel::kWarn));
  EXPECT_TRUE(LogEnabled(LogLevel::kError));
  // The level is shared by the whole process, so it goes back to info before later tests run.
  SetLogLevel(LogLevel::kInfo);
}

}  // namespace
}  // namespace pexu::exporter
