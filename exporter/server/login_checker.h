#ifndef PEXU_EXPORTER_SERVER_LOGIN_CHECKER_H_
#define PEXU_EXPORTER_SERVER_LOGIN_CHECKER_H_

// Logins that need bcrypt, checked off the event loops on a thread of their
// own: a bounded queue, and checks of the same credentials that overlap
// share one bcrypt. Clients take turns: each queued client's oldest login
// in its turn, so that one client's stream of logins keeps no other
// waiting longer than a check per client; and a full queue makes room for
// a new client by dropping the newest login of the client that holds the
// most. Reloads run elsewhere, never in this queue.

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

/// What became of a login in the queue.
enum class LoginVerdict {
  kAllowed,
  kRefused,
  kBusy,  // dropped from a full queue for another client's: ask again later
};

class LoginChecker {
 public:
  /// Tells what became of the login, on the asker's loop.
  using Done = std::function<void(LoginVerdict verdict)>;

  /// At most `most_queued` different credentials wait for bcrypt.
  explicit LoginChecker(size_t most_queued);
  ~LoginChecker();

  /// The check of one set of credentials (a bcrypt).
  using CheckFunction = std::function<bool()>;

  /// Runs `check`, known by `key` (the credentials and what they are
  /// checked against), for `client` (as ClientOf tells it), and tells `done`
  /// its verdict on `loop`; one already waiting or running under the same
  /// key answers this one too. False, `done` untouched, when the queue is
  /// full and `client` holds as many of it as any other, or the checker
  /// stops.
  bool Check(const std::string& key, const std::string& client, CheckFunction check,
             boost::asio::io_context& loop, Done done);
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
  bool MakeRoomFor(const std::string& client);
  std::string TakeNext();
  static void Tell(Pending& pending, LoginVerdict verdict);
  void Run();

  const size_t most_queued_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<std::string, Pending> pending_;  // queued or being checked, by key
  // Each client's keys not yet taken, oldest first, and the clients in
  // the order of their turns.
  std::map<std::string, std::deque<std::string>> queued_;
  std::deque<std::string> turns_;
  size_t queued_count_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_LOGIN_CHECKER_H_
