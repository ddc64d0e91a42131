#ifndef PEXU_EXPORTER_SERVER_PROBE_HISTORY_H_
#define PEXU_EXPORTER_SERVER_PROBE_HISTORY_H_

// What the exporter remembers of its probes for the operator: the recent
// probes, a list bounded in rows and in bytes, and apart from it the last
// failure of every device and module, kept under a memory budget of its
// own so that a failure is not pushed out by the successes around it. Names
// that were not found (or not in time) have a bounded share of that budget,
// so that names made up by the thousand cannot push out real units'
// failures. Texts from requests are kept cut to a sensible length. Probes
// end on several loops: every call takes the history's lock, and readers
// copy only what they show.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "exporter/probe/probe_log.h"

namespace pexu::exporter {

/// One probe as the history keeps it.
struct ProbeRow {
  int64_t ended_ms = 0;  // when it ended, milliseconds since 1970
  std::string target;    // as the request gave it
  std::string module;
  uint8_t failed_step = 0;  // index in kProbeSteps + 1; 0: it succeeded
  uint32_t duration_ms = 0;
  uint32_t limit_ms = 0;
  std::vector<ProbeRecord> records;  // its account
  int64_t recovered_ms = 0;  // a kept failure: when the device next succeeded; 0 not yet
  std::string refusal;       // a refused request: its status and reason; no account

  bool success() const { return failed_step == 0 && refusal.empty(); }
  const char* failed_step_name() const;
};

/// The most bytes of a target, module or refusal text kept; a longer one
/// is kept cut, at a character's start, and ends in "...".
constexpr size_t kMostKeptTextBytes = 300;

/// `text` as the history keeps it.
std::string KeptText(const std::string& text);

/// The recent probes and the last failures.
class ProbeHistory {
 public:
  /// The defaults of --history.limit, --history.recent-bytes and
  /// --history.failures-bytes.
  static constexpr size_t kDefaultLimit = 100;
  static constexpr size_t kDefaultRecentBytes = size_t(8) << 20;
  static constexpr size_t kDefaultFailureBytes = size_t(8) << 20;
  /// The share of the failures' budget that failures to find a name may
  /// take at most: one part in this many.
  static constexpr size_t kUnresolvedShare = 4;

  /// Keeps the last `recent_limit` probes (0: none) in at most
  /// `recent_bytes`, and last failures in at most `failure_bytes` (0: none).
  ProbeHistory(size_t recent_limit, size_t recent_bytes, size_t failure_bytes);

  /// Notes a probe that ended now; takes its account.
  void Add(const std::string& target, const std::string& module, const ProbeResult& result,
           ProbeLog& log);

  /// Notes a probe refused before any device was contacted (a bad target,
  /// an unknown module): in the recent list only.
  void AddRefused(const std::string& target, const std::string& module, int status,
                  const std::string& reason);

  /// The recent probes, newest first, at most `most`, without their
  /// accounts; `total` is told how many are kept.
  std::vector<ProbeRow> Recent(size_t most, size_t* total) const;
  /// The last failures, newest first, at most `most`; `total` is told how
  /// many are kept.
  std::vector<ProbeRow> Failures(size_t most, size_t* total) const;
  /// The newest recent probe of `target` and `module`, and its kept failure;
  /// each false when there is none.
  bool Latest(const std::string& target, const std::string& module, ProbeRow* row) const;
  bool LastFailure(const std::string& target, const std::string& module, ProbeRow* row) const;

  /// The heap bytes the failures take now, as the allocator counts them,
  /// and of those the failures to find a name.
  size_t FailureBytes() const;
  size_t UnresolvedFailureBytes() const;
  /// The heap bytes the recent probes take now (their part of the list's
  /// blocks, their texts and accounts).
  size_t RecentBytes() const;
  size_t failure_budget() const { return failure_budget_; }
  size_t recent_limit() const { return recent_limit_; }

 private:
  // The failures of devices, and those of names not found, which have a
  // share of the budget.
  enum Kind : uint8_t { kDevice, kUnresolved, kKinds };
  // A kept failure, compact: its target and module are its map key.
  struct Failure {
    int64_t ended_ms = 0;
    int64_t recovered_ms = 0;
    uint64_t sequence = 0;  // its place in the order of failures
    uint32_t duration_ms = 0;
    uint32_t limit_ms = 0;
    uint8_t failed_step = 0;
    Kind kind = kDevice;
    size_t bytes = 0;  // what it takes, its map entries included
    std::vector<ProbeRecord> records;
  };
  using FailureMap = std::unordered_map<std::string, Failure>;
  // Oldest first; an entry's address stays while the map grows, its
  // iterators do not.
  using FailureOrder = std::map<uint64_t, FailureMap::value_type*>;

  static std::string Key(const std::string& target, const std::string& module);
  static ProbeRow RowOf(const FailureMap::value_type& entry);
  static size_t RecentRowBytes(const ProbeRow& row);
  void KeepFailure(std::string key, const ProbeRow& row);
  void AddRecent(ProbeRow row);
  void MarkRecovered(const std::string& key, int64_t now_ms);
  void Forget(FailureOrder::iterator oldest, Kind kind);
  void EvictOverBudget();
  size_t BytesNow() const;

  const size_t recent_limit_;
  const size_t recent_budget_;
  const size_t failure_budget_;
  mutable std::mutex mutex_;
  std::deque<ProbeRow> recent_;  // newest at the front
  size_t recent_bytes_ = 0;
  FailureMap failures_;
  FailureOrder failure_order_[kKinds];
  uint64_t next_sequence_ = 0;
  size_t entry_bytes_[kKinds] = {};  // the failures' entries, without the map's buckets
};

/// Bytes the allocator takes for a block of `n` bytes (glibc on 64 bits: a
/// header word, 16-byte steps, 32 at least).
constexpr size_t HeapBlockBytes(size_t n) {
  return n == 0 ? 0 : ((n + 8 + 15) / 16 * 16 < 32 ? 32 : (n + 8 + 15) / 16 * 16);
}

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_PROBE_HISTORY_H_
