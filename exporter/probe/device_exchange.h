#ifndef PEXU_EXPORTER_PROBE_DEVICE_EXCHANGE_H_
#define PEXU_EXPORTER_PROBE_DEVICE_EXCHANGE_H_

// The exchange of one session with a device, driven on an event loop: the
// device connected (each of its allowed addresses in turn), the link's
// steps (key exchange, get_version, the module's queries) moved byte by
// byte as the device answers. It has no deadline of its own: it runs while
// some probe waits for it, and is cancelled when none does.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <memory>
#include <vector>

#include "exporter/config/config.h"
#include "exporter/probe/device_sessions.h"
#include "exporter/probe/probe_log.h"
#include "link/link_machine.h"

namespace pexu::exporter {

/// One exchange with one device; keeps itself alive until it has ended.
class DeviceExchange : public Exchange, public std::enable_shared_from_this<DeviceExchange> {
 public:
  /// An exchange with the device at `addresses` (tried in order) and
  /// `port`, as `module` of `config` says.
  DeviceExchange(boost::asio::io_context& context, ConfigSnapshot config, const Module* module,
                 std::vector<uint32_t> addresses, uint16_t port);
  ~DeviceExchange() override;

  void Start(Ended ended) override;
  void Cancel() override;
  const char* Step() const override { return step_.load(std::memory_order_relaxed); }
  boost::asio::io_context& loop() override { return context_; }

  /// Adds what the exchange has recorded so far to `log`; on its loop.
  void TellSoFar(ProbeLog* log) const { log->Merge(*log_); }

  /// Device connections open now, in the whole process.
  static int OpenConnections();

 private:
  void ConnectNext();
  void OnConnected(const boost::system::error_code& error);
  void BeginLink();
  void StartQuery(const CommandInfo& query);
  void Drive();
  void StepDone();
  void Finish(const char* failed_step);
  void CloseDevice();

  boost::asio::io_context& context_;
  ConfigSnapshot config_;  // holds the module for the exchange's life
  const Module* module_;
  std::vector<uint32_t> addresses_;
  uint16_t port_;
  Ended ended_;
  std::atomic<const char*> step_;
  boost::asio::ip::tcp::socket device_;
  bool device_counted_ = false;
  size_t next_address_ = 0;
  LinkMachine machine_;
  MessageBuffer buffer_;
  LinkKey link_key_{};
  bool exchanging_key_ = false;
  int query_ = -1;        // -1: get_version; then the module's queries by index
  CommandCode code_ = 0;  // the command of the transaction under way
  bool cancelled_ = false;
  ProbeResult result_;
  std::shared_ptr<ProbeLog> log_;  // handed on with the result
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PROBE_DEVICE_EXCHANGE_H_
