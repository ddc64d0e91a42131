/*
 * Runs config reloads on a thread of their own. Request queues a waiter under the lock and wakes
 * the thread. The thread takes every waiter at once, reloads once for them all and posts each
 * outcome to its asker's loop. Stop sets the flag, drops the waiters without calling them and
 * joins the thread.
 */
#include "exporter/server/reload_runner.h"

#include <boost/asio/post.hpp>

namespace pexu::exporter {

ReloadRunner::ReloadRunner(ReloadFunction reload, size_t most_waiting)
    : reload_(std::move(reload)), most_waiting_(most_waiting), thread_([this] { Run(); }) {}

ReloadRunner::~ReloadRunner() { Stop(); }

void ReloadRunner::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ReloadRunner::Request(boost::asio::io_context& loop, Done done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || waiting_.size() >= most_waiting_) return false;
    waiting_.push_back({&loop, std::move(done)});
  }
  ready_.notify_one();
  return true;
}

// Takes every request waiting, reloads once for them all, and answers each.
void ReloadRunner::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    std::vector<Waiter> answered;
    answered.swap(waiting_);
    // The lock is let go for the reload, so a request that comes in now waits for the next reload
    // and does not share this one, which started before it.
    lock.unlock();
    std::string detail;
    const bool ok = reload_(&detail);
    for (Waiter& waiter : answered)
      boost::asio::post(*waiter.loop, [done = std::move(waiter.done), ok] { done(ok); });
    lock.lock();
  }
}

}  // namespace pexu::exporter
