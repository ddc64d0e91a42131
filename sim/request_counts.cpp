/*
 * Keeps per-device counts of configuration writes by fate and of control commands by kind. It adds
 * device counts into fleet sums and renders the sums as a three-line report. A device's
 * devices_written and devices_commanded are only ever set to 1, so the fleet sum counts devices
 * with at least one write or command.
 */
#include "sim/request_counts.h"

namespace pexu::sim {
namespace {

// "1 device" or "N devices".
std::string Devices(uint64_t n) {
  // 1 gives "1 device"; 0 and 2 both take the plural.
  return std::to_string(n) + (n == 1 ? " device" : " devices");
}

}  // namespace

uint64_t RequestCounts::Writes() const {
  return writes_stored + writes_not_stored + writes_refused + writes_unanswered;
}

uint64_t RequestCounts::Controls() const {
  uint64_t sum = 0;
  for (uint64_t n : controls) sum += n;
  return sum;
}

uint64_t CountWrite(WriteFate fate, RequestCounts* device) {
  switch (fate) {
    case WriteFate::kStored: ++device->writes_stored; break;
    case WriteFate::kNotStored: ++device->writes_not_stored; break;
    case WriteFate::kRefused: ++device->writes_refused; break;
    case WriteFate::kUnanswered: ++device->writes_unanswered; break;
  }
  // Set, not incremented, so a device counts once however many writes it got.
  device->devices_written = 1;
  return device->Writes();
}

uint64_t CountControl(CommandCode code, RequestCounts* device) {
  // A linear search. The index found is the slot in `controls`, so the order of kControlCommands
  // fixes the order of the report.
  for (size_t i = 0; i < kControlCommandCount; ++i) {
    if (kControlCommands[i] != code) continue;
    ++device->controls[i];
    device->devices_commanded = 1;
    return device->Controls();
  }
  // Any other code, queries and writes included, leaves the counts untouched.
  return 0;
}

void AddDevice(const RequestCounts& device, RequestCounts* fleet) {
  fleet->writes_stored += device.writes_stored;
  fleet->writes_not_stored += device.writes_not_stored;
  fleet->writes_refused += device.writes_refused;
  fleet->writes_unanswered += device.writes_unanswered;
  for (size_t i = 0; i < kControlCommandCount; ++i) fleet->controls[i] += device.controls[i];
  fleet->devices_written += device.devices_written;
  fleet->devices_commanded += device.devices_commanded;
}

std::string CountsReport(const RequestCounts& fleet, size_t connections, size_t waited) {
  std::string report = "pexu-sim: " + std::to_string(fleet.Writes()) +
                       " configuration writes to " + Devices(fleet.devices_written) + ": " +
                       std::to_string(fleet.writes_stored) + " stored, " +
                       std::to_string(fleet.writes_not_stored) +
                       " answered success but not stored, " +
                       std::to_string(fleet.writes_refused) + " refused, " +
                       std::to_string(fleet.writes_unanswered) + " unanswered\n";
  report += "pexu-sim: " + std::to_string(fleet.Controls()) + " control commands to " +
            Devices(fleet.devices_commanded) + ":";
  for (size_t i = 0; i < kControlCommandCount; ++i)
    report += (i ? ", " : " ") + std::to_string(fleet.controls[i]) + " " +
              CommandName(*FindCommand(kControlCommands[i]));
  report += "\n";
  return report + "pexu-sim: " + std::to_string(connections) + " connections, " +
         std::to_string(waited) + " waited for their device\n";
}

}  // namespace pexu::sim
