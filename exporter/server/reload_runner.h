#ifndef PEXU_EXPORTER_SERVER_RELOAD_RUNNER_H_
#define PEXU_EXPORTER_SERVER_RELOAD_RUNNER_H_

// Reloads asked for over HTTP, run off the event loops on a thread of their
// own, apart from the logins: every request is answered by a reload that
// starts after it arrived, and requests that wait together share one.

#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pexu::exporter {

class ReloadRunner {
 public:
  /// Reloads; false when the old config stays, with details for the log.
  using ReloadFunction = std::function<bool(std::string* detail)>;
  /// Tells the reload's outcome, on the asker's loop.
  using Done = std::function<void(bool ok)>;

  /// At most `most_waiting` requests wait for the next reload.
  ReloadRunner(ReloadFunction reload, size_t most_waiting);
  ~ReloadRunner();

  /// Asks for a reload and tells `done` its outcome on `loop`; false,
  /// `done` untouched, when too many wait or the runner stops.
  bool Request(boost::asio::io_context& loop, Done done);
  /// Ends the thread; what waits is dropped.
  void Stop();

 private:
  struct Waiter {
    boost::asio::io_context* loop;
    Done done;
  };
  void Run();

  const ReloadFunction reload_;
  const size_t most_waiting_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Waiter> waiting_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_RELOAD_RUNNER_H_
