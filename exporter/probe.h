#ifndef PEXU_EXPORTER_PROBE_H_
#define PEXU_EXPORTER_PROBE_H_

// One probe: connect to a device, exchange the key unless plain, check its
// interface version and run the module's queries; nothing but queries is
// ever sent.

#include <cstdint>
#include <vector>

#include "device/reply_values.h"
#include "exporter/config.h"
#include "exporter/device_socket.h"

namespace pexu::exporter {

/// The step named when the device speaks another interface version.
constexpr char kInterfaceVersionStep[] = "interface_version";

/// What a probe found: whether it succeeded, the step that failed, and the
/// decoded reply of every query that was answered.
struct ProbeResult {
  bool success = false;
  const char* failed_step = "";  // a FailureStep name or kInterfaceVersionStep
  double duration_seconds = 0;
  bool has_version = false;
  bool has_info = false;
  bool has_sensor = false;
  bool has_channels = false;
  bool has_outputs = false;
  bool has_status = false;
  bool has_timer = false;
  VersionValues version{};
  InfoValues info{};
  SensorValues sensor{};
  ChannelsValues channels{};
  OutputsValues outputs{};
  StatusValues status{};
  TimerValues timer{};
};

/// Stores the decoded reply of a query in the result.
void KeepReply(CommandCode code, const MessageBuffer& reply, ProbeResult* result);

/// Probes the device at the first of `addresses` (host byte order) that
/// takes the connection, on `port`, as `module` says, ending by `deadline`.
ProbeResult RunProbe(const std::vector<uint32_t>& addresses, uint16_t port, const Module& module,
                     Clock::time_point deadline);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PROBE_H_
