/*
 * Records a probe's account as small numeric records and turns it into text only when asked. The
 * probe calls the event methods in the order things happen, and each one appends a record timed
 * from Begin. Some calls also open or close a timed step, so a step runs from its opening call
 * until the next step opens or an ending event closes it. End finishes the account and hands the
 * step times to the result. FailureReason and ProbeLogText then walk the finished records, pairing
 * events with earlier ones to time them and to explain the failure.
 */
#include "exporter/probe/probe_log.h"

#include <boost/asio/ip/address_v4.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "device/reply_values.h"
#include "exporter/probe/probe_metrics.h"
#include "exporter/probe/target.h"

namespace pexu::exporter {

// Must run first, because every record's time is measured from start. The reserve only saves early
// reallocations; Push is what keeps the bound.
void ProbeLog::Begin(Clock::time_point start, uint32_t limit_ms) {
  start_ = start;
  limit_ms_ = limit_ms;
  records_.reserve(16);
}

uint32_t ProbeLog::Micros() const {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
  // A clock reading earlier than start becomes 0 instead of wrapping to a huge unsigned time.
  return micros < 0 ? 0 : uint32_t(micros);
}

void ProbeLog::Add(ProbeEvent event, uint8_t detail, uint16_t code, uint32_t a, uint32_t b,
                   uint32_t c) {
  Push({Micros(), event, detail, code, a, b, c});
}

void ProbeLog::Push(const ProbeRecord& record) {
  // While recording, the account holds at most kMostRecords - 2 (38) records. At 38, the record at
  // index kHeadRecords (the oldest one after the head) is removed before the new record is added.
  // End later adds kDropped and kEnd, which makes 40. For example, 102 pushes keep the first 16
  // and the last 22 records, with dropped_ at 64.
  if (records_.size() + 2 >= kMostRecords) {  // room for kDropped and kEnd
    records_.erase(records_.begin() + kHeadRecords);
    ++dropped_;
  }
  records_.push_back(record);
}

void ProbeLog::OpenStep(const char* step) {
  // Calling again for the step already open keeps its first start time.
  if (open_step_ && std::strcmp(open_step_, step) == 0) return;
  // Opening a step closes the previous one, so consecutive steps are timed back to back.
  CloseStep();
  open_step_ = step;
  step_start_ = Clock::now();
}

void ProbeLog::CloseStep() {
  if (!open_step_) return;
  AddStepTime(open_step_, std::chrono::duration<double>(Clock::now() - step_start_).count());
  open_step_ = nullptr;
}

// A step met again (a query asked twice) adds to its time.
void ProbeLog::AddStepTime(const char* step, double seconds) {
  for (size_t i = 0; i < step_count_; ++i) {
    if (std::strcmp(steps_[i].step, step) == 0) {
      steps_[i].seconds += seconds;
      return;
    }
  }
  // Once kMostTimedSteps distinct names are held, a new name's time is not kept. Names are
  // compared by text, so the same word from different pointers adds into one entry.
  if (step_count_ < kMostTimedSteps) steps_[step_count_++] = {step, seconds};
}

void ProbeLog::LookUp() {
  // The resolve step stays open until a lookup failure or the first address closes it.
  OpenStep(kResolveStep);
  Add(ProbeEvent::kLookUp);
}

void ProbeLog::LookupFailed(LookupFailure why) {
  CloseStep();
  Add(ProbeEvent::kLookupFailed, uint8_t(why));
}

void ProbeLog::Address(uint32_t address, bool allowed) {
  // Only the first address finds a step to close; later ones just add their record.
  CloseStep();
  Add(ProbeEvent::kAddress, 0, 0, address, allowed ? 1 : 0);
}

void ProbeLog::NoneAllowed() { Add(ProbeEvent::kNoneAllowed); }

void ProbeLog::Connect(uint32_t address, uint16_t port) {
  OpenStep("connect");
  Add(ProbeEvent::kConnect, 0, 0, address, port);
}

// The connect step is left open, so End's CloseStep still times a failed connect.
void ProbeLog::ConnectFailed(int error_number) {
  Add(ProbeEvent::kConnectFailed, 0, 0, uint32_t(error_number));
}

void ProbeLog::Connected() {
  CloseStep();
  Add(ProbeEvent::kConnected);
}

void ProbeLog::NoDescriptor() { Add(ProbeEvent::kNoDescriptor); }

void ProbeLog::KeyExchange() {
  OpenStep("key_exchange");
  // Code 0 marks the key exchange. The counters restart so that StepDone and StepFailed report
  // only this step's bytes.
  code_ = 0;
  sent_ = received_ = awaiting_ = 0;
  Add(ProbeEvent::kKeyExchange);
}

void ProbeLog::Query(CommandCode code) {
  const CommandInfo* command = FindCommand(code);
  OpenStep(command ? command->word : "query");
  code_ = uint16_t(code);
  sent_ = received_ = awaiting_ = 0;
  Add(ProbeEvent::kQuery, 0, code_);
}

void ProbeLog::StepDone(const ProbeResult& result) {
  CloseStep();
  Add(ProbeEvent::kStepDone, 0, code_, sent_, received_);
  // The code check is needed because the result keeps has_version from earlier steps. Without it,
  // every later StepDone would repeat the version line.
  if (code_ == kGetVersion && result.has_version)
    Add(ProbeEvent::kVersion, 0, 0, uint32_t(result.version.interface_version));
  if (code_ == kGetStatus && result.has_status)
    Add(ProbeEvent::kLatestError, 0, 0, uint32_t(result.status.latest_error));
}

void ProbeLog::StepFailed(LinkOutcome outcome) {
  CloseStep();
  Add(ProbeEvent::kStepFailed, uint8_t(outcome), code_, sent_, received_, awaiting_);
}

void ProbeLog::TimedOut() { Add(ProbeEvent::kTimedOut); }

void ProbeLog::Waited(Clock::duration wait) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
  Add(ProbeEvent::kWaited, 0, 0, micros < 0 ? 0 : uint32_t(micros));
}

