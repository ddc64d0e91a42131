#ifndef PEXU_EXPORTER_LOG_LOG_H_
#define PEXU_EXPORTER_LOG_LOG_H_

// The exporter's log: logfmt lines on standard error, one write each, from
// any thread; key texts masked.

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

/// Writes the line, stamped now, to standard error when its level is
/// enabled.
void Log(LogLevel level, const std::string& message, const std::vector<LogField>& fields = {});

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_LOG_LOG_H_
