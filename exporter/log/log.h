#ifndef PEXU_EXPORTER_LOG_LOG_H_
#define PEXU_EXPORTER_LOG_LOG_H_

// The exporter's log: logfmt lines on standard error, from any thread,
// written by a thread of their own so that a slow reader never holds up the
// caller; key texts masked.

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace pexu::exporter {

enum class LogLevel { kDebug, kInfo, kWarn, kError };

/// Reads "debug", "info", "warn" or "error"; false for any other word.
bool ParseLogLevel(const std::string& word, LogLevel* level);

/// Lines below `level` are dropped from now on.
void SetLogLevel(LogLevel level);
bool LogEnabled(LogLevel level);

/// A key and its value, added to a line after its message.
using LogField = std::pair<const char*, std::string>;

/// The time of a log line: UTC, RFC 3339 with milliseconds, e.g.
/// "2026-12-17T16:40:01.123Z".
std::string LogTimeText(std::chrono::system_clock::time_point when);

/// The logfmt line `ts=... level=... msg="..." key=value...` with its line
/// end; values are quoted when they need it, and whatever has the form of
/// a key text is masked.
std::string FormatLogLine(std::chrono::system_clock::time_point when, LogLevel level,
                          const std::string& message, const std::vector<LogField>& fields = {});

/// The most bytes of lines that wait for standard error; a line that finds
/// no room is dropped, and the next that fits follows a line that says how
/// many were.
constexpr size_t kLogQueueBytes = 256 * 1024;

/// Queues the line, stamped now, for standard error when its level is
/// enabled; never waits for the reader.
void Log(LogLevel level, const std::string& message, const std::vector<LogField>& fields = {});

/// Waits until the queued lines are out, for at most `limit`; before the
/// program ends.
void FlushLog(std::chrono::milliseconds limit);

/// Counts events (refusals, say) and logs their count at most once per
/// `period`: the first at once, the others with the first after the
/// period. From any thread.
class LogEveryPeriod {
 public:
  LogEveryPeriod(LogLevel level, std::string message, std::chrono::seconds period)
      : level_(level), message_(std::move(message)), period_(period) {}
  /// Counts one, and logs the count since the last line when it is time,
  /// with `fields`.
  void Count(const std::vector<LogField>& fields = {});

 private:
  const LogLevel level_;
  const std::string message_;
  const std::chrono::seconds period_;
  std::atomic<long long> counted_{0};
  std::atomic<long long> next_line_ns_{0};  // steady clock
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_LOG_LOG_H_
