#include "exporter/server/probe_history.h"

#include <algorithm>
#include <utility>

#include "exporter/probe/probe.h"
#include "exporter/probe/probe_metrics.h"

namespace pexu::exporter {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

uint8_t StepIndex(const char* failed_step) {
  for (size_t i = 0; i < kProbeStepCount; ++i)
    if (std::string(kProbeSteps[i]) == failed_step) return uint8_t(i + 1);
  return failed_step[0] ? uint8_t(kProbeStepCount + 1) : 0;
}

// A kept failure's account at most: its first records and its last ones,
// which tell how it ended, with a count of those left out between.
constexpr size_t kKeptHead = 8;
constexpr size_t kKeptTail = 15;

std::vector<ProbeRecord> Compact(const std::vector<ProbeRecord>& records) {
  if (records.size() <= kKeptHead + 1 + kKeptTail) return records;  // sized to fit
  const size_t tail = records.size() - kKeptTail;
  uint32_t dropped = 0;
  for (size_t i = kKeptHead; i < tail; ++i)
    dropped += records[i].event == ProbeEvent::kDropped ? records[i].a : 1;
  std::vector<ProbeRecord> kept;
  kept.reserve(kKeptHead + 1 + kKeptTail);
  kept.insert(kept.end(), records.begin(), records.begin() + kKeptHead);
  kept.push_back({records[kKeptHead].micros, ProbeEvent::kDropped, 0, 0, dropped, 0, 0});
  kept.insert(kept.end(), records.begin() + long(tail), records.end());
  return kept;
}

// The heap a string takes beyond its own object.
size_t StringHeapBytes(const std::string& text) {
  return text.capacity() > 15 ? HeapBlockBytes(text.capacity() + 1) : 0;
}

// A node of the failures' map (the next pointer and the cached hash
// around the entry) and of their order.
template <typename Entry>
constexpr size_t HashNodeBytes() {
  return HeapBlockBytes(sizeof(Entry) + 2 * sizeof(void*));
}
template <typename Entry>
constexpr size_t TreeNodeBytes() {
  return HeapBlockBytes(sizeof(Entry) + 4 * sizeof(void*));
}

// A row's part of the recent list's blocks: libstdc++'s deque holds its
// rows in blocks of 512 bytes (one row a block when larger), and a pointer
// to each block.
constexpr size_t kDequeBlockBytes = 512;
constexpr size_t kRowsPerBlock =
    sizeof(ProbeRow) < kDequeBlockBytes ? kDequeBlockBytes / sizeof(ProbeRow) : 1;
constexpr size_t kRowSlotBytes =
    (HeapBlockBytes(kRowsPerBlock * sizeof(ProbeRow)) + sizeof(void*) + kRowsPerBlock - 1) /
    kRowsPerBlock;

const char kCutMark[] = "...";

}  // namespace

std::string KeptText(const std::string& text) {
  if (text.size() <= kMostKeptTextBytes) return text;
  size_t end = kMostKeptTextBytes - (sizeof kCutMark - 1);
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // a character's start
  return text.substr(0, end) + kCutMark;
}

const char* ProbeRow::failed_step_name() const {
  if (failed_step == 0) return "";
  return failed_step <= kProbeStepCount ? kProbeSteps[failed_step - 1] : "failed";
}

ProbeHistory::ProbeHistory(size_t recent_limit, size_t recent_bytes, size_t failure_bytes)
    : recent_limit_(recent_limit), recent_budget_(recent_bytes), failure_budget_(failure_bytes) {}

// The target's length first: no target or module text can make two pairs
// one key.
std::string ProbeHistory::Key(const std::string& target, const std::string& module) {
  return std::to_string(target.size()) + ":" + target + module;
}

