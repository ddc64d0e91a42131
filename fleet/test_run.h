/*
 * Builds one fixed RunResult of an apply command over four units, each with a different outcome,
 * for tests that render run results. The changed unit takes its changes and its after state from
 * PlanUnit, run against a one-channel, one-output power-on configuration, so this sample follows
 * whatever PlanUnit produces. The other three units are filled in by hand.
 */
#ifndef PEXU_FLEET_TEST_RUN_H_
#define PEXU_FLEET_TEST_RUN_H_

// A run of four units for the tests of the outputs: one changed (with a
// change of each kind, stopped to be written), one unchanged and plain,
// one failed at its read-back, one not attempted.

#include "fleet/plan.h"
#include "fleet/results.h"
#include "fleet/test_config.h"

namespace pexu::fleet::test {

inline RunResult SampleRun() {
  RunResult run;
  run.command = Command::kApply;
  run.inventory = "site.yml";
  run.check_time = 1766024273.25;
  run.duration_seconds = 1.5;

  UnitResult changed;
  changed.name = "unit-0001";
  changed.host = "10.1.7.21";
  changed.key_file = "/etc/pexu/keys/site.key";
  changed.outcome = Outcome::kChanged;
  changed.before = PowerOnConfig(1, 1);
  // Three differences are asked for: the detection mode, channel 1's minimum size and output 2's
  // quantity. The textfile test expects three changes to come from this plan.
  const UnitPlan plan = PlanUnit(
      *changed.before, UnitHardware{1, 2, {1, 2}},
      ConfigOf("sensor: {detection_mode: STATIC}\n"
               "channels: [{channel_number: 1, minimum_size_in_100um: 12}]\n"
               "outputs: [{output_number: 2, quantity: 5}]"),
      State::kMerged);
  changed.changes = plan.changes;
  changed.after = plan.after;
  changed.running = true;
  changed.needs_stop = true;
  changed.stopped_seconds = 0.84;

  UnitResult unchanged;
  unchanged.name = "unit-0002";
  unchanged.host = "unit-0002.example";
  unchanged.port = 2002;
  unchanged.plain = true;
  unchanged.outcome = Outcome::kUnchanged;
  // Zero channels and zero outputs give this unit a configuration whose channel and output lists
  // are empty.
  unchanged.before = PowerOnConfig(0, 0);
  unchanged.after = unchanged.before;
  unchanged.running = false;

  UnitResult failed;
  failed.name = "unit-0003";
  failed.host = "10.1.7.23";
  failed.key_file = "/etc/pexu/keys/site.key";
  failed.outcome = Outcome::kFailed;
  failed.before = PowerOnConfig(0, 1);
  failed.changes = PlanUnit(*failed.before, UnitHardware{0, 1, {1}},
                            ConfigOf("outputs: [{output_number: 1, quantity: 3}]"),
                            State::kMerged)
                       .changes;
  // The after state equals the before state: the planned change of output 1 to quantity 3 never
  // took, as the read_back failure below states.
  failed.after = failed.before;
  failed.running = false;
  failed.failure = Failure{"read_back", "outputs: the unit kept quantity 1 of output 1, not 3"};

  UnitResult skipped;
  skipped.name = "unit-0004";
  skipped.host = "10.1.7.24";
  skipped.key_file = "/etc/pexu/keys/site.key";
  // No before, after or changes are set, so the skipped unit keeps UnitResult's defaults for them.
  skipped.outcome = Outcome::kNotAttempted;

  run.units = {changed, unchanged, failed, skipped};
  return run;
}

}  // namespace pexu::fleet::test

#endif  // PEXU_FLEET_TEST_RUN_H_
