#ifndef PEXU_FLEET_PLAN_H_
#define PEXU_FLEET_PLAN_H_

// What one unit needs to reach its desired configuration: the whole
// sections to write, each field that changes, and the faults known before
// anything is written; and, after the writes, what the unit did not keep.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet/config_messages.h"
#include "fleet/config_model.h"
#include "fleet/inventory.h"

namespace pexu::fleet {

/// One difference between the unit's configuration and its desired one.
struct Change {
  enum class Kind {
    kField,    // a field of the sensor or of an entry both have
    kAdded,    // a channel or output the unit does not have configured yet
    kRemoved,  // one the unit has that a replaced list leaves out
    kOrder,    // the same channels or outputs in another slot order
  };
  Kind kind = Kind::kField;
  Section section = Section::kSensor;
  uint64_t number = 0;  // the entry's number (lists only)
  size_t field = 0;     // kField: the index of the field in its section
  uint64_t before = 0;  // kField: the values
  uint64_t after = 0;
  Entry entry;          // kAdded, kRemoved: the whole entry
  std::vector<uint64_t> order_before;  // kOrder: the numbers in slot order
  std::vector<uint64_t> order_after;

  bool operator==(const Change& other) const;
};

/// A change in words, as the table shows it: "sensor.detection_mode:
/// LEAVING -> STATIC", "channel 1.minimum_size_in_100um: 10 -> 12",
/// "output 3: added (quantity 5)", "channel 4: removed",
/// "channels: order 1 2 -> 2 1".
std::string ChangeText(const Change& change);

/// A unit's fault, by the step it happened in and its reason in words.
struct Failure {
  std::string step;
  std::string reason;

  bool operator==(const Failure& other) const {
    return step == other.step && reason == other.reason;
  }
};

/// Steps of the faults a plan finds.
constexpr char kStepMissingChannel[] = "missing_channel";
constexpr char kStepMissingOutput[] = "missing_output";
constexpr char kStepIncompleteChannel[] = "incomplete_channel";
constexpr char kStepIncompleteOutput[] = "incomplete_output";
/// The step of a unit that did not keep what was written.
constexpr char kStepReadBack[] = "read_back";

/// The plan of one unit.
struct UnitPlan {
  Config after;                 // the unit's configuration with the desired applied, whole
  std::vector<Change> changes;  // in the order sensor, channels, outputs
  std::vector<Section> writes;  // the sections that differ, to be written whole
  std::optional<Failure> failure;  // a fault found before any write: write nothing
};

/// Plans a unit whose configuration is `current` (every section whole, as
/// read) and whose hardware is `hardware`, towards `desired` (partial, as
/// the inventory merged it) applied as `state` says. A desired channel or
/// output the unit does not have, a new one without all its fields, or more
/// than the unit has, is a failure; the rest is still planned.
UnitPlan PlanUnit(const Config& current, const UnitHardware& hardware, const Config& desired,
                  State state);

/// What a unit did not keep of the sections `written` (whole, as sent):
/// one text per difference with `read` (as read back), naming the section,
/// the field, the entry and both values, e.g. "channels: the unit kept
/// minimum_size_in_100um 10 of channel 1, not 12". Empty when it kept all.
std::vector<std::string> ReadBackFaults(const Config& written,
                                        const std::vector<Section>& sections,
                                        const Config& read);

/// The failure of a read-back (step read_back, the faults joined by "; "),
/// or nothing when the unit kept all that was written.
std::optional<Failure> ReadBackFailure(const Config& written,
                                       const std::vector<Section>& sections,
                                       const Config& read);

}  // namespace pexu::fleet

#endif  // PEXU_FLEET_PLAN_H_
