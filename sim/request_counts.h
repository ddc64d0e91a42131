#ifndef PEXU_SIM_REQUEST_COUNTS_H_
#define PEXU_SIM_REQUEST_COUNTS_H_

// What the simulated devices were told to change: every configuration
// write, by what became of it, and every control command, so that a test
// can show what a client wrote (or that it wrote nothing).

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/protocol.h"

namespace pexu::sim {

/// What became of a configuration write.
enum class WriteFate {
  kStored,      // the device took the values
  kNotStored,   // answered with success, the old values kept
  kRefused,     // answered with a failure result
  kUnanswered,  // read, never answered
};

/// The control commands, in the order they are counted and reported.
constexpr CommandCode kControlCommands[] = {kStart, kStop, kResetCounters,
                                            kAutomaticModeRestart};
constexpr size_t kControlCommandCount = sizeof kControlCommands / sizeof kControlCommands[0];

/// The counts of one device, or the sums of a fleet.
struct RequestCounts {
  uint64_t writes_stored = 0;
  uint64_t writes_not_stored = 0;
  uint64_t writes_refused = 0;
  uint64_t writes_unanswered = 0;
  uint64_t controls[kControlCommandCount] = {};  // by kControlCommands
  uint64_t devices_written = 0;    // devices with a configuration write
  uint64_t devices_commanded = 0;  // devices with a control command

  /// Configuration writes received, whatever became of them.
  uint64_t Writes() const;
  /// Control commands received, answered or not.
  uint64_t Controls() const;
};

/// Counts one configuration write of a device; returns how many that
/// device has received now.
uint64_t CountWrite(WriteFate fate, RequestCounts* device);

/// Counts one request of a device when it is a control command; returns
/// how many that device has received now, or 0 for any other request.
uint64_t CountControl(CommandCode code, RequestCounts* device);

/// Adds a device's counts to the sums of a fleet.
void AddDevice(const RequestCounts& device, RequestCounts* fleet);

/// The report on SIGUSR1 and at the end: the writes, the control commands,
/// then "pexu-sim: N connections, W waited for their device", each a line.
std::string CountsReport(const RequestCounts& fleet, size_t connections, size_t waited);

}  // namespace pexu::sim

#endif  // PEXU_SIM_REQUEST_COUNTS_H_