void ProbeLog::Joined() { Add(ProbeEvent::kJoined); }

void ProbeLog::Merge(const ProbeLog& exchange) {
  // Each merged time is shifted by the exchange's start minus this account's start. An exchange
  // that began before this probe would give negative times, which are clamped to 0.
  const int64_t offset =
      std::chrono::duration_cast<std::chrono::microseconds>(exchange.start_ - start_).count();
  for (ProbeRecord record : exchange.records_) {
    const int64_t micros = int64_t(record.micros) + offset;
    record.micros = micros < 0 ? 0 : uint32_t(micros);
    // Merged records go through Push, so the bound and the head apply to them too.
    Push(record);
  }
  dropped_ += exchange.dropped_;
  for (size_t i = 0; i < exchange.step_count_; ++i)
    AddStepTime(exchange.steps_[i].step, exchange.steps_[i].seconds);
  // This account's own open step is timed first. Then the exchange's open step, its start and its
  // counters are taken over, so a later CutShort or StepFailed reports where the exchange stood.
  CloseStep();
  open_step_ = exchange.open_step_;
  step_start_ = exchange.step_start_;
  code_ = exchange.code_;
  sent_ = exchange.sent_;
  received_ = exchange.received_;
  awaiting_ = exchange.awaiting_;
}

void ProbeLog::CutShort() {
  if (!open_step_) return;
  // A connect still under way is recorded as failing with ECANCELED. The kTimedOut record before
  // it makes the text read this as a time-out.
  if (std::strcmp(open_step_, "connect") == 0) return ConnectFailed(ECANCELED);
  const bool key = code_ == 0;
  // A positive awaiting_ means a read was started, so the request went out and the reply is what
  // is missing. Otherwise the request itself was not sent.
  if (awaiting_ > 0)
    return StepFailed(key ? LinkOutcome::kKeyNotReceived : LinkOutcome::kReplyNotReceived);
  StepFailed(key ? LinkOutcome::kKeyRequestNotSent : LinkOutcome::kRequestNotSent);
}

