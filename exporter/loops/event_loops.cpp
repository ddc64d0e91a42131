#include "exporter/loops/event_loops.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace pexu::exporter {
namespace {

// How often a loop looks for connections past their deadlines.
constexpr std::chrono::milliseconds kSweepPeriod{250};

}  // namespace

EventLoop::EventLoop() = default;

void EventLoop::Sweep() {
  sweeper_.expires_after(kSweepPeriod);
  sweeper_.async_wait([this](const boost::system::error_code& error) {
    if (error) return;
    const Clock::time_point now = Clock::now();
    // Ending one may end others (or itself): ask a copy of the set.
    due_.assign(watched_.begin(), watched_.end());
    for (Expiring* item : due_)
      if (watched_.count(item)) item->ExpireIfDue(now);
    Sweep();
  });
}

void EventLoop::Start() {
  Sweep();
  thread_ = std::thread([this] { context_.run(); });
}

// What is watched is ended first, on the loop's thread, so that nothing
// that owns itself outlives the loop.
void EventLoop::Stop() {
  if (!thread_.joinable()) return context_.stop();
  boost::asio::post(context_, [this] {
    due_.assign(watched_.begin(), watched_.end());
    for (Expiring* item : due_)
      if (watched_.count(item)) item->ExpireIfDue(Clock::time_point::max());
    context_.stop();
  });
  thread_.join();
}

EventLoops::EventLoops(int count) {
  if (count <= 0) count = int(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 0; i < count; ++i) loops_.push_back(std::make_unique<EventLoop>());
}

EventLoops::~EventLoops() { Stop(); }

EventLoop& EventLoops::Next() { return *loops_[next_++ % loops_.size()]; }

void EventLoops::Start() {
  for (auto& loop : loops_) loop->Start();
}

void EventLoops::Stop() {
  for (auto& loop : loops_) loop->Stop();
}

}  // namespace pexu::exporter
