#include "exporter/server/login_checker.h"

#include <boost/asio/post.hpp>

namespace pexu::exporter {

LoginChecker::LoginChecker(size_t most_queued)
    : most_queued_(most_queued), thread_([this] { Run(); }) {}

LoginChecker::~LoginChecker() { Stop(); }

void LoginChecker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
    pending_.clear();
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool LoginChecker::Check(const std::string& key, CheckFunction check,
                         boost::asio::io_context& loop, Done done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    const auto same = pending_.find(key);
    if (same != pending_.end()) {
      same->second.waiters.push_back({&loop, std::move(done)});
      return true;
    }
    if (queue_.size() >= most_queued_) return false;
    Pending& pending = pending_[key];
    pending.check = std::move(check);
    pending.waiters.push_back({&loop, std::move(done)});
    queue_.push_back(key);
  }
  ready_.notify_one();
  return true;
}

// Takes the oldest credentials, checks them once, and tells everyone who
// asked for them meanwhile.
void LoginChecker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const std::string key = std::move(queue_.front());
    queue_.pop_front();
    const CheckFunction check = pending_[key].check;
    lock.unlock();
    const bool allowed = check();
    lock.lock();
    const auto found = pending_.find(key);
    if (found == pending_.end()) continue;  // stopped meanwhile
    for (Waiter& waiter : found->second.waiters)
      boost::asio::post(*waiter.loop, [done = std::move(waiter.done), allowed] { done(allowed); });
    pending_.erase(found);
  }
}

}  // namespace pexu::exporter
