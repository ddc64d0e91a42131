#include "sim/sim_options.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdint>

namespace pexu::sim {
namespace {

constexpr uint32_t kLoopbackNet = 127u << 24;
constexpr uint32_t kLoopbackMask = 0xFF000000u;
// The loopback net's broadcast address: a listener binds it, no client reaches it.
constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFFu;
// kLoopbackBroadcast minus one, used only in the error texts.
constexpr char kLastReachable[] = "127.255.255.254";

// The failure with its reason.
bool Refuse(std::string* error, const std::string& reason) {
  // A null error pointer lets a caller ask for the verdict alone.
  if (error) *error = reason;
  return false;
}

// The checks of the device profile.
bool CheckProfile(const SimOptions& o, std::string* error) {
  if (o.profile.channels > kSlots) return Refuse(error, "--channels: from 0 to 4 channels");
  if (o.profile.outputs > kSlots) return Refuse(error, "--outputs: from 0 to 4 outputs");
  // Serial numbers go up by one per device from serial_number, so the last is serial_number +
  // devices − 1. Comparing against UINT64_MAX − (devices − 1) avoids the wrap that the sum itself
  // would cause.
  if (o.devices > 1 && o.profile.serial_number > UINT64_MAX - (o.devices - 1))
    return Refuse(error, "--serial: the serial numbers of the devices run past 2^64-1");
  return true;
}

// The checks of the misbehaviour.
bool CheckFaults(const Faults& f, std::string* error) {
  // Zero turns each of these three faults off, so only negative counts are refused.
  if (f.silent_after_request < 0)
    return Refuse(error, "--silent-after: not a request number from 1");
  if (f.close_after_request < 0)
    return Refuse(error, "--close-after: not a request number from 1");
  if (f.close_after_reply < 0)
    return Refuse(error, "--close-after-reply: not a request number from 1");
  if (f.key_reply_bytes > kKeyReplySize)
    return Refuse(error, "--key-reply-bytes: not a byte count from 0 to 24");
  // Both or neither: the != compares two truth values, so a request number without bytes, or bytes
  // without a request number, is refused.
  if ((f.surplus_after_request > 0) != !f.surplus.empty())
    return Refuse(error, "--surplus-after and --surplus-bytes go together");
  if (f.split_gap_ms < 0 || f.split_gap_ms > kMaxLatencyMs)
    return Refuse(error, "--split: GAP_MS from 0 to 600000");
  // An override must cover a whole 8-byte field on a multiple of 8 that ends inside the reply to
  // its code. In a 16-byte reply, offset 8 passes (8 + 8 = 16), while offsets 4 and 16 fail.
  for (const FieldOverride& o : f.overrides)
    if (o.offset % 8 != 0 || o.offset + 8 > ReplySizeOf(o.code))
      return Refuse(error, "--override: the offset " + std::to_string(o.offset) +
                               " is not a field of the reply to " + std::to_string(o.code));
  // Codes that FindCommand does not know are refused just like queries.
  for (const auto& [code, result] : f.result_codes) {
    const CommandInfo* info = FindCommand(code);
    if (!info || info->kind == CommandKind::kQuery)
      return Refuse(error, "--result: not a configuration write or control command: " +
                               std::to_string(code));
  }
  for (CommandCode code : f.ignored_writes) {
    const CommandInfo* info = FindCommand(code);
    if (!info || info->kind != CommandKind::kConfigWrite)
      return Refuse(error, "--ignore-write: not a configuration write: " + std::to_string(code));
    // A write that is both ignored and given a forced result would have two answers.
    if (f.result_codes.count(code))
      return Refuse(error, "--ignore-write and --result both name " + CommandName(*info));
  }
  return true;
}

// The check of the devices the faults apply to.
bool CheckFaultyDevices(const SimOptions& o, std::string* error) {
  // Ranges count from 1 and must be in order. The reason prints a single device as N and a span as
  // N-M.
  for (const DeviceRange& range : o.faulty_devices)
    if (range.first < 1 || range.first > range.last || range.last > o.devices)
      return Refuse(error, "--faulty-devices: " + std::to_string(range.first) +
                               (range.first == range.last ? "" : "-" + std::to_string(range.last)) +
                               " is not among the devices 1 to " + std::to_string(o.devices));
  return true;
}

}  // namespace

std::string LoopbackAddressAfter(const std::string& first, uint64_t offset) {
  in_addr address{};
  if (::inet_pton(AF_INET, first.c_str(), &address) != 1) return "";
  const uint64_t value = uint64_t(ntohl(address.s_addr)) + offset;
  if (value > UINT32_MAX || (uint32_t(value) & kLoopbackMask) != kLoopbackNet ||
      value == kLoopbackBroadcast)
    return "";
  // Back to network byte order before it is formatted.
  address.s_addr = htonl(uint32_t(value));
  char text[INET_ADDRSTRLEN];
  // A formatting failure gives the same empty string as a rejected address.
  return ::inet_ntop(AF_INET, &address, text, sizeof text) ? text : "";
}

bool CheckOptions(const SimOptions& o, std::string* error) {
  // The key form only matters when a key exchange takes place. The reason never echoes the key
  // text.
  if (!o.plain && !HasKeyForm(o.key_text))
    return Refuse(error,
                  "--key: a key text is four groups of four bytes joined by dashes "
                  "(bytes, not characters: an accented letter counts two)");
  if (LoopbackAddressAfter(o.listen, 0).empty())
    return Refuse(error, "--listen: not a loopback IPv4 address that a client can reach "
                         "(127.0.0.0 to " + std::string(kLastReachable) + "): '" + o.listen + "'");
  // This check runs before the next one so that devices − 1 cannot wrap to a huge offset when
  // devices is 0.
  if (o.devices < 1 || o.devices > kMaxDevices)
    return Refuse(error, "--devices: from 1 to 10000 devices");
  if (LoopbackAddressAfter(o.listen, o.devices - 1).empty())
    return Refuse(error, "--devices: " + std::to_string(o.devices) + " addresses from " +
                             o.listen + " run past " + kLastReachable);
  // NaN compares false with every bound and would slip through the range test, so finiteness is
  // checked first.
  if (!std::isfinite(o.objects_per_second) || o.objects_per_second < 0 ||
      o.objects_per_second > kMaxObjectsPerSecond)
    return Refuse(error, "--rate: objects per second from 0 to 1000000");
  if (o.latency_ms < 0 || o.latency_ms > kMaxLatencyMs)
    return Refuse(error, "--latency: milliseconds from 0 to 600000");
  return CheckProfile(o, error) && CheckFaults(o.faults, error) && CheckFaultyDevices(o, error);
}

bool HasFaults(const SimOptions& options, size_t device) {
  // An empty list means every device misbehaves.
  if (options.faulty_devices.empty()) return true;
  for (const DeviceRange& range : options.faulty_devices)
    if (device + 1 >= range.first && device + 1 <= range.last) return true;
  return false;
}

}  // namespace pexu::sim
