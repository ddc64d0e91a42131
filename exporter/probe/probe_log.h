#ifndef PEXU_EXPORTER_PROBE_PROBE_LOG_H_
#define PEXU_EXPORTER_PROBE_PROBE_LOG_H_

// A probe's account: what happened, in order, each with its time from the
// probe's start. Kept as small fixed records of numbers (an address, a
// command code, counts of bytes), never a byte of a message, so that no key
// or anything deciphered can reach it; written as text only when someone
// reads it. It also times each step for the probe's metrics.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "exporter/config/config.h"
#include "exporter/loops/event_loops.h"
#include "exporter/probe/probe.h"
#include "link/link_outcome.h"

namespace pexu::exporter {

/// What one record of the account tells.
enum class ProbeEvent : uint8_t {
  kLookUp,         // the target's name is looked up
  kLookupFailed,   // detail: a LookupFailure
  kAddress,        // a: an address found, b: 1 when allowed
  kNoneAllowed,    // every address outside the allowed ranges
  kConnect,        // a: the address, b: the port
  kConnectFailed,  // a: the system's error number; detail: 1 when timed out
  kConnected,
  kNoDescriptor,   // the exporter had no descriptor for the connection
  kKeyExchange,    // the key exchange begins
  kQuery,          // code: the query sent
  kStepDone,       // code (0: the key exchange), a: bytes sent, b: bytes received
  kStepFailed,     // detail: a LinkOutcome; code, a, b as kStepDone; c: bytes awaited
  kTimedOut,       // the probe's time limit passed
  kVersion,        // a: the interface version the device speaks
  kLatestError,    // a: the latest error the device reports
  kEnd,            // detail: the failed step's index in kProbeSteps + 1, 0 on success
  kDropped,        // a: records left out in the middle of a long account
  kWaited,         // a: microseconds waited for the device's turn
  kJoined,         // answered by a session of the device another probe began
};

/// Why a name lookup failed.
enum class LookupFailure : uint8_t { kNotFound, kTimedOut, kNoResolver };

/// One record: 20 bytes.
struct ProbeRecord {
  uint32_t micros = 0;  // from the probe's start
  ProbeEvent event = ProbeEvent::kEnd;
  uint8_t detail = 0;
  uint16_t code = 0;
  uint32_t a = 0, b = 0, c = 0;
};

/// A probe's account as it is recorded.
class ProbeLog {
 public:
  /// Records most kept per probe; the account of a probe that goes past it
  /// keeps its first kHeadRecords, a count of those left out, and its last
  /// ones, which tell how it ended.
  static constexpr size_t kMostRecords = 40;
  static constexpr size_t kHeadRecords = 16;

  /// The probe began at `start` with `limit_ms` to run.
  void Begin(Clock::time_point start, uint32_t limit_ms);

  void LookUp();
  void LookupFailed(LookupFailure why);
  void Address(uint32_t address, bool allowed);
  void NoneAllowed();
  void Connect(uint32_t address, uint16_t port);
  void ConnectFailed(int error_number);
  void Connected();
  void NoDescriptor();
  void KeyExchange();
  void Query(CommandCode code);
  /// Bytes moved in the step under way.
  void Sent(size_t bytes) { sent_ += uint32_t(bytes); }
  void Received(size_t bytes) { received_ += uint32_t(bytes); }
  /// The bytes of the reply still awaited, as a read is started.
  void Awaiting(size_t bytes) { awaiting_ = uint32_t(bytes); }
  /// The step under way ended well; the decoded replies are in `result`.
  void StepDone(const ProbeResult& result);
  void StepFailed(LinkOutcome outcome);
  void TimedOut();
  /// The probe waited `wait` for its turn at the device.
  void Waited(Clock::duration wait);
  /// The probe was answered by a session another probe began.
  void Joined();
  /// Takes in what `exchange` recorded (its times made relative to this
  /// account's start) and the step it has under way.
  void Merge(const ProbeLog& exchange);
  /// The step under way ends for want of time: a connection not made, a
  /// request not sent or a reply not received.
  void CutShort();
  /// The probe ended; its step times go into `result`.
  void End(const char* failed_step, ProbeResult* result);

  const std::vector<ProbeRecord>& records() const { return records_; }
  uint32_t limit_ms() const { return limit_ms_; }
  /// Gives up the records.
  std::vector<ProbeRecord> TakeRecords();

 private:
  void Add(ProbeEvent event, uint8_t detail = 0, uint16_t code = 0, uint32_t a = 0,
           uint32_t b = 0, uint32_t c = 0);
  void Push(const ProbeRecord& record);
  void AddStepTime(const char* step, double seconds);
  uint32_t Micros() const;
  // Times a step from now until the next one begins or it ends.
  void OpenStep(const char* step);
  void CloseStep();

  Clock::time_point start_{};
  uint32_t limit_ms_ = 0;
  std::vector<ProbeRecord> records_;
  uint32_t dropped_ = 0;
  uint16_t code_ = 0;  // the step under way: 0 the key exchange, else a query
  uint32_t sent_ = 0, received_ = 0, awaiting_ = 0;
  const char* open_step_ = nullptr;
  Clock::time_point step_start_{};
  StepTime steps_[kMostTimedSteps];
  size_t step_count_ = 0;
};

/// What a reader of an account is told of the probe besides it: the target
/// as the request gave it, the module's name, and when given the module
/// (its queries and timeout; nothing else of the config is shown).
struct ProbeLogHeader {
  const std::string& target;
  const std::string& module_name;
  const Module* module = nullptr;
  uint32_t limit_ms = 0;
};

/// The account as text, one line per record, each beginning with its time
/// from the probe's start in milliseconds.
std::string ProbeLogText(const ProbeLogHeader& header, const std::vector<ProbeRecord>& records);

/// The answer of a probe asked with debug=true: its account, then the
/// metrics it would have returned.
std::string ProbeDebugText(const ProbeLogHeader& header, const std::vector<ProbeRecord>& records,
                           const std::string& metrics_text);

/// The reason a probe failed, in words, from its account ("" when it did
/// not fail).
std::string FailureReason(const std::vector<ProbeRecord>& records, uint32_t limit_ms);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PROBE_PROBE_LOG_H_
