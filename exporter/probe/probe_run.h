#ifndef PEXU_EXPORTER_PROBE_PROBE_RUN_H_
#define PEXU_EXPORTER_PROBE_PROBE_RUN_H_

// One probe driven on an event loop: the target's name looked up, its
// addresses checked against the allowed ranges, then a seat at the device's
// sessions: the probe starts the exchange, joins one that asks the same, or
// waits its turn. Waiting costs no thread; the probe ends at its deadline,
// or at once when cancelled.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exporter/config/config.h"
#include "exporter/loops/event_loops.h"
#include "exporter/probe/device_sessions.h"
#include "exporter/probe/name_lookup.h"
#include "exporter/probe/probe.h"
#include "exporter/probe/probe_log.h"
#include "exporter/probe/target.h"

namespace pexu::exporter {

/// What a probe is asked to do.
struct ProbeOrder {
  std::string target_text;  // as the request gave it
  Target target;
  ConfigSnapshot config;  // holds the module for the probe's life
  const Module* module = nullptr;
  Clock::time_point start;     // when the request arrived
  Clock::time_point deadline;  // when the probe must have ended
};

/// How a probe ended: refused before any device was contacted (403, the
/// target's addresses all outside the allowed ranges), or with a result;
/// and its account.
struct ProbeAnswer {
  int refusal_status = 0;  // 0: the device was probed
  std::string refusal_reason;
  ProbeResult result;
  ProbeLog log;
  bool waited = false;  // queued behind another session of the device
  bool joined = false;  // answered from a session another probe started
  double waited_seconds = 0;
};

/// One probe on one loop; keeps itself alive until it has ended.
class ProbeRun : public std::enable_shared_from_this<ProbeRun> {
 public:
  using Done = std::function<void(ProbeAnswer& answer)>;

  /// Starts the probe; `done` is called once on the loop, unless cancelled.
  static std::shared_ptr<ProbeRun> Start(boost::asio::io_context& context, ProbeOrder order,
                                         Done done,
                                         DeviceSessions& sessions = DeviceSessions::Shared());
  ~ProbeRun();

  /// Ends the probe now (its client has gone); `done` is not called.
  void Cancel();

  /// Device connections open now, in the whole process.
  static int OpenDeviceConnections();

  ProbeRun(boost::asio::io_context& context, ProbeOrder order, Done done,
           DeviceSessions& sessions);  // through Start

 private:
  void Begin();
  void LookUp();
  void OnLookedUp(bool found, const std::vector<uint32_t>& addresses);
  void CheckAllowed(const std::vector<uint32_t>& addresses);
  void TakeSeat(std::vector<uint32_t> addresses);
  void OnDelivered(const ProbeResult& result);
  void OnDeadline();
  void Refuse(int status, std::string reason);
  void Finish(const char* failed_step);
  void KeepSeatFigures();
  void TellTimedOut(const char* step);

  boost::asio::io_context& context_;
  ProbeOrder order_;
  Done done_;
  boost::asio::steady_timer deadline_timer_;
  DeviceSessions& sessions_;
  std::shared_ptr<NameLookup> lookup_;
  std::shared_ptr<Seat> seat_;
  // Itself, past its deadline, while the result of its session is on its way.
  std::shared_ptr<ProbeRun> awaiting_result_;
  bool ended_ = false;
  ProbeAnswer answer_;
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PROBE_PROBE_RUN_H_
