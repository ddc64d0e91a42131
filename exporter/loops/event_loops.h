#ifndef PEXU_EXPORTER_LOOPS_EVENT_LOOPS_H_
#define PEXU_EXPORTER_LOOPS_EVENT_LOOPS_H_

// The exporter's event loops: one thread each, every connection and probe
// living on one loop from its start to its end, so that nothing of theirs
// needs a lock.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

namespace pexu::exporter {

using Clock = std::chrono::steady_clock;

/// Something on a loop that may outstay its time: the loop's sweeper asks it
/// every so often and it ends itself when its deadline has passed.
class Expiring {
 public:
  virtual ~Expiring() = default;
  /// Ends what is overdue at `now`.
  virtual void ExpireIfDue(Clock::time_point now) = 0;
};

/// One event loop: its context, its thread and what it sweeps.
class EventLoop {
 public:
  EventLoop();
  boost::asio::io_context& context() { return context_; }
  /// Registers or forgets something to sweep; on this loop's thread only.
  void Watch(Expiring* item) { watched_.insert(item); }
  void Forget(Expiring* item) { watched_.erase(item); }
  void Start();
  void Stop();

 private:
  void Sweep();

  // What is swept outlives the context, whose end may end connections.
  std::unordered_set<Expiring*> watched_;
  std::vector<Expiring*> due_;
  boost::asio::io_context context_{1};
  boost::asio::steady_timer sweeper_{context_};
  std::thread thread_;
};

/// The loops, handed out in turn.
class EventLoops {
 public:
  /// `count` loops, or one per core when 0.
  explicit EventLoops(int count);
  ~EventLoops();
  EventLoop& Next();
  EventLoop& First() { return *loops_.front(); }
  void Start();
  /// Stops every loop and waits for its thread.
  void Stop();

 private:
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::atomic<size_t> next_{0};
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_LOOPS_EVENT_LOOPS_H_
