#ifndef PEXU_SIM_LOG_WRITER_H_
#define PEXU_SIM_LOG_WRITER_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace pexu::sim {

/// Writes log lines to a descriptor from a thread of its own, so that a
/// reader that falls behind, or never reads, cannot hold up the callers:
/// the lines wait in a bounded queue, a line that finds it full is
/// dropped, and the next line that fits is preceded by one that says how
/// many were. The descriptor is shared with others (standard error), so it
/// is left as it is, blocking or not.
class LogWriter {
 public:
  /// Lines that may wait, in bytes, unless told otherwise.
  static constexpr size_t kQueueBytes = 256 * 1024;
  /// How long the destructor lets the queued lines go out.
  static constexpr std::chrono::milliseconds kFlushLimit{1000};

  /// Writes every line as `prefix`, the line and a line end to a duplicate
  /// of `fd`.
  LogWriter(int fd, std::string prefix, size_t queue_bytes = kQueueBytes);
  /// Lets the queued lines (and the count of dropped ones) go out for at
  /// most kFlushLimit; a write still blocked then ends with the process.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  /// Queues one line, from any thread; never waits for the reader.
  void Write(const std::string& line);

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;  // shared with the writing thread
};

}  // namespace pexu::sim

#endif  // PEXU_SIM_LOG_WRITER_H_
