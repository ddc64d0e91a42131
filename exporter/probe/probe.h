#ifndef PEXU_EXPORTER_PROBE_PROBE_H_
#define PEXU_EXPORTER_PROBE_PROBE_H_

// What one probe of a device found: connect, exchange the key unless plain,
// check its interface version and run the module's queries; nothing but
// queries is ever sent.

#include <cstdint>
#include <memory>
#include <vector>

#include "device/reply_values.h"
#include "exporter/config/config.h"
#include "link/link_steps.h"

namespace pexu::exporter {

/// The step named when the device speaks another interface version.
constexpr char kInterfaceVersionStep[] = "interface_version";
/// The step named when the target's name was not found in time.
constexpr char kResolveStep[] = "resolve";
/// The step named when the exporter had no descriptor for the connection.
constexpr char kFileDescriptorsStep[] = "file_descriptors";
/// The step named when the device was in use by other probes until the
/// probe's deadline.
constexpr char kDeviceBusyStep[] = "device_busy";

/// How long one step of a probe took: "resolve", "connect",
/// "key_exchange" or a query's command word.
struct StepTime {
  const char* step = "";
  double seconds = 0;
};
/// Steps a probe times at most: the lookup, the connection, the key
/// exchange and every query command.
constexpr size_t kMostTimedSteps = 12;

/// What a probe found: whether it succeeded, the step that failed, the time
/// of each step it began, and the decoded reply of every query that was
/// answered.
class ProbeLog;

struct ProbeResult {
  bool success = false;
  const char* failed_step = "";  // a FailureStep name or kInterfaceVersionStep
  double duration_seconds = 0;
  StepTime step_times[kMostTimedSteps];
  size_t timed_steps = 0;
  // What the session's exchange with the device recorded, shared by every
  // probe it answered; null when no exchange ran.
  std::shared_ptr<const ProbeLog> exchange_log;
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


}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PROBE_PROBE_H_
