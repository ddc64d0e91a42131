/*
 * Runs a probe's exchange on one event loop as a chain of handlers. ConnectNext tries each address
 * in turn; BeginLink exchanges the key unless the module is plain; StartQuery loads each bare
 * request into the LinkMachine. Drive then moves bytes as the machine wants until StepDone moves
 * on to get_version and then to each module query. Each handler holds a shared pointer to keep the
 * exchange alive, and returns early once Finish has emptied ended_, so the callback runs at most
 * once. step_ is atomic so other threads can read Step().
 */
#include "exporter/probe/device_exchange.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <cstring>

#include "exporter/probe/probe.h"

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

int DeviceExchange::OpenConnections() { return g_open_devices.load(); }

DeviceExchange::DeviceExchange(asio::io_context& context, ConfigSnapshot config,
                               const Module* module, std::vector<uint32_t> addresses,
                               uint16_t port)
    : context_(context),
      config_(std::move(config)),
      module_(module),
      addresses_(std::move(addresses)),
      port_(port),
      step_(FailureStep(LinkOutcome::kConnectFailed)),
      device_(context),
      log_(std::make_shared<ProbeLog>()) {}

DeviceExchange::~DeviceExchange() { CloseDevice(); }

void DeviceExchange::Start(Ended ended) {
  ended_ = std::move(ended);
  log_->Begin(Clock::now(), 0);
  // If the exchange was cancelled before it started, it finishes at once, naming the step still
  // set: the connect failure from the constructor.
  if (cancelled_) return Finish(Step());
  ConnectNext();
}

// No one waits for the result any more: the exchange ends where it is.
void DeviceExchange::Cancel() {
  cancelled_ = true;
  // Before Start, ended_ is empty, so only the flag is set; Start then sees it and finishes
  // instead.
  if (ended_) Finish(Step());
}

void DeviceExchange::ConnectNext() {
  CloseDevice();
  // Every address has been tried without a connection.
  if (next_address_ == addresses_.size()) return Finish(FailureStep(LinkOutcome::kConnectFailed));
  error_code error;
  device_.open(asio::ip::tcp::v4(), error);
  if (error) {
    if (OutOfDescriptors(error))
      log_->NoDescriptor();
    else
      log_->ConnectFailed(error.value());
    // A socket that cannot be opened ends the exchange without trying the remaining addresses.
    return Finish(OutOfDescriptors(error) ? kFileDescriptorsStep : "connect");
  }
  // The flag makes CloseDevice decrement the process-wide count exactly once per opened socket.
  device_counted_ = true;
  ++g_open_devices;
  device_.set_option(asio::ip::tcp::no_delay(true), error);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4(addresses_[next_address_++]), port_);
  // next_address_ has already been advanced, so the address just tried is the one before it. For
  // example, the first connect uses index 0 and leaves next_address_ at 1.
  log_->Connect(addresses_[next_address_ - 1], port_);
  device_.async_connect(endpoint, [self = shared_from_this()](const error_code& error) {
    self->OnConnected(error);
  });
}

void DeviceExchange::OnConnected(const error_code& error) {
  if (ended_ == nullptr) return;
  if (error) {
    log_->ConnectFailed(error.value());
    return ConnectNext();
  }
  log_->Connected();
  BeginLink();
}

void DeviceExchange::BeginLink() {
  if (module_->plain) return StartQuery(*FindCommand(kGetVersion));
  exchanging_key_ = true;
  log_->KeyExchange();
  step_ = FailureStep(LinkOutcome::kKeyNotReceived);
  machine_.StartKeyExchange(buffer_, module_->key);
  Drive();
}

// Only queries are ever sent: each is a bare request.
void DeviceExchange::StartQuery(const CommandInfo& query) {
  step_ = FailureStep(LinkOutcome::kReplyNotReceived);
  std::memset(buffer_.bytes, 0, sizeof buffer_.bytes);
  buffer_.SetField(field::kCommand, query.code);
  code_ = query.code;
  log_->Query(query.code);
  machine_.StartTransaction(buffer_, module_->plain ? nullptr : &link_key_, query.code,
                            query.request_size, query.reply_size);
  Drive();
}

// Moves the link's bytes as the machine asks, until it is done or failed.
void DeviceExchange::Drive() {
  if (ended_ == nullptr) return;
  switch (machine_.want()) {
    case LinkMachine::Want::kSend:
      asio::async_write(device_, asio::buffer(machine_.SendBytes(), machine_.SendSize()),
                        [self = shared_from_this()](const error_code& error, size_t) {
                          if (self->ended_ == nullptr) return;
                          // The machine is told whether the write worked and decides for itself
                          // whether the step fails.
                          if (!error) self->log_->Sent(self->machine_.SendSize());
                          self->machine_.Sent(!error);
                          self->Drive();
                        });
      return;
    case LinkMachine::Want::kReceive:
      log_->Awaiting(machine_.ReceiveLeft());
      device_.async_read_some(asio::buffer(machine_.ReceiveAt(), machine_.ReceiveLeft()),
                              [self = shared_from_this()](const error_code& error, size_t n) {
                                if (self->ended_ == nullptr) return;
                                if (error)
                                  self->machine_.ReceiveFailed();
                                else {
                                  self->log_->Received(n);
                                  self->machine_.Received(n);
                                }
                                self->Drive();
                              });
      return;
    case LinkMachine::Want::kDone:
      return StepDone();
    case LinkMachine::Want::kFailed:
      log_->StepFailed(machine_.outcome());
      return Finish(FailureStep(machine_.outcome()));
  }
}

// One step of the link done: the key, get_version (whose interface version
// is checked), then each query of the module in turn.
void DeviceExchange::StepDone() {
  if (exchanging_key_) {
    log_->StepDone(result_);
    exchanging_key_ = false;
    // The key step decodes no reply. Its key is kept for every later transaction, starting with
    // get_version.
    link_key_ = machine_.link_key();
    return StartQuery(*FindCommand(kGetVersion));
  }
  KeepReply(code_, buffer_, &result_);
  log_->StepDone(result_);
  if (code_ == kGetVersion && !result_.version.supported) return Finish(kInterfaceVersionStep);
  ++query_;
  // query_ starts at -1, so get_version brings it to 0. With two queries, the second one brings it
  // to 2, equal to the count, and the exchange ends in success. A module with no queries ends
  // right after get_version.
  if (size_t(query_) == module_->queries.size()) return Finish("");
  StartQuery(*module_->queries[size_t(query_)]);
}

// Closes the device and hands the result on; the pending handlers find
// `ended_` empty and stop.
void DeviceExchange::Finish(const char* failed_step) {
  if (ended_ == nullptr) return;
  CloseDevice();
  result_.failed_step = failed_step;
  result_.success = failed_step[0] == '\0';
  result_.exchange_log = log_;
  // ended_ is emptied before the call, so a Cancel or a handler reached from inside the callback
  // finds the exchange already finished.
  Ended ended = std::move(ended_);
  ended_ = nullptr;
  ended(result_);
}

void DeviceExchange::CloseDevice() {
  error_code ignored;
  if (device_.is_open()) device_.close(ignored);
  if (device_counted_) {
    device_counted_ = false;
    --g_open_devices;
  }
}

}  // namespace pexu::exporter
