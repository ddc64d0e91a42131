// The logfmt lines: their time first, quoting and escaping keep every line
// one line, and no key text gets into one.

#include "exporter/log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace pexu::exporter {
namespace {

// Milliseconds after the epoch as an exact system_clock instant.
std::chrono::system_clock::time_point At(long long ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// The last two cases are one millisecond apart yet fall on different days and months, so a wrong
// carry from milliseconds up through the month would show up.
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

// A value stays bare unless it is empty or holds a space, a quote, a backslash, a line end, a
// control byte or an equals sign. Quotes, backslashes and line ends are escaped, and the bell byte
// is written as \x07.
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
  // The cases leave out the time: every line is formatted at one shared instant, so only what
  // follows ts= differs between them.
  for (const auto& c : cases)
    EXPECT_EQ(FormatLogLine(At(1797525601123), c.level, c.message, c.fields),
              "ts=2026-12-17T16:40:01.123Z " + c.line);
}

// Masking comes before quoting. In the quoted field, the four characters before the first dash are
// masked with the rest, quotes included, so the value needs no quotes and is written bare.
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

// Parsing is case-sensitive. The level is process-wide, so the test restores info for the tests
// that run after it.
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

// Standard error as a pipe that nobody reads until Drain().
class StalledStandardError : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
    saved_ = dup(STDERR_FILENO);
    dup2(pipe_[1], STDERR_FILENO);
  }
  void TearDown() override {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(pipe_[1]);
    Drain();
    close(pipe_[0]);
  }
  // Everything written so far, until the writer is idle again.
  std::string Drain() {
    // Reads return at once on an empty pipe. Drain stops only after 20 empty reads in a row, 10 ms
    // apart, which is about 200 ms of silence.
    fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
    std::string text;
    char chunk[65536];
    for (int quiet = 0; quiet < 20;) {
      const ssize_t n = read(pipe_[0], chunk, sizeof chunk);
      if (n > 0) {
        text.append(chunk, size_t(n));
        quiet = 0;
      } else {
        ++quiet;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return text;
  }
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(StalledStandardError, LinesNeverWaitForTheReaderAndTheDroppedAreCounted) {
  // Far more than the pipe and the queue hold together.
  const std::string filler(200, 'x');
  // 4 × 262144 / 200 = 5242 lines of over 200 bytes each, which is more than four times what the
  // queue holds.
  const int lines = int(4 * kLogQueueBytes / filler.size());
  // Logging runs on another thread, so a Log call stuck on the full pipe shows up as a failed 20 s
  // wait instead of a hung test.
  auto logging = std::async(std::launch::async, [&] {
    for (int i = 0; i < lines; ++i) Log(LogLevel::kWarn, "filler", {{"text", filler}});
  });
  ASSERT_EQ(logging.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "a line waited for the reader";
  // Draining makes room, so the next line fits and is preceded by the line that counts the drops.
  const std::string before_drain = Drain();
  Log(LogLevel::kWarn, "after");
  FlushLog(std::chrono::seconds(5));
  const std::string text = before_drain + Drain();
  EXPECT_NE(text.find("level=warn msg=\"log lines dropped\" count="), std::string::npos);
  EXPECT_NE(text.find("msg=after\n"), std::string::npos);
}

TEST(Log, CountsLoggedOncePerPeriod) {
  LogEveryPeriod refusals(LogLevel::kWarn, "refused", std::chrono::seconds(3600));
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
  const int saved = dup(STDERR_FILENO);
  // Flushing first keeps lines queued earlier out of the pipe.
  FlushLog(std::chrono::seconds(5));
  dup2(pipe_fds[1], STDERR_FILENO);
  // With a one-hour period only the first count is logged, as count=1. The other 999 wait for a
  // period the test never reaches.
  for (int i = 0; i < 1000; ++i) refusals.Count({{"max", "5"}});
  FlushLog(std::chrono::seconds(5));
  dup2(saved, STDERR_FILENO);
  close(saved);
  char text[4096] = {};
  const ssize_t n = read(pipe_fds[0], text, sizeof text - 1);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  ASSERT_GT(n, 0);
  const std::string written(text, size_t(n));
  EXPECT_NE(written.find(" level=warn msg=refused count=1 max=5\n"), std::string::npos) << written;
  EXPECT_EQ(written.find('\n'), written.size() - 1) << "one line only: " << written;
}

}  // namespace
}  // namespace pexu::exporter
