#include "exporter/log/log.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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

namespace {

// The lines waiting for standard error and the thread that writes them.
// Made at the first line and never destroyed, so that lines logged while
// the program ends still find it.
class LogQueue {
 public:
  static LogQueue& Get() {
    static LogQueue* queue = new LogQueue;
    return *queue;
  }

  void Push(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes_ + line.size() > kLogQueueBytes) {
      ++dropped_;
      return;
    }
    if (dropped_ > 0) {
      std::string note =
          FormatLogLine(std::chrono::system_clock::now(), LogLevel::kWarn, "log lines dropped",
                        {{"count", std::to_string(dropped_)}});
      dropped_ = 0;
      bytes_ += note.size();
      lines_.push_back(std::move(note));
    }
    bytes_ += line.size();
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }

  void Flush(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return lines_.empty() && !writing_; });
  }

 private:
  LogQueue() { std::thread([this] { Run(); }).detach(); }

  // Writes the lines as they come, a batch at a time; a batch's lines are
  // whole, so that lines stay whole beside other writers of the descriptor.
  void Run() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);  // a closed pipe fails the write instead
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !lines_.empty(); });
      std::string batch;
      while (!lines_.empty() && (batch.empty() || batch.size() + lines_.front().size() <= PIPE_BUF)) {
        batch += lines_.front();
        bytes_ -= lines_.front().size();
        lines_.pop_front();
      }
      writing_ = true;
      lock.unlock();
      WriteAll(batch);
      lock.lock();
      writing_ = false;
      changed_.notify_all();
    }
  }

  static void WriteAll(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += size_t(n);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  size_t bytes_ = 0;      // in lines_
  size_t dropped_ = 0;    // since the last line that fitted
  bool writing_ = false;  // a batch is being written
};

}  // namespace

void Log(LogLevel level, const std::string& message, const std::vector<LogField>& fields) {
  if (!LogEnabled(level)) return;
  LogQueue::Get().Push(FormatLogLine(std::chrono::system_clock::now(), level, message, fields));
}

void FlushLog(std::chrono::milliseconds limit) { LogQueue::Get().Flush(limit); }

void LogEveryPeriod::Count(const std::vector<LogField>& fields) {
  ++counted_;
  const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  long long due = next_line_ns_.load();
  if (now < due) return;
  const long long next = now + std::chrono::duration_cast<std::chrono::nanoseconds>(period_).count();
  if (!next_line_ns_.compare_exchange_strong(due, next)) return;  // another thread logs
  std::vector<LogField> all = {{"count", std::to_string(counted_.exchange(0))}};
  all.insert(all.end(), fields.begin(), fields.end());
  Log(level_, message_, all);
}

}  // namespace pexu::exporter
