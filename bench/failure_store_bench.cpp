// failure_store_bench [DEVICES] [BUDGET_BYTES] [ADDRESSES]: the exporter's store of last
// failures when every device of a fleet fails, each with the account of a
// probe that stalled after get_version (the longest of the usual failures).
// Prints the bytes the store accounts, the heap the allocator reports in
// use for it (mallinfo2, which also counts the few freed blocks its
// per-thread cache holds: a few KiB), the failures kept, and whether the
// store stays within its budget and its accounting within 4 KiB of the heap. Defaults: 10,000 devices, the exporter's default budget.

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  const long devices = argc > 1 ? std::atol(argv[1]) : 10000;
  const size_t budget = argc > 2 ? std::strtoull(argv[2], nullptr, 10)
                                 : ProbeHistory::kDefaultFailureBytes;
  const long addresses = argc > 3 ? std::atol(argv[3]) : 1;
  {
    ProbeHistory history(0, budget);
    const size_t heap_before = HeapInUse();  // the empty history's own blocks left out
    for (int round = 0; round < 3; ++round)  // every device fails again and again
      for (long d = 0; d < devices; ++d)
        AddStalledProbe(history, "unit-" + std::to_string(d) + ".site-" +
                                     std::to_string(d % 40) + ".example.org",
                        addresses);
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
