#ifndef PEXU_SIM_SIMULATOR_H_
#define PEXU_SIM_SIMULATOR_H_

// pexu-sim: PEXU devices on TCP ports, for tests, demos and scripts. It
// speaks the device side of the protocol, keeps a believable state for each
// device, records every request it deciphered, and can be told to misbehave.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/protocol.h"
#include "link/xtea.h"
#include "sim/device_model.h"
#include "sim/request_counts.h"
#include "sim/sim_options.h"

namespace pexu::sim {

/// A request as the simulator deciphered it.
struct RecordedRequest {
  size_t connection;           // 0 for the first connection accepted
  CommandCode code;
  std::vector<uint8_t> bytes;  // the whole deciphered request
  size_t device = 0;           // 0 for the device on the first address
};

/// One or more simulated devices, each serving one connection after
/// another, all on one thread of their own, until stopped.
class Simulator {
 public:
  explicit Simulator(SimOptions options);
  ~Simulator();  // stops the simulator
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  /// Checks the options, binds, listens and starts serving. False with a
  /// reason on failure.
  bool Start(std::string* error);
  /// Stops serving, closes every socket and joins the thread.
  void Stop();
  /// The port actually bound by a device once started (differs from the
  /// option for 0).
  uint16_t Port(size_t device = 0) const;
  /// The address a device listens on.
  std::string Address(size_t device = 0) const;

  std::vector<RecordedRequest> Requests() const;
  /// Every byte received on connection `connection`, as on the wire.
  std::vector<uint8_t> RawReceived(size_t connection) const;
  /// Connections accepted so far, by all devices.
  size_t ConnectionCount() const;
  /// Connections that had to wait for their device: already queued when
  /// the device's previous connection ended.
  size_t WaitedCount() const;
  /// When each connection was accepted, by connection index (as
  /// RecordedRequest::connection counts them); kept when options.record.
  std::vector<std::chrono::steady_clock::time_point> AcceptTimes() const;
  DeviceState State(size_t device = 0) const;
  /// The configuration writes and control commands the devices received,
  /// summed over the fleet.
  RequestCounts Counts() const;
  /// Those of one device.
  RequestCounts Counts(size_t device) const;
  /// The link keys handed out, one per key exchange (for tests only).
  std::vector<LinkKey> LinkKeys() const;
  /// Adds a line to the verbose log on stderr (nothing unless verbose).
  /// The log never waits for its reader: what it cannot take is dropped
  /// and counted.
  void Log(const std::string& line) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pexu::sim

#endif  // PEXU_SIM_SIMULATOR_H_