ProbeRow ProbeHistory::RowOf(const FailureMap::value_type& entry) {
  const std::string& key = entry.first;
  const size_t colon = key.find(':');
  const size_t length = std::stoul(key.substr(0, colon));
  const Failure& failure = entry.second;
  ProbeRow row;
  row.target = key.substr(colon + 1, length);
  row.module = key.substr(colon + 1 + length);
  row.ended_ms = failure.ended_ms;
  row.recovered_ms = failure.recovered_ms;
  row.failed_step = failure.failed_step;
  row.duration_ms = failure.duration_ms;
  row.limit_ms = failure.limit_ms;
  row.records = failure.records;
  return row;
}

void ProbeHistory::Add(const std::string& target, const std::string& module,
                       const ProbeResult& result, ProbeLog& log) {
  if (recent_limit_ == 0 && failure_budget_ == 0) return;
  ProbeRow row;
  row.ended_ms = NowMs();
  row.failed_step = StepIndex(result.failed_step);
  row.duration_ms = uint32_t(std::min(result.duration_seconds * 1000, 4e9));
  row.limit_ms = log.limit_ms();
  row.records = log.TakeRecords();
  row.target = KeptText(target);
  row.module = KeptText(module);
  const std::string key = Key(row.target, row.module);
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure_budget_ > 0) {
    if (row.success())
      MarkRecovered(key, row.ended_ms);
    else
      KeepFailure(key, row);
  }
  AddRecent(std::move(row));
}

void ProbeHistory::AddRefused(const std::string& target, const std::string& module, int status,
                              const std::string& reason) {
  if (recent_limit_ == 0) return;
  ProbeRow row;
  row.ended_ms = NowMs();
  row.target = KeptText(target);
  row.module = KeptText(module);
  row.refusal = KeptText(std::to_string(status) + " " + reason);
  std::lock_guard<std::mutex> lock(mutex_);
  AddRecent(std::move(row));
}

size_t ProbeHistory::RecentRowBytes(const ProbeRow& row) {
  return kRowSlotBytes + StringHeapBytes(row.target) + StringHeapBytes(row.module) +
         StringHeapBytes(row.refusal) +
         HeapBlockBytes(row.records.capacity() * sizeof(ProbeRecord));
}

// Under the lock: the oldest rows leave while there are too many or they
// take too much.
void ProbeHistory::AddRecent(ProbeRow row) {
  if (recent_limit_ == 0) return;
  recent_bytes_ += RecentRowBytes(row);
  recent_.push_front(std::move(row));
  while (!recent_.empty() && (recent_.size() > recent_limit_ || recent_bytes_ > recent_budget_)) {
    recent_bytes_ -= RecentRowBytes(recent_.back());
    recent_.pop_back();
  }
}

void ProbeHistory::MarkRecovered(const std::string& key, int64_t now_ms) {
  if (failures_.empty()) return;
  const auto found = failures_.find(key);
  if (found != failures_.end() && found->second.recovered_ms == 0)
    found->second.recovered_ms = now_ms;
}

// A device's new failure takes the place of its old one, and becomes the
// newest in the order in which failures leave when the budget is full.
void ProbeHistory::KeepFailure(std::string key, const ProbeRow& row) {
  auto found = failures_.find(key);
  if (found != failures_.end()) {
    entry_bytes_[found->second.kind] -= found->second.bytes;
    failure_order_[found->second.kind].erase(found->second.sequence);
  } else {
    found = failures_.emplace(std::move(key), Failure()).first;
  }
  Failure& failure = found->second;
  failure.ended_ms = row.ended_ms;
  failure.recovered_ms = 0;
  failure.failed_step = row.failed_step;
  failure.duration_ms = row.duration_ms;
  failure.limit_ms = row.limit_ms;
  failure.records = Compact(row.records);
  failure.kind = std::string(row.failed_step_name()) == kResolveStep ? kUnresolved : kDevice;
  failure.sequence = next_sequence_++;
  failure_order_[failure.kind].emplace(failure.sequence, &*found);
  failure.bytes = HashNodeBytes<FailureMap::value_type>() + StringHeapBytes(found->first) +
                  HeapBlockBytes(failure.records.capacity() * sizeof(ProbeRecord)) +
                  TreeNodeBytes<FailureOrder::value_type>();
  entry_bytes_[failure.kind] += failure.bytes;
  EvictOverBudget();
}

