#include "exporter/server/probe_history.h"

#include <algorithm>
#include <utility>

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

}  // namespace

const char* ProbeRow::failed_step_name() const {
  if (failed_step == 0) return "";
  return failed_step <= kProbeStepCount ? kProbeSteps[failed_step - 1] : "failed";
}

ProbeHistory::ProbeHistory(size_t recent_limit, size_t failure_bytes)
    : recent_limit_(recent_limit), failure_budget_(failure_bytes) {}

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
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure_budget_ > 0) {
    if (row.success())
      MarkRecovered(Key(target, module), row.ended_ms);
    else
      KeepFailure(Key(target, module), row);
  }
  row.target = target;
  row.module = module;
  AddRecent(std::move(row));
}

void ProbeHistory::AddRefused(const std::string& target, const std::string& module, int status,
                              const std::string& reason) {
  if (recent_limit_ == 0) return;
  ProbeRow row;
  row.ended_ms = NowMs();
  row.target = target;
  row.module = module;
  row.refusal = std::to_string(status) + " " + reason;
  std::lock_guard<std::mutex> lock(mutex_);
  AddRecent(std::move(row));
}

// Under the lock.
void ProbeHistory::AddRecent(ProbeRow row) {
  if (recent_limit_ == 0) return;
  if (recent_.size() == recent_limit_) recent_.pop_back();
  recent_.push_front(std::move(row));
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
    entry_bytes_ -= found->second.bytes;
    failure_order_.erase(found->second.sequence);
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
  failure.sequence = next_sequence_++;
  failure_order_.emplace(failure.sequence, &*found);
  failure.bytes = HashNodeBytes<FailureMap::value_type>() + StringHeapBytes(found->first) +
                  HeapBlockBytes(failure.records.capacity() * sizeof(ProbeRecord)) +
                  TreeNodeBytes<decltype(failure_order_)::value_type>();
  entry_bytes_ += failure.bytes;
  EvictOverBudget();
}

// An empty map's one bucket is inside it; more are an array on the heap.
size_t ProbeHistory::BytesNow() const {
  const size_t buckets = failures_.bucket_count();
  return entry_bytes_ + (buckets > 1 ? HeapBlockBytes(buckets * sizeof(void*)) : 0);
}

// The oldest failures leave first.
void ProbeHistory::EvictOverBudget() {
  while (BytesNow() > failure_budget_ && !failure_order_.empty()) {
    const auto oldest = failure_order_.begin();
    entry_bytes_ -= oldest->second->second.bytes;
    failures_.erase(failures_.find(oldest->second->first));
    failure_order_.erase(oldest);
  }
  if (failures_.empty()) FailureMap().swap(failures_);  // its buckets too
}

std::vector<ProbeRow> ProbeHistory::Recent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<ProbeRow>(recent_.begin(), recent_.end());
}

std::vector<ProbeRow> ProbeHistory::Failures(size_t most, size_t* total) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *total = failures_.size();
  std::vector<ProbeRow> rows;
  for (auto it = failure_order_.rbegin(); it != failure_order_.rend() && rows.size() < most; ++it)
    rows.push_back(RowOf(*it->second));
  return rows;
}

bool ProbeHistory::Latest(const std::string& target, const std::string& module,
                          ProbeRow* row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ProbeRow& recent : recent_) {
    if (recent.target == target && recent.module == module) {
      *row = recent;
      return true;
    }
  }
  return false;
}

bool ProbeHistory::LastFailure(const std::string& target, const std::string& module,
                               ProbeRow* row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = failures_.find(Key(target, module));
  if (found == failures_.end()) return false;
  *row = RowOf(*found);
  return true;
}

size_t ProbeHistory::FailureBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return BytesNow();
}

}  // namespace pexu::exporter
