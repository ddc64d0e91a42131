// The recent probes and the last failures: a bounded list; failures kept
// apart from it, under their budget whatever the fleet does; a device that
// recovers keeps its failure, marked.

#include "exporter/server/probe_history.h"

#include <gtest/gtest.h>

#include <thread>

namespace pexu::exporter {
namespace {

// A probe of `target` that ended at `failed_step` ("" for success) after
// connecting, with `extra` more records in its account.
void AddProbe(ProbeHistory& history, const std::string& target, const char* failed_step,
              const std::string& module = "default", int extra = 0) {
  ProbeLog log;
  ProbeResult result;
  log.Begin(Clock::now(), 1000);
  log.Connect(0x7f000001, 2000);
  for (int i = 0; i < extra; ++i) log.Address(0x7f000001, true);
  if (failed_step[0]) log.ConnectFailed(111);
  log.End(failed_step, &result);
  result.failed_step = failed_step;
  result.success = failed_step[0] == '\0';
  history.Add(target, module, result, log);
}

TEST(ProbeHistory, RecentProbesAreBoundedNewestFirst) {
  ProbeHistory history(3, ProbeHistory::kDefaultRecentBytes, 1 << 20);
  for (const char* target : {"a", "b", "c", "d"}) AddProbe(history, target, "");
  size_t total = 0;
  const std::vector<ProbeRow> recent = history.Recent(10, &total);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(history.Recent(2, &total).size(), 2u);
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(recent[0].target, "d");
  EXPECT_EQ(recent[2].target, "b");
  ProbeRow row;
  EXPECT_FALSE(history.Latest("a", "default", &row));
  ASSERT_TRUE(history.Latest("c", "default", &row));
  EXPECT_TRUE(row.success());
  EXPECT_EQ(row.records.back().event, ProbeEvent::kEnd);
}

TEST(ProbeHistory, AFailureOutlivesTheSuccessesAroundItAndIsMarkedRecovered) {
  ProbeHistory history(2, ProbeHistory::kDefaultRecentBytes, 1 << 20);
  AddProbe(history, "unit-1", "connect");
  AddProbe(history, "unit-1", "connect", "other");
  for (int i = 0; i < 50; ++i) AddProbe(history, "unit-" + std::to_string(i + 2), "");
  ProbeRow row;
  EXPECT_FALSE(history.Latest("unit-1", "default", &row));
  ASSERT_TRUE(history.LastFailure("unit-1", "default", &row));
  EXPECT_EQ(row.target, "unit-1");
  EXPECT_EQ(row.module, "default");
  EXPECT_STREQ(row.failed_step_name(), "connect");
  EXPECT_EQ(row.recovered_ms, 0);
  EXPECT_EQ(FailureReason(row.records, row.limit_ms), "the connection was refused");
  AddProbe(history, "unit-1", "");
  ASSERT_TRUE(history.LastFailure("unit-1", "default", &row));
  EXPECT_GT(row.recovered_ms, 0);
  const int64_t recovered = row.recovered_ms;
  AddProbe(history, "unit-1", "");  // the first recovery is the one told
  ASSERT_TRUE(history.LastFailure("unit-1", "default", &row));
  EXPECT_EQ(row.recovered_ms, recovered);
  ASSERT_TRUE(history.LastFailure("unit-1", "other", &row));
  EXPECT_EQ(row.recovered_ms, 0);  // another module's failure stays open
  AddProbe(history, "unit-1", "connect");  // failing again: no longer recovered
  ASSERT_TRUE(history.LastFailure("unit-1", "default", &row));
  EXPECT_EQ(row.recovered_ms, 0);
  size_t total = 0;
  const std::vector<ProbeRow> failures = history.Failures(10, &total);
  EXPECT_EQ(total, 2u);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].module, "default");  // the newest first
}

