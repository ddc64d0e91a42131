#include "exporter/log/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "exporter/log/key_mask.h"

namespace pexu::exporter {
namespace {

std::atomic<int> g_level{static_cast<int>(LogLevel::kInfo)};

const char* LevelWord(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarn:
      return "warn";
    case LogLevel::kError:
      return "error";
  }
  return "info";
}

// A value goes in quotes when it is empty or holds a blank, a quote, an
// equals sign or a control character; quotes, backslashes and line ends are
// escaped so that a line stays one line.
void AppendValue(const std::string& text, std::string& out) {
  const std::string value = MaskKeyForms(text);
  bool quote = value.empty();
  for (unsigned char c : value)
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f) quote = true;
  if (!quote) {
    out += value;
    return;
  }
  out += '"';
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < ' ' || c == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  out += '"';
}

}  // namespace

bool ParseLogLevel(const std::string& word, LogLevel* level) {
  for (LogLevel l : {LogLevel::kDebug, LogLevel::kInfo, LogLevel::kWarn, LogLevel::kError}) {
    if (word == LevelWord(l)) {
      *level = l;
      return true;
    }
  }
  return false;
}

void SetLogLevel(LogLevel level) { g_level = static_cast<int>(level); }

bool LogEnabled(LogLevel level) { return static_cast<int>(level) >= g_level; }

std::string LogTimeText(std::chrono::system_clock::time_point when) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const long long ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = std::time_t(ms / 1000 - (ms % 1000 < 0));
  std::tm utc;
  gmtime_r(&seconds, &utc);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                int((ms % 1000 + 1000) % 1000));
  return text;
}

std::string FormatLogLine(std::chrono::system_clock::time_point when, LogLevel level,
                          const std::string& message, const std::vector<LogField>& fields) {
  std::string line = "ts=" + LogTimeText(when) + " level=";
  line += LevelWord(level);
  line += " msg=";
  AppendValue(message, line);
  for (const LogField& field : fields) {
    line += ' ';
    line += field.first;
    line += '=';
    AppendValue(field.second, line);
  }
  line += '\n';
  return line;
}

void Log(LogLevel level, const std::string& message, const std::vector<LogField>& fields) {
  if (!LogEnabled(level)) return;
  const std::string line = FormatLogLine(std::chrono::system_clock::now(), level, message, fields);
  // One write per line keeps the lines of concurrent threads whole.
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace pexu::exporter
