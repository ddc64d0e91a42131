#include "sim/log_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace pexu::sim {
namespace {

using Clock = std::chrono::steady_clock;

// The most one write carries: a pipe with any room takes that much whole,
// at once, so that lines of several writers never tear.
constexpr size_t kWriteBytes = PIPE_BUF;
// How often a write that waits for room looks whether its time is up.
constexpr int kPollMs = 50;

}  // namespace

/// The lines waiting to go out, shared by the writer and its thread.
struct LogWriter::Queue {
  ~Queue() {
    if (fd >= 0) ::close(fd);
  }

  // Queues the line that tells how many lines were dropped, if any were.
  // The mutex is held.
  void NoteDropped() {
    if (dropped == 0) return;
    Push(prefix + std::to_string(dropped) + (dropped == 1 ? " log line" : " log lines") +
         " dropped\n");
    dropped = 0;
  }

  // Queues a whole line. The mutex is held.
  void Push(std::string text) {
    bytes += text.size();
    lines.push_back(std::move(text));
    changed.notify_one();
  }

  // Whole lines from the front, up to kWriteBytes (at least one). The
  // mutex is held.
  std::string TakeBatch() {
    std::string batch;
    while (!lines.empty() &&
           (batch.empty() || batch.size() + lines.front().size() <= kWriteBytes)) {
      batch += lines.front();
      bytes -= lines.front().size();
      lines.pop_front();
    }
    return batch;
  }

  // True once the flush at the end has had its time.
  bool TimeIsUp() {
    std::lock_guard<std::mutex> lock(mutex);
    return Clock::now() >= give_up;
  }

  // Writes all of `batch`, waiting for room only until the flush at the
  // end has had its time; false then, or when the descriptor fails.
  bool WriteOut(const std::string& batch) {
    size_t at = 0;
    while (at < batch.size()) {
      pollfd room = {fd, POLLOUT, 0};
      const int ready = ::poll(&room, 1, kPollMs);
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) {
        if (TimeIsUp()) return false;
        continue;
      }
      const ssize_t n = ::write(fd, batch.data() + at, batch.size() - at);
      if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
      if (n > 0) at += size_t(n);
    }
    return true;
  }

  // The thread: writes the lines as they come until the writer goes and
  // they are out, or the descriptor fails, or the flush runs out of time.
  static void Run(std::shared_ptr<Queue> queue) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);  // a closed pipe fails the write instead
    std::unique_lock<std::mutex> lock(queue->mutex);
    for (;;) {
      queue->changed.wait(lock, [&] { return !queue->lines.empty() || queue->closing; });
      if (queue->lines.empty()) break;
      const std::string batch = queue->TakeBatch();
      lock.unlock();
      const bool written = queue->WriteOut(batch);
      lock.lock();
      if (!written) break;
    }
    queue->finished = true;
    queue->lines.clear();
    queue->changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;  // each with its prefix and line end
  size_t bytes = 0;               // in `lines`
  size_t capacity = 0;
  size_t dropped = 0;             // since the last line that fitted
  std::string prefix;
  int fd = -1;
  bool closing = false;   // the writer is going: no more lines
  bool finished = false;  // the thread is done, or has given up
  Clock::time_point give_up = Clock::time_point::max();
};

LogWriter::LogWriter(int fd, std::string prefix, size_t queue_bytes)
    : queue_(std::make_shared<Queue>()) {
  queue_->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  queue_->prefix = std::move(prefix);
  queue_->capacity = queue_bytes;
  if (queue_->fd < 0) {
    queue_->finished = true;  // nowhere to write: every line goes
    return;
  }
  std::thread(&Queue::Run, queue_).detach();
}

LogWriter::~LogWriter() {
  std::unique_lock<std::mutex> lock(queue_->mutex);
  queue_->closing = true;
  queue_->give_up = Clock::now() + kFlushLimit;
  if (!queue_->finished) queue_->NoteDropped();
  queue_->changed.notify_all();
  // A write blocked past the limit holds the thread; the queue is its own.
  queue_->changed.wait_until(lock, queue_->give_up + std::chrono::milliseconds(2 * kPollMs),
                             [&] { return queue_->finished; });
}

void LogWriter::Write(const std::string& line) {
  std::string text = queue_->prefix + line + '\n';
  std::lock_guard<std::mutex> lock(queue_->mutex);
  if (queue_->closing || queue_->finished) return;
  if (queue_->bytes + text.size() > queue_->capacity) {
    ++queue_->dropped;
    return;
  }
  queue_->NoteDropped();
  queue_->Push(std::move(text));
}

}  // namespace pexu::sim
