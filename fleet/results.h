#ifndef PEXU_FLEET_RESULTS_H_
#define PEXU_FLEET_RESULTS_H_

// What a run of pexu-fleet found and did, per unit and in sum: the one
// record that every output (the table, the JSON document, the inventory
// that show writes, the textfile) is written from.

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "device/reply_values.h"
#include "fleet/config_model.h"
#include "fleet/inventory.h"
#include "fleet/plan.h"

namespace pexu::fleet {

/// The commands of pexu-fleet.
enum class Command { kPlan, kApply, kShow, kInfo, kRun };
/// "plan", "apply", "show", "info", "run".
const char* CommandWord(Command command);

/// How a unit ended.
enum class Outcome {
  kUnchanged,     // plan, apply: already at its desired configuration
  kWouldChange,   // plan: changes pending
  kChanged,       // apply: written, read back and found as desired
  kFailed,        // any command: see the failure
  kNotAttempted,  // any command: not begun (--max-failures)
  kRead,          // show, info: read
  kDone,          // run: the command succeeded
};
constexpr Outcome kOutcomes[] = {Outcome::kUnchanged, Outcome::kChanged,
                                 Outcome::kWouldChange, Outcome::kFailed,
                                 Outcome::kNotAttempted, Outcome::kRead, Outcome::kDone};
/// "unchanged", "would_change", ...
const char* OutcomeName(Outcome outcome);

/// What the queries of `info` reported of a unit; each when it was read.
struct UnitReport {
  std::optional<VersionValues> version;
  std::optional<InfoValues> info;
  std::optional<StatusValues> status;
  std::optional<TimerValues> timer;
  std::optional<Config> config;
};

/// What became of one unit.
struct UnitResult {
  std::string name;
  std::string host;
  uint16_t port = kDevicePort;
  std::string key_file;  // for the inventory show writes: the key file's path, "" when plain
  bool plain = false;
  Outcome outcome = Outcome::kNotAttempted;
  std::vector<Change> changes;
  std::optional<Config> before;  // the configuration as read
  std::optional<Config> after;   // plan: before with the desired applied; apply: as read back
  std::optional<bool> running;   // get_status, when read
  bool needs_stop = false;       // running, and changes pending
  std::optional<double> stopped_seconds;  // apply --stop-to-write: how long it was stopped
  std::optional<Failure> failure;
  std::optional<UnitReport> report;  // info
};

/// The result of a unit not begun yet: its name and how it is reached.
UnitResult ResultOf(const InventoryUnit& unit);

/// A whole run.
struct RunResult {
  Command command = Command::kPlan;
  std::string run_command;      // run: the control command's word; else ""
  std::string inventory;        // as given, "-" for standard input
  double check_time = 0;        // when the run began, seconds since the epoch
  double duration_seconds = 0;
  std::vector<UnitResult> units;  // in the inventory's order
};

/// How many units ended how.
struct Summary {
  size_t units = 0;
  size_t by_outcome[std::size(kOutcomes)] = {};

  size_t Count(Outcome outcome) const;
};

Summary Summarize(const RunResult& run);

}  // namespace pexu::fleet

#endif  // PEXU_FLEET_RESULTS_H_