TEST(ProbeHistory, TargetAndModuleTextsNeverMakeTwoPairsOne) {
  ProbeHistory history(0, ProbeHistory::kDefaultRecentBytes, 1 << 20);
  AddProbe(history, "ab", "connect", "c");
  AddProbe(history, "a", "connect", "bc");
  size_t total = 0;
  history.Failures(10, &total);
  EXPECT_EQ(total, 2u);
  ProbeRow row;
  ASSERT_TRUE(history.LastFailure("a", "bc", &row));
  EXPECT_EQ(row.target, "a");
  EXPECT_EQ(row.module, "bc");
}

TEST(ProbeHistory, FailuresStayWithinTheirBudgetTheOldestLeavingFirst) {
  for (size_t budget : {size_t(0), size_t(4096), size_t(64) << 10}) {
    ProbeHistory history(0, ProbeHistory::kDefaultRecentBytes, budget);
    for (int i = 0; i < 2000; ++i) {
      // Long targets and long accounts too.
      const std::string target = i % 7 ? "10.1." + std::to_string(i) : std::string(300, 'x') +
                                                                           std::to_string(i);
      AddProbe(history, target, "connect", "default", i % 5 ? 0 : 100);
      ASSERT_LE(history.FailureBytes(), budget) << budget << " after " << i;
    }
    size_t total = 0;
    history.Failures(1, &total);
    ProbeRow row;
    EXPECT_EQ(history.LastFailure("10.1.1999", "default", &row), budget > 0) << budget;
    EXPECT_FALSE(history.LastFailure("10.1.1", "default", &row)) << budget;
    if (budget > 0) {
      EXPECT_GT(total, 2u) << budget;
    }
  }
}

TEST(ProbeHistory, AKeptFailureKeepsItsBeginningAndItsEnd) {
  ProbeHistory history(0, ProbeHistory::kDefaultRecentBytes, 1 << 20);
  AddProbe(history, "unit-1", "connect", "default", 100);
  ProbeRow row;
  ASSERT_TRUE(history.LastFailure("unit-1", "default", &row));
  EXPECT_EQ(row.records.size(), 24u);
  EXPECT_EQ(row.records.front().event, ProbeEvent::kConnect);
  EXPECT_EQ(row.records[8].event, ProbeEvent::kDropped);
  EXPECT_EQ(row.records[8].a, 102u + 1 - 23);  // the account's own count of those left out, and more
  EXPECT_EQ(row.records.back().event, ProbeEvent::kEnd);
  EXPECT_EQ(FailureReason(row.records, row.limit_ms), "the connection was refused");
}

TEST(ProbeHistory, ProbesEndingOnSeveralLoopsAtOnce) {
  ProbeHistory history(50, ProbeHistory::kDefaultRecentBytes, 32 << 10);
  std::vector<std::thread> loops;
  for (int t = 0; t < 4; ++t)
    loops.emplace_back([&history, t] {
      for (int i = 0; i < 500; ++i) {
        AddProbe(history, "unit-" + std::to_string(i % 60), i % 3 ? "" : "connect",
                 "m" + std::to_string(t));
        size_t total = 0;
        if (i % 50 == 0) history.Failures(10, &total);
      }
    });
  for (std::thread& loop : loops) loop.join();
  size_t total = 0;
  EXPECT_EQ(history.Recent(100, &total).size(), 50u);
  EXPECT_LE(history.FailureBytes(), size_t(32) << 10);
}

