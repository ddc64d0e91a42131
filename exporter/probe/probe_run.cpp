#include "exporter/probe/probe_run.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace pexu::exporter {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

std::atomic<int> g_open_devices{0};

// Whether opening a socket failed for want of descriptors.
bool OutOfDescriptors(const error_code& error) {
  return error.value() == EMFILE || error.value() == ENFILE;
}

}  // namespace

int ProbeRun::OpenDeviceConnections() { return g_open_devices.load(); }

ProbeRun::ProbeRun(asio::io_context& context, ProbeOrder order, Done done)
    : context_(context),
      order_(std::move(order)),
      done_(std::move(done)),
      deadline_timer_(context),
      device_(context) {}

ProbeRun::~ProbeRun() { CloseDevice(); }

std::shared_ptr<ProbeRun> ProbeRun::Start(asio::io_context& context, ProbeOrder order,
                                          Done done) {
  auto run = std::make_shared<ProbeRun>(context, std::move(order), std::move(done));
  run->Begin();
  return run;
}

void ProbeRun::Begin() {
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
  lookup_ = NameLookup::Start(
      context_, order_.target.host,
      [self = shared_from_this()](bool found, const std::vector<uint32_t>& addresses) {
        self->OnLookedUp(found, addresses);
      });
  if (!lookup_) Finish(kResolveStep);
}

void ProbeRun::OnLookedUp(bool found, const std::vector<uint32_t>& addresses) {
  lookup_.reset();
  if (ended_) return;
  if (!found) return Finish(kResolveStep);
  CheckAllowed(addresses);
}

// Every address is checked before any is contacted; none allowed is a
// refusal of the request, not a failed probe.
void ProbeRun::CheckAllowed(const std::vector<uint32_t>& addresses) {
  const Config& config = *order_.config;
  addresses_ = AllowedAddresses(addresses, config.allowed_targets, config.allow_all_targets);
  if (addresses_.empty())
    return Refuse(403, "target \"" + order_.target_text + "\" is outside allowed_targets");
  ConnectNext();
}

void ProbeRun::ConnectNext() {
  CloseDevice();
  if (next_address_ == addresses_.size()) return Finish(FailureStep(LinkOutcome::kConnectFailed));
  error_code error;
  device_.open(asio::ip::tcp::v4(), error);
  if (error) return Finish(OutOfDescriptors(error) ? kFileDescriptorsStep : "connect");
  device_counted_ = true;
  ++g_open_devices;
  device_.set_option(asio::ip::tcp::no_delay(true), error);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4(addresses_[next_address_++]),
                                         order_.target.port);
  device_.async_connect(endpoint, [self = shared_from_this()](const error_code& error) {
    self->OnConnected(error);
  });
}

void ProbeRun::OnConnected(const error_code& error) {
  if (ended_) return;
  if (error && timed_out_) return Finish(FailureStep(LinkOutcome::kConnectFailed));
  if (error) return ConnectNext();
  BeginLink();
}

void ProbeRun::BeginLink() {
  if (order_.module->plain) return StartQuery(*FindCommand(kGetVersion));
  exchanging_key_ = true;
  machine_.StartKeyExchange(buffer_, order_.module->key);
  Drive();
}

// Only queries are ever sent: each is a bare request.
void ProbeRun::StartQuery(const CommandInfo& query) {
  std::memset(buffer_.bytes, 0, sizeof buffer_.bytes);
  buffer_.SetField(field::kCommand, query.code);
  code_ = query.code;
  machine_.StartTransaction(buffer_, order_.module->plain ? nullptr : &link_key_, query.code,
                            query.request_size, query.reply_size);
  Drive();
}

// Moves the link's bytes as the machine asks, until it is done or failed.
void ProbeRun::Drive() {
  if (ended_) return;
  switch (machine_.want()) {
    case LinkMachine::Want::kSend:
      asio::async_write(device_, asio::buffer(machine_.SendBytes(), machine_.SendSize()),
                        [self = shared_from_this()](const error_code& error, size_t) {
                          if (self->ended_) return;
                          self->machine_.Sent(!error);
                          self->Drive();
                        });
      return;
    case LinkMachine::Want::kReceive:
      device_.async_read_some(asio::buffer(machine_.ReceiveAt(), machine_.ReceiveLeft()),
                              [self = shared_from_this()](const error_code& error, size_t n) {
                                if (self->ended_) return;
                                if (error)
                                  self->machine_.ReceiveFailed();
                                else
                                  self->machine_.Received(n);
                                self->Drive();
                              });
      return;
    case LinkMachine::Want::kDone:
      return StepDone();
    case LinkMachine::Want::kFailed:
      return Finish(FailureStep(machine_.outcome()));
  }
}

// One step of the link done: the key, get_version (whose interface version
// is checked), then each query of the module in turn.
void ProbeRun::StepDone() {
  if (exchanging_key_) {
    exchanging_key_ = false;
    link_key_ = machine_.link_key();
    return StartQuery(*FindCommand(kGetVersion));
  }
  KeepReply(code_, buffer_, &answer_.result);
  if (code_ == kGetVersion && !answer_.result.version.supported)
    return Finish(kInterfaceVersionStep);
  ++query_;
  if (size_t(query_) == order_.module->queries.size()) return Finish("");
  StartQuery(*order_.module->queries[size_t(query_)]);
}

// The deadline ends what is under way: a lookup ends here, a connect or a
// transfer ends through its own handler, which then fails its step.
void ProbeRun::OnDeadline() {
  if (ended_) return;
  if (lookup_) {
    lookup_->Cancel();
    lookup_.reset();
    return Finish(kResolveStep);
  }
  timed_out_ = true;
  error_code ignored;
  device_.close(ignored);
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
  CloseDevice();
  ProbeResult& result = answer_.result;
  result.failed_step = failed_step;
  result.success = failed_step[0] == '\0' && answer_.refusal_status == 0;
  result.duration_seconds = std::chrono::duration<double>(Clock::now() - order_.start).count();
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
  CloseDevice();
}

void ProbeRun::CloseDevice() {
  error_code ignored;
  if (device_.is_open()) device_.close(ignored);
  if (device_counted_) {
    device_counted_ = false;
    --g_open_devices;
  }
}

}  // namespace pexu::exporter
