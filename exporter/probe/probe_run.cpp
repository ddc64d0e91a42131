#include "exporter/probe/probe_run.h"

#include <algorithm>
#include <cstring>

#include "exporter/probe/device_exchange.h"

namespace pexu::exporter {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

}  // namespace

int ProbeRun::OpenDeviceConnections() { return DeviceExchange::OpenConnections(); }

ProbeRun::ProbeRun(asio::io_context& context, ProbeOrder order, Done done,
                   DeviceSessions& sessions)
    : context_(context),
      order_(std::move(order)),
      done_(std::move(done)),
      deadline_timer_(context),
      sessions_(sessions) {}

ProbeRun::~ProbeRun() = default;

std::shared_ptr<ProbeRun> ProbeRun::Start(asio::io_context& context, ProbeOrder order, Done done,
                                          DeviceSessions& sessions) {
  auto run = std::make_shared<ProbeRun>(context, std::move(order), std::move(done), sessions);
  run->Begin();
  return run;
}

void ProbeRun::Begin() {
  answer_.log.Begin(order_.start, uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               order_.deadline - order_.start)
                                               .count()));
  deadline_timer_.expires_at(order_.deadline);
  deadline_timer_.async_wait([self = shared_from_this()](const error_code& error) {
    if (!error) self->OnDeadline();
  });
  uint32_t address = 0;
  if (ParseDottedQuad(order_.target.host, &address))
    CheckAllowed({address});
  else
    LookUp();
}

void ProbeRun::LookUp() {
  answer_.log.LookUp();
  lookup_ = NameLookup::Start(
      context_, order_.target.host,
      [self = shared_from_this()](bool found, const std::vector<uint32_t>& addresses) {
        self->OnLookedUp(found, addresses);
      });
  if (!lookup_) {
    answer_.log.LookupFailed(LookupFailure::kNoResolver);
    Finish(kResolveStep);
  }
}

void ProbeRun::OnLookedUp(bool found, const std::vector<uint32_t>& addresses) {
  lookup_.reset();
  if (ended_) return;
  if (!found) {
    answer_.log.LookupFailed(LookupFailure::kNotFound);
    return Finish(kResolveStep);
  }
  CheckAllowed(addresses);
}

// Every address is checked before any is contacted; none allowed is a
// refusal of the request, not a failed probe.
void ProbeRun::CheckAllowed(const std::vector<uint32_t>& addresses) {
  const Config& config = *order_.config;
  std::vector<uint32_t> allowed =
      AllowedAddresses(addresses, config.allowed_targets, config.allow_all_targets);
  for (uint32_t address : addresses)
    answer_.log.Address(address,
                        std::find(allowed.begin(), allowed.end(), address) != allowed.end());
  if (allowed.empty()) {
    answer_.log.NoneAllowed();
    return Refuse(403, "target \"" + order_.target_text + "\" is outside allowed_targets");
  }
  TakeSeat(std::move(allowed));
}

// The device is known by its first allowed address: the probe starts its
// exchange, joins one under way, or waits its turn.
void ProbeRun::TakeSeat(std::vector<uint32_t> addresses) {
  const uint64_t key = DeviceKeyOf(addresses.front(), order_.target.port);
  seat_ = std::make_shared<Seat>();
  seat_->loop = &context_;
  seat_->question = order_.module;
  seat_->limit = order_.module->max_sessions;
  seat_->exchange = std::make_shared<DeviceExchange>(context_, order_.config, order_.module,
                                                     std::move(addresses), order_.target.port);
  // The deadline's wait keeps the probe alive until it ends; the seat
  // does not (it may outlive a loop that stops).
  seat_->delivered = [weak = weak_from_this()](const ProbeResult& result) {
    if (auto self = weak.lock()) self->OnDelivered(result);
  };
  if (sessions_.Ask(key, seat_) == DeviceSessions::Admission::kJoined) answer_.log.Joined();
}

void ProbeRun::OnDelivered(const ProbeResult& result) {
  if (ended_) return;
  answer_.result = result;
  KeepSeatFigures();
  if (result.exchange_log) answer_.log.Merge(*result.exchange_log);
  Finish(result.failed_step);
}

// The deadline ends what is under way: a lookup, the wait for a turn
// (device_busy), or the wait for a session's result, which fails at the
// session's step under way.
void ProbeRun::OnDeadline() {
  if (ended_) return;
  if (lookup_) {
    lookup_->Cancel();
    lookup_.reset();
    answer_.log.TimedOut();
    answer_.log.LookupFailed(LookupFailure::kTimedOut);
    return Finish(kResolveStep);
  }
  if (!seat_) return;
  const char* step = sessions_.Leave(seat_);
  if (!step) {
    awaiting_result_ = shared_from_this();  // the result is on its way
    return;
  }
  KeepSeatFigures();
  TellTimedOut(step);
  Finish(step);
}

// The account of a probe that ran out of time: the wait for its turn, or
// what its own exchange had done (on this loop, so it may be read here),
// cut short where it stood.
void ProbeRun::TellTimedOut(const char* step) {
  if (std::strcmp(step, kDeviceBusyStep) == 0) {
    answer_.log.TimedOut();
    answer_.log.Waited(seat_->wait);
    return;
  }
  if (!seat_->joined)
    static_cast<const DeviceExchange&>(*seat_->exchange).TellSoFar(&answer_.log);
  answer_.log.TimedOut();
  answer_.log.CutShort();
}

// What the sessions told the seat, for the exporter's counts.
void ProbeRun::KeepSeatFigures() {
  answer_.waited = seat_->waited;
  answer_.joined = seat_->joined;
  answer_.waited_seconds = std::chrono::duration<double>(seat_->wait).count();
  if (!seat_->waited) return;
  answer_.log.Waited(seat_->wait);
  if (seat_->joined) answer_.log.Joined();  // with others that waited
}

void ProbeRun::Refuse(int status, std::string reason) {
  answer_.refusal_status = status;
  answer_.refusal_reason = std::move(reason);
  Finish("");
}

void ProbeRun::Finish(const char* failed_step) {
  if (ended_) return;
  ended_ = true;
  deadline_timer_.cancel();
  auto keep = std::move(awaiting_result_);
  ProbeResult& result = answer_.result;
  result.failed_step = failed_step;
  result.success = failed_step[0] == '\0' && answer_.refusal_status == 0;
  result.duration_seconds = std::chrono::duration<double>(Clock::now() - order_.start).count();
  answer_.log.End(failed_step, &result);
  Done done = std::move(done_);
  if (done) done(answer_);
}

void ProbeRun::Cancel() {
  if (ended_) return;
  ended_ = true;
  done_ = nullptr;
  deadline_timer_.cancel();
  if (lookup_) lookup_->Cancel();
  lookup_.reset();
  if (seat_) sessions_.Leave(seat_);
  awaiting_result_.reset();
}

}  // namespace pexu::exporter
