/*
 * Checks the counts and the report. DeviceAfter builds a device's counts from write fates and
 * requests. The first test sums devices into a fleet and compares the whole report text. The
 * second checks the running totals that each count returns.
 */
#include "sim/request_counts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pexu::sim {
namespace {

// A device's counts after the writes and control commands given.
RequestCounts DeviceAfter(const std::vector<WriteFate>& writes,
                          const std::vector<CommandCode>& requests) {
  RequestCounts device;
  for (WriteFate fate : writes) CountWrite(fate, &device);
  // Every request goes through CountControl, as it would for a served device, and only control
  // commands change anything.
  for (CommandCode code : requests) CountControl(code, &device);
  return device;
}

TEST(SimRequestCounts, TheReportSumsTheFleet) {
  const struct {
    const char* name;
    std::vector<RequestCounts> devices;
    std::string report;
  } cases[] = {
      {"nothing told",
       {RequestCounts(), RequestCounts()},
       "pexu-sim: 0 configuration writes to 0 devices: 0 stored, 0 answered success but not "
       "stored, 0 refused, 0 unanswered\n"
       "pexu-sim: 0 control commands to 0 devices: 0 start, 0 stop, 0 reset_counters, 0 "
       "automatic_mode_restart\n"
       "pexu-sim: 7 connections, 1 waited for their device\n"},
      {"queries are no control commands",
       {DeviceAfter({WriteFate::kStored}, {kGetStatus, kGetConfigSensor, kPutConfigSensor})},
       "pexu-sim: 1 configuration writes to 1 device: 1 stored, 0 answered success but not "
       "stored, 0 refused, 0 unanswered\n"
       "pexu-sim: 0 control commands to 0 devices: 0 start, 0 stop, 0 reset_counters, 0 "
       "automatic_mode_restart\n"
       "pexu-sim: 7 connections, 1 waited for their device\n"},
      {"every fate and command, over three devices",
       {DeviceAfter({WriteFate::kStored, WriteFate::kNotStored}, {kStop, kStart}),
        DeviceAfter({}, {kResetCounters, kAutomaticModeRestart, kStop}),
        DeviceAfter({WriteFate::kRefused, WriteFate::kUnanswered, WriteFate::kStored}, {})},
       "pexu-sim: 5 configuration writes to 2 devices: 2 stored, 1 answered success but not "
       "stored, 1 refused, 1 unanswered\n"
       "pexu-sim: 5 control commands to 2 devices: 1 start, 2 stop, 1 reset_counters, 1 "
       "automatic_mode_restart\n"
       "pexu-sim: 7 connections, 1 waited for their device\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    RequestCounts fleet;
    // In the third case the writes are 2 + 0 + 3 = 5 over 2 devices, the second having none, and
    // the controls 2 + 3 + 0 = 5 over 2 devices. In the second case kPutConfigSensor goes only to
    // CountControl, so it counts as nothing.
    for (const RequestCounts& device : test.devices) AddDevice(device, &fleet);
    // The 7 connections and the 1 that waited pass unchanged into the last line.
    EXPECT_EQ(CountsReport(fleet, 7, 1), test.report);
  }
}

TEST(SimRequestCounts, EachCountNumbersTheDevicesRequests) {
  RequestCounts device;
  // Totals are kept per kind. The refusal is write 1 and the stop is control 1. The stored write
  // makes 2, kGetInfo returns 0 and changes nothing, and kStart brings the controls to 2.
  EXPECT_EQ(CountWrite(WriteFate::kRefused, &device), 1u);
  EXPECT_EQ(CountControl(kStop, &device), 1u);
  EXPECT_EQ(CountWrite(WriteFate::kStored, &device), 2u);
  EXPECT_EQ(CountControl(kGetInfo, &device), 0u);  // a query is not counted
  EXPECT_EQ(CountControl(kStart, &device), 2u);
  EXPECT_EQ(device.Writes(), 2u);
  EXPECT_EQ(device.Controls(), 2u);
  // Still 1 after two writes, since a device counts once.
  EXPECT_EQ(device.devices_written, 1u);
  EXPECT_EQ(device.devices_commanded, 1u);
}

}  // namespace
}  // namespace pexu::sim