TEST(ProbeHistory, LongTextsAreKeptCutAtACharactersStart) {
  const std::string e_acute = "\xc3\xa9";
  const struct {
    std::string text, kept;
  } cases[] = {
      {"", ""},
      {"unit-1.hall.example.org:2000", "unit-1.hall.example.org:2000"},
      {std::string(300, 'x'), std::string(300, 'x')},
      {std::string(301, 'x'), std::string(297, 'x') + "..."},
      {std::string(3000, 'm'), std::string(297, 'm') + "..."},
      // A two-byte letter across the cut is left out whole.
      {std::string(296, 'x') + e_acute + "yyyy", std::string(296, 'x') + "..."},
      {std::string(295, 'x') + e_acute + "yyyy", std::string(295, 'x') + e_acute + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(KeptText(c.text), c.kept) << c.text.size();
}

// Requests refused for junk texts by the ten thousand, with room for many
// more rows than the bytes allow: the recent list stays within its bytes,
// keeps the newest, each text cut; a probe with a long text is found by
// its text or by the cut one alike.
TEST(ProbeHistory, RecentProbesStayWithinTheirBytes) {
  for (size_t budget : {size_t(0), size_t(4096), size_t(256) << 10}) {
    ProbeHistory history(100000, budget, 1 << 20);
    const std::string junk(3000, 'm');
    for (int i = 0; i < 20000; ++i) {
      history.AddRefused("unit-1", junk + std::to_string(i), 400,
                         "unknown module \"" + junk + std::to_string(i) + "\"");
      ASSERT_LE(history.RecentBytes(), budget) << budget << " after " << i;
    }
    size_t total = 0;
    const std::vector<ProbeRow> rows = history.Recent(100000, &total);
    EXPECT_EQ(rows.size(), total);
    if (budget == 0) {
      EXPECT_EQ(total, 0u);
      continue;
    }
    ASSERT_GT(total, 0u) << budget;
    EXPECT_LT(total, 20000u) << budget;
    EXPECT_EQ(rows.front().module, junk.substr(0, 297) + "...");
    EXPECT_EQ(rows.front().refusal.size(), kMostKeptTextBytes);
  }
  ProbeHistory history(10, 1 << 20, 1 << 20);
  const std::string long_target = std::string(400, 'u') + ".example.org";
  AddProbe(history, long_target, "connect");
  ProbeRow row;
  EXPECT_TRUE(history.Latest(long_target, "default", &row));
  EXPECT_TRUE(history.Latest(KeptText(long_target), "default", &row));
  EXPECT_TRUE(history.LastFailure(long_target, "default", &row));
  EXPECT_EQ(row.target, KeptText(long_target));
}

// Names made up by the thousand, none of them ever found, cannot push the
// failures of real units out: they keep to their share of the budget, the
// newest of them kept.
TEST(ProbeHistory, NamesNotFoundTakeABoundedShareOfTheFailures) {
  const size_t budget = size_t(64) << 10;
  ProbeHistory history(0, 0, budget);
  for (int i = 0; i < 20; ++i) AddProbe(history, "10.1.0." + std::to_string(i), "connect");
  for (int i = 0; i < 5000; ++i) {
    AddProbe(history, "made-up-" + std::to_string(i) + ".example.org", "resolve");
    ASSERT_LE(history.UnresolvedFailureBytes(), budget / ProbeHistory::kUnresolvedShare) << i;
  }
  ProbeRow row;
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(history.LastFailure("10.1.0." + std::to_string(i), "default", &row)) << i;
  EXPECT_TRUE(history.LastFailure("made-up-4999.example.org", "default", &row));
  EXPECT_FALSE(history.LastFailure("made-up-0.example.org", "default", &row));
  // Listed newest first, both kinds together.
  AddProbe(history, "10.1.0.3", "connect");
  size_t total = 0;
  const std::vector<ProbeRow> failures = history.Failures(3, &total);
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].target, "10.1.0.3");
  EXPECT_EQ(failures[1].target, "made-up-4999.example.org");
  EXPECT_EQ(failures[2].target, "made-up-4998.example.org");
  // Real failures still leave oldest first when they fill the rest.
  for (int i = 0; i < 2000; ++i) AddProbe(history, "10.2." + std::to_string(i), "connect");
  EXPECT_LE(history.FailureBytes(), budget);
  EXPECT_FALSE(history.LastFailure("10.1.0.0", "default", &row));
  EXPECT_TRUE(history.LastFailure("10.2.1999", "default", &row));
}

}  // namespace
}  // namespace pexu::exporter