// An empty map's one bucket is inside it; more are an array on the heap.
size_t ProbeHistory::BytesNow() const {
  const size_t buckets = failures_.bucket_count();
  return entry_bytes_[kDevice] + entry_bytes_[kUnresolved] +
         (buckets > 1 ? HeapBlockBytes(buckets * sizeof(void*)) : 0);
}

void ProbeHistory::Forget(FailureOrder::iterator oldest, Kind kind) {
  entry_bytes_[kind] -= oldest->second->second.bytes;
  failures_.erase(failures_.find(oldest->second->first));
  failure_order_[kind].erase(oldest);
}

// Names not found past their share leave first, the oldest of them; then
// the oldest failures of either kind.
void ProbeHistory::EvictOverBudget() {
  FailureOrder& unresolved = failure_order_[kUnresolved];
  FailureOrder& devices = failure_order_[kDevice];
  while (entry_bytes_[kUnresolved] > failure_budget_ / kUnresolvedShare && !unresolved.empty())
    Forget(unresolved.begin(), kUnresolved);
  while (BytesNow() > failure_budget_ && !(unresolved.empty() && devices.empty())) {
    const bool device_older =
        unresolved.empty() ||
        (!devices.empty() && devices.begin()->first < unresolved.begin()->first);
    if (device_older)
      Forget(devices.begin(), kDevice);
    else
      Forget(unresolved.begin(), kUnresolved);
  }
  if (failures_.empty()) FailureMap().swap(failures_);  // its buckets too
}

std::vector<ProbeRow> ProbeHistory::Recent(size_t most, size_t* total) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *total = recent_.size();
  std::vector<ProbeRow> rows;
  rows.reserve(std::min(most, recent_.size()));
  for (auto it = recent_.begin(); it != recent_.end() && rows.size() < most; ++it) {
    ProbeRow row;
    row.ended_ms = it->ended_ms;
    row.target = it->target;
    row.module = it->module;
    row.failed_step = it->failed_step;
    row.duration_ms = it->duration_ms;
    row.limit_ms = it->limit_ms;
    row.refusal = it->refusal;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Both kinds merged, newest first.
std::vector<ProbeRow> ProbeHistory::Failures(size_t most, size_t* total) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *total = failures_.size();
  std::vector<ProbeRow> rows;
  auto device = failure_order_[kDevice].rbegin(), unresolved = failure_order_[kUnresolved].rbegin();
  const auto devices_end = failure_order_[kDevice].rend();
  const auto unresolved_end = failure_order_[kUnresolved].rend();
  while (rows.size() < most && (device != devices_end || unresolved != unresolved_end)) {
    const bool device_newer =
        unresolved == unresolved_end || (device != devices_end && device->first > unresolved->first);
    rows.push_back(RowOf(*(device_newer ? device++ : unresolved++)->second));
  }
  return rows;
}

// A text too long to keep is found by its kept form (that of the pages'
// links) and by itself alike.
bool ProbeHistory::Latest(const std::string& target, const std::string& module,
                          ProbeRow* row) const {
  const std::string kept_target = KeptText(target), kept_module = KeptText(module);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ProbeRow& recent : recent_) {
    if (recent.target == kept_target && recent.module == kept_module) {
      *row = recent;
      return true;
    }
  }
  return false;
}

bool ProbeHistory::LastFailure(const std::string& target, const std::string& module,
                               ProbeRow* row) const {
  const std::string key = Key(KeptText(target), KeptText(module));
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = failures_.find(key);
  if (found == failures_.end()) return false;
  *row = RowOf(*found);
  return true;
}

size_t ProbeHistory::FailureBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return BytesNow();
}

size_t ProbeHistory::UnresolvedFailureBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entry_bytes_[kUnresolved];
}

size_t ProbeHistory::RecentBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recent_bytes_;
}

}  // namespace pexu::exporter
