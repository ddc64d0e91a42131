#include "exporter/server/login_checker.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace pexu::exporter {

LoginChecker::LoginChecker(size_t most_queued)
    : most_queued_(most_queued), thread_([this] { Run(); }) {}

LoginChecker::~LoginChecker() { Stop(); }

void LoginChecker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queued_.clear();
    turns_.clear();
    queued_count_ = 0;
    pending_.clear();
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool LoginChecker::Check(const std::string& key, const std::string& client, CheckFunction check,
                         boost::asio::io_context& loop, Done done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    const auto same = pending_.find(key);
    if (same != pending_.end()) {
      same->second.waiters.push_back({&loop, std::move(done)});
      return true;
    }
    if (queued_count_ >= most_queued_ && !MakeRoomFor(client)) return false;
    Pending& pending = pending_[key];
    pending.check = std::move(check);
    pending.waiters.push_back({&loop, std::move(done)});
    std::deque<std::string>& mine = queued_[client];
    if (mine.empty()) turns_.push_back(client);
    mine.push_back(key);
    ++queued_count_;
  }
  ready_.notify_one();
  return true;
}

// Under the lock, the queue full: the client holding the most gives up its
// newest login, unless that is `client` itself (or one holding as many).
bool LoginChecker::MakeRoomFor(const std::string& client) {
  const auto most = std::max_element(queued_.begin(), queued_.end(), [](const auto& a, const auto& b) {
    return a.second.size() < b.second.size();
  });
  const auto own = queued_.find(client);
  const size_t own_count = own == queued_.end() ? 0 : own->second.size();
  if (most == queued_.end() || most->second.size() <= own_count + 1) return false;
  const auto dropped = pending_.find(most->second.back());
  Tell(dropped->second, LoginVerdict::kBusy);
  pending_.erase(dropped);
  most->second.pop_back();
  --queued_count_;
  return true;  // the client keeps older logins, so it keeps its turn
}

// Under the lock: the oldest key of the client whose turn it is; that
// client then waits behind the others.
std::string LoginChecker::TakeNext() {
  const std::string client = std::move(turns_.front());
  turns_.pop_front();
  const auto mine = queued_.find(client);
  std::string key = std::move(mine->second.front());
  mine->second.pop_front();
  --queued_count_;
  if (mine->second.empty())
    queued_.erase(mine);
  else
    turns_.push_back(client);
  return key;
}

void LoginChecker::Tell(Pending& pending, LoginVerdict verdict) {
  for (Waiter& waiter : pending.waiters)
    boost::asio::post(*waiter.loop, [done = std::move(waiter.done), verdict] { done(verdict); });
  pending.waiters.clear();
}

// Takes the next credentials, checks them once, and tells everyone who
// asked for them meanwhile.
void LoginChecker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
    if (stopping_) return;
    const std::string key = TakeNext();
    const CheckFunction check = pending_[key].check;
    lock.unlock();
    const bool allowed = check();
    lock.lock();
    const auto found = pending_.find(key);
    if (found == pending_.end()) continue;  // stopped meanwhile
    Tell(found->second, allowed ? LoginVerdict::kAllowed : LoginVerdict::kRefused);
    pending_.erase(found);
  }
}

}  // namespace pexu::exporter
