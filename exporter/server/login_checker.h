#ifndef PEXU_EXPORTER_SERVER_LOGIN_CHECKER_H_
#define PEXU_EXPORTER_SERVER_LOGIN_CHECKER_H_

// Logins that need bcrypt, checked off the event loops on a thread of their
// own: a bounded queue, and checks of the same credentials that overlap
// share one bcrypt. Reloads run elsewhere, never in this queue.

#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pexu::exporter {

class LoginChecker {
 public:
  /// Tells whether the login is allowed, on the asker's loop.
  using Done = std::function<void(bool allowed)>;

  /// At most `most_queued` different credentials wait for bcrypt.
  explicit LoginChecker(size_t most_queued);
  ~LoginChecker();

  /// The check of one set of credentials (a bcrypt).
  using CheckFunction = std::function<bool()>;

  /// Runs `check`, known by `key` (the credentials and what they are
  /// checked against), and tells `done` its result on `loop`; one already
  /// waiting or running under the same key answers this one too. False,
  /// `done` untouched, when the queue is full or the checker stops.
  bool Check(const std::string& key, CheckFunction check, boost::asio::io_context& loop,
             Done done);
  /// Ends the thread; what waits is dropped.
  void Stop();

 private:
  struct Waiter {
    boost::asio::io_context* loop;
    Done done;
  };
  struct Pending {
    CheckFunction check;
    std::vector<Waiter> waiters;
  };
  void Run();

  const size_t most_queued_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<std::string, Pending> pending_;  // queued or being checked
  std::deque<std::string> queue_;           // not yet taken, oldest first
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_LOGIN_CHECKER_H_
