#ifndef PEXU_SIM_SIM_OPTIONS_H_
#define PEXU_SIM_SIM_OPTIONS_H_

// What a simulator is told: where it listens, how many devices it serves,
// what hardware they have and how they misbehave; and the one check of it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/protocol.h"
#include "link/device_key.h"
#include "sim/device_model.h"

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
  // Read request N, then close the connection without answering it.
  int close_after_request = 0;
  // Close the connection as soon as the reply to request N is sent.
  int close_after_reply = 0;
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
  // Configuration writes answered as the device answers them (checked, and
  // success when they pass), while the device keeps its old values.
  std::set<CommandCode> ignored_writes;
  // Close every connection right after accepting it.
  bool close_on_accept = false;
  // Random reply bodies (counts included) behind a correct echo; the
  // version reply stays valid unless an override changes it.
  bool hostile = false;
};

/// Devices of a fleet, numbered from 1 (the device on the first address):
/// `first` to `last`, both included.
struct DeviceRange {
  size_t first;
  size_t last;
};

/// Devices one simulator serves at most, and the longest reply delay.
constexpr uint64_t kMaxDevices = 10000;
constexpr int kMaxLatencyMs = 600000;

/// How one simulator instance listens and behaves.
struct SimOptions {
  std::string listen = "127.0.0.1";  // the first device's address
  uint16_t port = kDevicePort;
  size_t devices = 1;                // on consecutive addresses from `listen`
  bool plain = false;                // no key exchange, messages in clear
  std::string key_text = DefaultKeyText();  // the device key, in key form
  bool verbose = false;              // log each decoded request on stderr
  double objects_per_second = 3.0;   // counting speed while running
  int latency_ms = 0;                // delay of every reply after its request
  DeviceProfile profile;             // serial number of the first device, sizes
  // Keep every request, every received byte and the link keys for the
  // simulator's accessors; a long-running program turns this off so that
  // its memory does not grow with every connection.
  bool record = true;
  Faults faults;
  // The devices the faults apply to; empty: every device. The others
  // behave.
  std::vector<DeviceRange> faulty_devices;
};

/// Whether the faults apply to the device with index `device` (0 for the
/// first).
bool HasFaults(const SimOptions& options, size_t device);

/// The one check of a simulator's options (Simulator::Start applies it,
/// the command line reports it). False with a reason that never holds the
/// key text.
bool CheckOptions(const SimOptions& options, std::string* error);

/// The IPv4 address `offset` places after a dotted-quad `first`, as text;
/// empty when `first` is not an address or the result is not a loopback
/// address that a client can reach (127.0.0.0 to 127.255.255.254).
std::string LoopbackAddressAfter(const std::string& first, uint64_t offset);

}  // namespace pexu::sim

#endif  // PEXU_SIM_SIM_OPTIONS_H_
