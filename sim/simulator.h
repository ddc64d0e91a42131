#ifndef PEXU_SIM_SIMULATOR_H_
#define PEXU_SIM_SIMULATOR_H_

// pexu-sim: a PEXU device on a TCP port, for tests, demos and scripts.
// It speaks the device side of the protocol, keeps a believable device
// state, records every request it deciphered, and can be told to misbehave.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/protocol.h"
#include "link/device_key.h"

namespace pexu::sim {

/// A reply field forced to a value in every reply to `code`.
struct FieldOverride {
  CommandCode code;
  size_t offset;
  uint64_t value;
};

/// Ways to misbehave, so that every failure path of a client can be driven.
/// Requests are counted per connection from 1; the key request is not one.
struct Faults {
  // Read request N and every later request, but answer none of them.
  int silent_after_request = 0;
  // Close the connection as soon as the key request has arrived.
  bool close_after_key_request = false;
  // Send only the first bytes of the key reply, then stay silent.
  size_t key_reply_bytes = kKeyReplySize;
  // Code sent in the key reply instead of 1.
  std::optional<uint64_t> key_reply_code;
  // Echo sent instead of the request's code, by request code.
  std::map<CommandCode, uint64_t> echo;
  // Bytes sent, as they are, right after the reply to request N.
  int surplus_after_request = 0;
  std::vector<uint8_t> surplus;
  // Send every reply in pieces of this many bytes with a gap between them.
  size_t split_piece_bytes = 0;
  int split_gap_ms = 0;
  // Reply fields forced to a value (interface version, counts, value sets...).
  std::vector<FieldOverride> overrides;
  // Result code forced for a configuration write or control command.
  std::map<CommandCode, ResultCode> result_codes;
  // Close every connection right after accepting it.
  bool close_on_accept = false;
  // Random reply bodies (counts included) behind a correct echo.
  bool hostile = false;
};

/// How one simulator instance listens and behaves.
struct SimOptions {
  std::string listen = "127.0.0.1";
  uint16_t port = kDevicePort;
  bool plain = false;                    // no key exchange, messages in clear
  std::string key_text = DefaultKeyText();  // the device key, in key form
  bool verbose = false;                  // log each decoded request on stderr
  double objects_per_second = 3.0;       // counting speed while running
  // Keep every request, every received byte and the link keys for the
  // accessors below; a long-running program turns this off so that its
  // memory does not grow with every connection.
  bool record = true;
  Faults faults;
};

/// A request as the simulator deciphered it.
struct RecordedRequest {
  size_t connection;           // 0 for the first connection accepted
  CommandCode code;
  std::vector<uint8_t> bytes;  // the whole deciphered request
};

/// A snapshot of the simulated device.
struct DeviceState {
  bool running = false;
  uint64_t serial_number = 0;
  uint64_t detection_mode = 0;
  uint64_t sensor[3] = {};            // the three sensor times and size, in wire order
  uint64_t channels_count = 0;
  uint64_t channels[6][4] = {};       // the six channel arrays, in wire order
  uint64_t outputs_count = 0;
  uint64_t output_number[4] = {};
  uint64_t quantity[4] = {};
  uint64_t channel_count[4] = {};
  uint64_t output_count[4] = {};
};

/// A simulated device serving one connection after another on its own
/// thread, until stopped.
class Simulator {
 public:
  explicit Simulator(SimOptions options);
  ~Simulator();  // stops the simulator
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  /// Binds, listens and starts serving. False with a reason on failure.
  bool Start(std::string* error);
  /// Stops serving, closes every socket and joins the thread.
  void Stop();
  /// The port actually bound once started (differs from the option for 0).
  uint16_t Port() const;

  std::vector<RecordedRequest> Requests() const;
  /// Every byte received on connection `connection`, as on the wire.
  std::vector<uint8_t> RawReceived(size_t connection) const;
  size_t ConnectionCount() const;
  DeviceState State() const;
  /// The link keys handed out, one per key exchange (for tests only).
  std::vector<LinkKey> LinkKeys() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pexu::sim

#endif  // PEXU_SIM_SIMULATOR_H_
