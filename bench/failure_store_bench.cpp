// failure_store_bench [DEVICES] [BUDGET_BYTES] [ADDRESSES]: the exporter's store of last
// failures when every device of a fleet fails, each with the account of a
// probe that stalled after get_version (the longest of the usual failures).
// Prints the bytes the store accounts, the heap the allocator reports in
// use for it (mallinfo2, which also counts the few freed blocks its
// per-thread cache holds: a few KiB), the failures kept, and whether the
// store stays within its budget and its accounting within 4 KiB of the heap. Defaults: 10,000 devices, the exporter's default budget.
//
// failure_store_bench --junk [PROBES] [TEXT_BYTES]: the whole history on
// the exporter's defaults but --history.limit=100000, beside 10,000 devices
// that fail, flooded with PROBES requests refused for a module name of
// TEXT_BYTES bytes and as many probes of names never found. Prints what
// the recent list keeps and the bytes it accounts, the failures of the
// devices still kept, the heap of the whole history against its
// accounting, and the landing page's size and the CPU time to build it
// (the median of 5). Defaults: 20,000 probes, 3,072 bytes.

#include <malloc.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exporter/server/pages.h"
#include "exporter/server/probe_history.h"

namespace {

using pexu::exporter::ProbeHistory;
using pexu::exporter::ProbeLog;
using pexu::exporter::ProbeResult;

// One failed probe's account, as a probe of a silent device records it.
void AddStalledProbe(ProbeHistory& history, const std::string& target, long addresses) {
  ProbeLog log;
  ProbeResult result;
  log.Begin(pexu::exporter::Clock::now(), 4500);
  for (long a = 0; a < addresses; ++a) log.Address(0x0a000001 + uint32_t(a), true);
  log.Connect(0x0a000001, 2000);
  log.Connected();
  log.KeyExchange();
  log.Sent(8);
  log.Received(24);
  log.StepDone(result);
  log.Query(pexu::kGetVersion);
  log.StepDone(result);
  log.Query(pexu::kGetInfo);
  log.Sent(8);
  log.Awaiting(64);
  log.TimedOut();
  log.StepFailed(pexu::LinkOutcome::kReplyNotReceived);
  log.End("receive", &result);
  result.failed_step = "receive";
  history.Add(target, "default", result, log);
}

size_t HeapInUse() { return mallinfo2().uordblks; }

std::string DeviceName(long d) {
  return "unit-" + std::to_string(d) + ".site-" + std::to_string(d % 40) + ".example.org";
}

// A probe of a name never found.
void AddUnresolvedProbe(ProbeHistory& history, const std::string& target) {
  ProbeLog log;
  ProbeResult result;
  log.Begin(pexu::exporter::Clock::now(), 4500);
  log.LookUp();
  log.LookupFailed(pexu::exporter::LookupFailure::kNotFound);
  log.End("resolve", &result);
  result.failed_step = "resolve";
  history.Add(target, "default", result, log);
}

double ThreadCpuMilliseconds() {
  timespec now = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The CPU milliseconds the landing page takes to build (what it holds its
// loop for on a machine to itself), the median of 5, and its size.
double PageMilliseconds(const ProbeHistory& history, size_t* bytes) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const double start = ThreadCpuMilliseconds();
    *bytes = pexu::exporter::LandingPage(&history).size();
    times.push_back(ThreadCpuMilliseconds() - start);
  }
  std::sort(times.begin(), times.end());
  return times[2];
}

int Junk(long probes, size_t text_bytes) {
  constexpr long kDevices = 10000;
  const size_t heap_before = HeapInUse();
  ProbeHistory history(100000, ProbeHistory::kDefaultRecentBytes,
                       ProbeHistory::kDefaultFailureBytes);
  for (long d = 0; d < kDevices; ++d) AddStalledProbe(history, DeviceName(d), 1);
  const std::string junk(text_bytes, 'm');
  for (long i = 0; i < probes; ++i) {
    history.AddRefused("unit-1", junk + std::to_string(i), 400,
                       "unknown module \"" + junk + std::to_string(i) + "\"");
    AddUnresolvedProbe(history, "made-up-" + std::to_string(i) + ".example.org");
  }
  size_t recent = 0, failures = 0, devices_kept = 0;
  history.Recent(0, &recent);
  history.Failures(0, &failures);
  pexu::exporter::ProbeRow row;
  for (long d = 0; d < kDevices; ++d) devices_kept += history.LastFailure(DeviceName(d), "default", &row);
  const size_t heap = HeapInUse() - heap_before;
  const size_t accounted = history.RecentBytes() + history.FailureBytes();
  size_t page_bytes = 0;
  const double page_ms = PageMilliseconds(history, &page_bytes);
  const bool within = history.RecentBytes() <= ProbeHistory::kDefaultRecentBytes &&
                      history.FailureBytes() <= ProbeHistory::kDefaultFailureBytes;
  std::printf("junk_probes %ld\ntext_bytes %zu\nrecent_kept %zu\nrecent_accounted_bytes %zu\n"
              "failures_kept %zu\ndevice_failures_kept %zu of %ld\nunresolved_bytes %zu\n"
              "failure_accounted_bytes %zu\nhistory_heap_bytes %zu\nhistory_accounted_bytes %zu\n"
              "page_bytes %zu\npage_cpu_ms %.1f\nwithin_budgets %s\n",
              probes, text_bytes, recent, history.RecentBytes(), failures, devices_kept, kDevices,
              history.UnresolvedFailureBytes(), history.FailureBytes(), heap, accounted, page_bytes,
              page_ms, within ? "yes" : "NO");
  return within && devices_kept == size_t(kDevices) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--junk") == 0)
    return Junk(argc > 2 ? std::atol(argv[2]) : 20000,
                argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 3072);
  const long devices = argc > 1 ? std::atol(argv[1]) : 10000;
  const size_t budget = argc > 2 ? std::strtoull(argv[2], nullptr, 10)
                                 : ProbeHistory::kDefaultFailureBytes;
  const long addresses = argc > 3 ? std::atol(argv[3]) : 1;
  {
    ProbeHistory history(0, ProbeHistory::kDefaultRecentBytes, budget);
    const size_t heap_before = HeapInUse();  // the empty history's own blocks left out
    for (int round = 0; round < 3; ++round)  // every device fails again and again
      for (long d = 0; d < devices; ++d)
        AddStalledProbe(history, DeviceName(d), addresses);
    size_t kept = 0;
    history.Failures(0, &kept);
    const size_t heap = HeapInUse() - heap_before;
    const size_t accounted = history.FailureBytes();
    const bool within = accounted <= budget;
    const bool accounted_well = heap <= accounted + 4096 && accounted <= heap + 4096;
    std::printf("addresses_per_name %ld\n", addresses);
    std::printf("devices %ld\nbudget_bytes %zu\nkept %zu\naccounted_bytes %zu\nheap_bytes %zu\n"
                "bytes_per_failure %.0f\nwithin_budget %s\naccounting_matches_heap %s\n",
                devices, budget, kept, accounted, heap, kept ? double(heap) / double(kept) : 0.0,
                within ? "yes" : "NO", accounted_well ? "yes" : "NO");
    return within && accounted_well ? 0 : 1;
  }
}
