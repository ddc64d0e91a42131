#ifndef PEXU_EXPORTER_SERVER_CONNECTION_BUDGET_H_
#define PEXU_EXPORTER_SERVER_CONNECTION_BUDGET_H_

// The budget of client connections: below the limit of open descriptors, so
// that probes and name lookups keep a reserve clients cannot take. Past it,
// the connection idle the longest makes room for a new one.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace pexu::exporter {

/// The client connections idle now (kept alive between requests, or not yet
/// sent anything), oldest first; safe from every loop.
class IdleConnections {
 public:
  /// Asks a connection, on its own loop, to close if still idle.
  using CloseFunction = std::function<void()>;

  /// Registers a connection that has just become idle; its token.
  uint64_t Add(CloseFunction close);
  /// Forgets a connection no longer idle (or closed).
  void Remove(uint64_t token);
  /// Asks the one idle the longest to close; false when none is idle.
  bool CloseOldest();

 private:
  std::mutex mutex_;
  uint64_t next_token_ = 1;
  std::map<uint64_t, CloseFunction> idle_;  // tokens grow with time: oldest first
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_CONNECTION_BUDGET_H_
