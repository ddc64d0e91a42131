// The logfmt lines: their time first, quoting and escaping keep every line
// one line, and no key text gets into one.

#include "exporter/log/log.h"

#include <gtest/gtest.h>

namespace pexu::exporter {
namespace {

std::chrono::system_clock::time_point At(long long ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

TEST(Log, TimesAreUtcWithMilliseconds) {
  const struct {
    long long ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1797525601123, "2026-12-17T16:40:01.123Z"},
      {951868799999, "2000-02-29T23:59:59.999Z"},
      {951868800000, "2000-03-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogTimeText(At(c.ms)), c.text) << c.ms;
}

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
  for (const auto& c : cases)
    EXPECT_EQ(FormatLogLine(At(1797525601123), c.level, c.message, c.fields),
              "ts=2026-12-17T16:40:01.123Z " + c.line);
}

TEST(Log, KeyTextsAreMaskedInMessagesAndValues) {
  const std::string line =
      FormatLogLine(At(0), LogLevel::kError, "bad 4242-1717-9090-0001",
                    {{"err", "cannot read key file /k/abcd-EFGH-ijkl-MNOP: No such file"},
                     {"quoted", "\"a\"c-EFGH-ijkl-MNOP"}});
  EXPECT_EQ(line,
            "ts=1970-01-01T00:00:00.000Z level=error msg=\"bad ****-****-****-****\" "
            "err=\"cannot read key file /k/****-****-****-****: No such file\" "
            "quoted=****-****-****-****\n");
}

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
  SetLogLevel(LogLevel::kInfo);
}

}  // namespace
}  // namespace pexu::exporter
