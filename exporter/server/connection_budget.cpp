#include "exporter/server/connection_budget.h"

namespace pexu::exporter {

uint64_t IdleConnections::Add(CloseFunction close) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t token = next_token_++;
  idle_.emplace(token, std::move(close));
  return token;
}

void IdleConnections::Remove(uint64_t token) {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.erase(token);
}

bool IdleConnections::CloseOldest() {
  CloseFunction close;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) return false;
    close = std::move(idle_.begin()->second);
    idle_.erase(idle_.begin());
  }
  close();
  return true;
}

}  // namespace pexu::exporter
