#ifndef PEXU_EXPORTER_PROBE_PROBE_RUN_H_
#define PEXU_EXPORTER_PROBE_PROBE_RUN_H_

// One probe driven on an event loop: the target's name looked up, its
// addresses checked against the allowed ranges, the device connected, and
// the link's steps (key exchange, get_version, the module's queries) moved
// byte by byte as the device answers. Waiting costs no thread; the probe
// ends at its deadline, or at once when cancelled.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exporter/config/config.h"
#include "exporter/loops/event_loops.h"
#include "exporter/probe/name_lookup.h"
#include "exporter/probe/probe.h"
#include "exporter/probe/target.h"
#include "link/link_machine.h"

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
/// target's addresses all outside the allowed ranges), or with a result.
struct ProbeAnswer {
  int refusal_status = 0;  // 0: the device was probed
  std::string refusal_reason;
  ProbeResult result;
};

/// One probe on one loop; keeps itself alive until it has ended.
class ProbeRun : public std::enable_shared_from_this<ProbeRun> {
 public:
  using Done = std::function<void(ProbeAnswer& answer)>;

  /// Starts the probe; `done` is called once on the loop, unless cancelled.
  static std::shared_ptr<ProbeRun> Start(boost::asio::io_context& context, ProbeOrder order,
                                         Done done);
  ~ProbeRun();

  /// Ends the probe now (its client has gone); `done` is not called.
  void Cancel();

  /// Device connections open now, in the whole process.
  static int OpenDeviceConnections();

  ProbeRun(boost::asio::io_context& context, ProbeOrder order, Done done);  // through Start

 private:
  void Begin();
  void LookUp();
  void OnLookedUp(bool found, const std::vector<uint32_t>& addresses);
  void CheckAllowed(const std::vector<uint32_t>& addresses);
  void ConnectNext();
  void OnConnected(const boost::system::error_code& error);
  void BeginLink();
  void StartQuery(const CommandInfo& query);
  void Drive();
  void StepDone();
  void OnDeadline();
  void Refuse(int status, std::string reason);
  void Finish(const char* failed_step);
  void CloseDevice();

  boost::asio::io_context& context_;
  ProbeOrder order_;
  Done done_;
  boost::asio::steady_timer deadline_timer_;
  std::shared_ptr<NameLookup> lookup_;
  boost::asio::ip::tcp::socket device_;
  bool device_counted_ = false;
  std::vector<uint32_t> addresses_;
  size_t next_address_ = 0;
  LinkMachine machine_;
  MessageBuffer buffer_;
  LinkKey link_key_{};
  bool exchanging_key_ = false;
  int query_ = -1;        // -1: get_version; then the module's queries by index
  CommandCode code_ = 0;  // the command of the transaction under way
  bool timed_out_ = false;
  bool ended_ = false;
  ProbeAnswer answer_;
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PROBE_PROBE_RUN_H_