void ProbeLog::End(const char* failed_step, ProbeResult* result) {
  // Closing first counts a step still open, such as a failed connect, in the times copied below.
  CloseStep();
  uint8_t step = 0;
  // detail holds the failed step's index plus one. A name not in kProbeSteps leaves 0, which
  // FailureReason and the text read as success.
  for (size_t i = 0; i < kProbeStepCount; ++i)
    if (std::strcmp(kProbeSteps[i], failed_step) == 0) step = uint8_t(i + 1);
  // kDropped is placed at the gap and stamped with the time of the first record kept after it, so
  // times still read in order.
  if (dropped_)
    records_.insert(records_.begin() + kHeadRecords,
                    {records_[kHeadRecords].micros, ProbeEvent::kDropped, 0, 0, dropped_, 0, 0});
  // kEnd bypasses Push and so is never dropped. With kDropped, the account reaches at most exactly
  // kMostRecords.
  records_.push_back({Micros(), ProbeEvent::kEnd, step, 0, 0, 0, 0});
  std::copy(steps_, steps_ + step_count_, result->step_times);
  result->timed_steps = step_count_;
}

std::vector<ProbeRecord> ProbeLog::TakeRecords() { return std::move(records_); }

namespace {

std::string Printf(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Milliseconds(uint32_t micros) { return Printf("%.3f ms", micros / 1000.0); }

// The address is in host byte order, so 0x7f000005 prints as 127.0.0.5.
std::string Dotted(uint32_t address) { return boost::asio::ip::address_v4(address).to_string(); }

// The name of the step under way: "the key exchange" or a query's word.
std::string StepName(uint16_t code) {
  if (code == 0) return "the key exchange";
  const CommandInfo* command = FindCommand(code);
  return command ? command->word : "command " + std::to_string(code);
}

std::string ReplyName(uint16_t code) {
  return code == 0 ? "the key reply" : "the " + StepName(code) + " reply";
}

// Tells a failure caused by the time limit apart from one where the device or the system ended the
// step.
bool TimedOutBefore(const std::vector<ProbeRecord>& records, size_t end) {
  for (size_t i = 0; i < end; ++i)
    if (records[i].event == ProbeEvent::kTimedOut) return true;
  return false;
}

// Why a step of the link failed, in words.
std::string LinkFailure(const ProbeRecord& r, bool timed_out, uint32_t limit_ms) {
  const std::string limit = std::to_string(limit_ms) + " ms";
  // A passed time limit and a closed connection can both leave a request unsent or a reply short,
  // so the wording depends on timed_out.
  switch (LinkOutcome(r.detail)) {
    case LinkOutcome::kKeyRequestNotSent:
    case LinkOutcome::kRequestNotSent:
      return timed_out ? "timed out after " + limit + " while sending the request of " +
                             StepName(r.code)
                       : "the request of " + StepName(r.code) +
                             " could not be sent: the connection was closed";
    case LinkOutcome::kKeyNotReceived:
    case LinkOutcome::kReplyNotReceived:
      // r.c is the count from the last Awaiting call. For example, it is 16 after a 24-byte key
      // reply had received 8 bytes.
      return (timed_out ? "timed out after " + limit + " waiting for "
                        : "the device closed the connection while waiting for ") +
             std::to_string(r.c) + " more bytes of " + ReplyName(r.code);
    case LinkOutcome::kKeyNotEchoed:
      return "the key reply did not carry the key exchange's code";
    case LinkOutcome::kReplyNotEchoed:
      return ReplyName(r.code) +
             " did not decipher to the command's echo: a wrong key, or a corrupt reply";
    default:
      return FailureLine(LinkOutcome(r.detail));
  }
}

std::string LookupReason(LookupFailure why, uint32_t limit_ms) {
  switch (why) {
    case LookupFailure::kNotFound:
      return "the name was not found";
    case LookupFailure::kTimedOut:
      return "no answer within the time limit of " + std::to_string(limit_ms) + " ms";
    case LookupFailure::kNoResolver:
      return "the resolver takes no more lookups now";
  }
  return "";
}

std::string ConnectReason(const ProbeRecord& r, bool timed_out, uint32_t limit_ms) {
  // A passed time limit takes precedence over the error number, which is ECANCELED after a
  // cut-short connect.
  if (timed_out) return "no connection within the time limit of " + std::to_string(limit_ms) + " ms";
  if (r.a == ECONNREFUSED) return "the connection was refused";
  return std::error_code(int(r.a), std::generic_category()).message();
}

// One record as a line's text, after its time.
std::string RecordText(const ProbeRecord& r, const std::vector<ProbeRecord>& records, size_t i,
                       uint32_t limit_ms) {
  // records and i are needed only where a line depends on an earlier record.
  switch (r.event) {
    case ProbeEvent::kLookUp:
      return "look up the target's name";
    case ProbeEvent::kLookupFailed:
      return "lookup failed: " + LookupReason(LookupFailure(r.detail), limit_ms);
    case ProbeEvent::kAddress:
      return "address " + Dotted(r.a) + (r.b ? ": allowed" : ": outside allowed_targets");
    case ProbeEvent::kNoneAllowed:
      return "no address is allowed: the request is refused (403)";
    case ProbeEvent::kConnect:
      return "connect to " + Dotted(r.a) + " port " + std::to_string(r.b);
    case ProbeEvent::kConnectFailed:
      return "connection failed: " + ConnectReason(r, TimedOutBefore(records, i), limit_ms);
    case ProbeEvent::kConnected: {
      // The duration counts from the last kConnect before this record, or from 0 if there is none.
      uint32_t since = 0;
      for (size_t k = 0; k < i; ++k)
        if (records[k].event == ProbeEvent::kConnect) since = records[k].micros;
      return "connected in " + Milliseconds(r.micros - since);
    }
    case ProbeEvent::kNoDescriptor:
      return "no file descriptor left for the connection";
    case ProbeEvent::kKeyExchange:
      return "key exchange: request the link key";
    case ProbeEvent::kQuery:
      return "send " + StepName(r.code);
    case ProbeEvent::kStepDone:
    case ProbeEvent::kStepFailed: {
      uint32_t since = 0;
      // The step's duration counts from the most recent kKeyExchange or kQuery before this record.
      for (size_t k = 0; k < i; ++k)
        if (records[k].event == ProbeEvent::kKeyExchange || records[k].event == ProbeEvent::kQuery)
          since = records[k].micros;
      const std::string counts = std::to_string(r.a) + " bytes sent, " + std::to_string(r.b) +
                                 " received, in " + Milliseconds(r.micros - since);
      if (r.event == ProbeEvent::kStepDone)
        return StepName(r.code) + (r.code ? " answered: " : " done: ") + counts;
      return StepName(r.code) + " failed after " + counts + ": " +
             LinkFailure(r, TimedOutBefore(records, i), limit_ms);
    }
    case ProbeEvent::kTimedOut:
      return "time limit of " + std::to_string(limit_ms) + " ms reached";
    case ProbeEvent::kVersion:
      return "the device speaks interface version " + std::to_string(r.a);
    case ProbeEvent::kLatestError:
      return std::string("the device reports its latest error: ") + LatestErrorName(r.a) + " (" +
             std::to_string(r.a) + ")";
    case ProbeEvent::kDropped:
      return std::to_string(r.a) + " more records left out";
    case ProbeEvent::kWaited:
      return "waited " + Milliseconds(r.a) + " for the device, busy with another session";
    case ProbeEvent::kJoined:
      return "answered by the session under way with the device, which another probe of the "
             "same module began";
    case ProbeEvent::kEnd:
      if (r.detail == 0) return "probe succeeded in " + Milliseconds(r.micros);
      // The reason is drawn from the whole account, not only from the records before this one.
      return std::string("probe failed at step ") + kProbeSteps[r.detail - 1] + " after " +
             Milliseconds(r.micros) + ": " + FailureReason(records, limit_ms);
  }
  return "";
}

std::string QueryWords(const Module& module) {
  std::string words;
  // Each word gets a leading space, giving "(queries: get_status". A module with no queries shows
  // " none".
  for (const CommandInfo* query : module.queries) words += std::string(" ") + query->word;
  return words.empty() ? " none" : words;
}

}  // namespace

std::string FailureReason(const std::vector<ProbeRecord>& records, uint32_t limit_ms) {
  // Returns empty for an empty account, an unfinished one (last record not kEnd) or a successful
  // one (detail 0).
  if (records.empty() || records.back().event != ProbeEvent::kEnd || records.back().detail == 0)
    return "";
  const std::string step = kProbeSteps[records.back().detail - 1];
  const bool timed_out = TimedOutBefore(records, records.size());
  // Walking back from the end, the record nearest the end that explains a failure wins.
  for (size_t i = records.size(); i-- > 0;) {
    const ProbeRecord& r = records[i];
    if (r.event == ProbeEvent::kLookupFailed) return LookupReason(LookupFailure(r.detail), limit_ms);
    if (r.event == ProbeEvent::kNoDescriptor)
      return "the exporter had no file descriptor left for the connection";
    if (r.event == ProbeEvent::kConnectFailed) return ConnectReason(r, timed_out, limit_ms);
    if (r.event == ProbeEvent::kStepFailed) return LinkFailure(r, timed_out, limit_ms);
    // kWaited, kJoined and kVersion explain only their own kind of failure: a busy device, a
    // joined session that timed out, or a wrong interface version.
    if (r.event == ProbeEvent::kWaited && step == kDeviceBusyStep)
      return "the device was busy with other sessions for the whole time limit of " +
             std::to_string(limit_ms) + " ms";
    if (r.event == ProbeEvent::kJoined && timed_out)
      return "timed out after " + std::to_string(limit_ms) +
             " ms waiting for the result of the session another probe began";
    if (r.event == ProbeEvent::kVersion && step == kInterfaceVersionStep)
      return "the device speaks interface version " + std::to_string(r.a) + ", not " +
             std::to_string(kRequiredInterfaceVersion);
  }
  // When no record explains the failure, the step's name is the reason.
  return step;
}

std::string ProbeLogText(const ProbeLogHeader& header, const std::vector<ProbeRecord>& records) {
  std::string text = "probe of target \"" + header.target + "\" with module \"" +
                     header.module_name + "\"";
  if (header.module)
    text += " (queries:" + QueryWords(*header.module) +
            "; timeout " + std::to_string(header.module->timeout.count()) + " ms)";
  text += ", time limit " + std::to_string(header.limit_ms) + " ms\n";
  Target target;
  std::string why;
  for (size_t i = 0; i < records.size(); ++i) {
    std::string line = RecordText(records[i], records, i, header.limit_ms);
    // The lookup line names the parsed host, so "unit-7.example:2000" gives look up
    // "unit-7.example". A target that does not parse keeps the generic line.
    if (records[i].event == ProbeEvent::kLookUp &&
        ParseTarget(header.target, kDevicePort, &target, &why))
      line = "look up \"" + target.host + "\"";
    char time[32];
    // Times are right-aligned in ten columns with three decimals so the lines line up.
    std::snprintf(time, sizeof time, "%10.3f ms  ", records[i].micros / 1000.0);
    text += time + line + "\n";
  }
  return text;
}

std::string ProbeDebugText(const ProbeLogHeader& header, const std::vector<ProbeRecord>& records,
                           const std::string& metrics_text) {
  return "Logs for the probe:\n" + ProbeLogText(header, records) +
         "\nMetrics that would have been returned:\n" + metrics_text;
}

}  // namespace pexu::exporter
