// A probe's account: each way a probe ends told in words, the lines in
// order with their times masked, the step times, and the size bound.

#include "exporter/probe/probe_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <regex>

namespace pexu::exporter {
namespace {

// The account's text with every time replaced by "T".
std::string Masked(const std::string& text) {
  // Masks only times with three decimals, both the time column and the "in X ms" durations.
  // Whole-number limits such as 900 ms stay as written.
  return std::regex_replace(text, std::regex("[0-9]+\\.[0-9]{3} ms"), "T ms");
}

// One way a probe can end: the calls that lead there, the step End is given, and the reason
// FailureReason must return.
struct EndingCase {
  const char* what;
  std::function<void(ProbeLog&, ProbeResult&)> steps;
  const char* failed_step;
  const char* reason;
};

TEST(ProbeLog, EachEndingNamesItsReason) {
  const EndingCase cases[] = {
      {"name not found", [](ProbeLog& l, ProbeResult&) { l.LookUp(); l.LookupFailed(LookupFailure::kNotFound); },
       kResolveStep, "the name was not found"},
      {"lookup timed out",
       [](ProbeLog& l, ProbeResult&) { l.LookUp(); l.TimedOut(); l.LookupFailed(LookupFailure::kTimedOut); },
       kResolveStep, "no answer within the time limit of 900 ms"},
      {"refused",
       [](ProbeLog& l, ProbeResult&) { l.Connect(0x7f000001, 2000); l.ConnectFailed(ECONNREFUSED); },
       "connect", "the connection was refused"},
      {"connect timed out",
       [](ProbeLog& l, ProbeResult&) { l.Connect(0x7f000001, 2000); l.TimedOut(); l.ConnectFailed(ECANCELED); },
       "connect", "no connection within the time limit of 900 ms"},
      {"no descriptor", [](ProbeLog& l, ProbeResult&) { l.NoDescriptor(); }, kFileDescriptorsStep,
       "the exporter had no file descriptor left for the connection"},
      {"key reply stalls",
       [](ProbeLog& l, ProbeResult&) {
         // The second Awaiting replaces the first, so 16 awaited bytes are reported, not 24. The
         // TimedOut before it makes the wording a time-out.
         l.KeyExchange(); l.Sent(16); l.Awaiting(24); l.Received(8); l.Awaiting(16); l.TimedOut();
         l.StepFailed(LinkOutcome::kKeyNotReceived);
       },
       "key_exchange", "timed out after 900 ms waiting for 16 more bytes of the key reply"},
      {"device closes",
       [](ProbeLog& l, ProbeResult&) { l.Query(kGetInfo); l.Sent(8); l.Awaiting(64); l.StepFailed(LinkOutcome::kReplyNotReceived); },
       "receive", "the device closed the connection while waiting for 64 more bytes of the get_info reply"},
      {"request not sent",
       [](ProbeLog& l, ProbeResult&) { l.Query(kGetStatus); l.StepFailed(LinkOutcome::kRequestNotSent); },
       "send", "the request of get_status could not be sent: the connection was closed"},
      {"wrong key",
       [](ProbeLog& l, ProbeResult&) { l.Query(kGetVersion); l.StepFailed(LinkOutcome::kReplyNotEchoed); },
       "corrupt_reply",
       "the get_version reply did not decipher to the command's echo: a wrong key, or a corrupt reply"},
      {"key reply without its code",
       [](ProbeLog& l, ProbeResult&) { l.KeyExchange(); l.StepFailed(LinkOutcome::kKeyNotEchoed); },
       "key_exchange", "the key reply did not carry the key exchange's code"},
      {"another interface version",
       [](ProbeLog& l, ProbeResult& r) {
         // A version-3 answer makes StepDone add a kVersion record. FailureReason explains it
         // because the failed step is kInterfaceVersionStep.
         l.Query(kGetVersion);
         r.has_version = true;
         r.version.interface_version = 3;
         l.StepDone(r);
       },
       kInterfaceVersionStep, "the device speaks interface version 3, not 2"},
  };
  // Each case gets a fresh log with a 900 ms limit, the number the time-out reasons quote.
  for (const EndingCase& c : cases) {
    ProbeLog log;
    ProbeResult result;
    log.Begin(Clock::now(), 900);
    c.steps(log, result);
    log.End(c.failed_step, &result);
    EXPECT_EQ(FailureReason(log.records(), log.limit_ms()), c.reason) << c.what;
    // A header without a module leaves out the queries and the timeout.
    const std::string text = ProbeLogText({"unit-7", "default", nullptr, 900}, log.records());
    // The kEnd line names the step End was given, followed by the reason.
    const std::string last = "probe failed at step " + std::string(c.failed_step);
    EXPECT_NE(text.find(last), std::string::npos) << c.what << "\n" << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << "\n" << text;
  }
}

// Walks a whole successful probe, checks each line's wording and order, then checks the step times
// End copied into the result.
TEST(ProbeLog, ASuccessfulProbeLineByLineAndItsStepTimes) {
  Module module;
  // The header lists the module's queries as given, here get_status only, whatever queries the
  // records show.
  module.queries = {FindCommand(kGetStatus)};
  module.timeout = std::chrono::milliseconds(5000);
  ProbeLog log;
  ProbeResult result;
  log.Begin(Clock::now(), 4500);
  log.LookUp();
  log.Address(0x7f000005, true);
  log.Address(0x0a000001, false);
  log.Connect(0x7f000005, 2000);
  log.Connected();
  log.KeyExchange();
  log.Sent(16);
  log.Received(24);
  // The key exchange's StepDone adds no version line, because the result has no version yet.
  log.StepDone(result);
  log.Query(kGetVersion);
  log.Sent(8);
  log.Received(16);
  result.has_version = true;
  result.version.interface_version = 2;
  log.StepDone(result);
  // No Sent or Received follows this query, so its reset counters print as 0 bytes sent and 0
  // received.
  log.Query(kGetStatus);
  result.has_status = true;
  result.status.latest_error = 2;
  log.StepDone(result);
  // An empty failed step ends as success.
  log.End("", &result);
  EXPECT_EQ(Masked(ProbeLogText({"unit-7.example:2000", "default", &module, 4500}, log.records())),
            "probe of target \"unit-7.example:2000\" with module \"default\" (queries: "
            "get_status; timeout 5000 ms), time limit 4500 ms\n"
            "     T ms  look up \"unit-7.example\"\n"
            "     T ms  address 127.0.0.5: allowed\n"
            "     T ms  address 10.0.0.1: outside allowed_targets\n"
            "     T ms  connect to 127.0.0.5 port 2000\n"
            "     T ms  connected in T ms\n"
            "     T ms  key exchange: request the link key\n"
            "     T ms  the key exchange done: 16 bytes sent, 24 received, in T ms\n"
            "     T ms  send get_version\n"
            "     T ms  get_version answered: 8 bytes sent, 16 received, in T ms\n"
            "     T ms  the device speaks interface version 2\n"
            "     T ms  send get_status\n"
            "     T ms  get_status answered: 0 bytes sent, 0 received, in T ms\n"
            "     T ms  the device reports its latest error: RC_ERROR_CHECK_DEVICE (2)\n"
            "     T ms  probe succeeded in T ms\n");
  EXPECT_EQ(FailureReason(log.records(), 4500), "");
  // Five steps are timed in the order they first opened: resolve (closed by the first address),
  // connect, key_exchange and the two queries.
  ASSERT_EQ(result.timed_steps, 5u);
  const char* steps[] = {"resolve", "connect", "key_exchange", "get_version", "get_status"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(result.step_times[i].step, steps[i]);
    // Only non-negative durations can be checked, since real times vary.
    EXPECT_GE(result.step_times[i].seconds, 0);
  }
}

// Records more than the bound allows, then checks that the head, the dropped count and the ending
// records survive.
TEST(ProbeLog, AnAccountIsBoundedAndKeepsItsEnd) {
  ProbeLog log;
  ProbeResult result;
  log.Begin(Clock::now(), 900);
  // 100 addresses plus the connect and its failure make 102 records, 64 more than the 38 kept
  // while recording.
  for (int i = 0; i < 100; ++i) log.Address(0x7f000001 + uint32_t(i), true);
  log.Connect(0x7f000001, 2000);
  log.ConnectFailed(ECONNREFUSED);
  log.End("connect", &result);
  const auto& records = log.records();
  // kDropped and kEnd bring the account to exactly kMostRecords.
  EXPECT_EQ(records.size(), ProbeLog::kMostRecords);
  EXPECT_EQ(records[ProbeLog::kHeadRecords].event, ProbeEvent::kDropped);
  EXPECT_EQ(records[ProbeLog::kHeadRecords].a, 100 + 2 - (ProbeLog::kMostRecords - 2));
  EXPECT_EQ(records.back().event, ProbeEvent::kEnd);
  // The records that tell the end are kept.
  EXPECT_EQ(FailureReason(records, 900), "the connection was refused");
  const std::string text = ProbeLogText({"t", "m", nullptr, 900}, records);
  EXPECT_NE(text.find("address 127.0.0.16: allowed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("64 more records left out\n"), std::string::npos) << text;
  EXPECT_NE(text.find("address 127.0.0.100: allowed\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace pexu::exporter
