/*
 * Compares a unit's current configuration with its desired one and plans the writes. The sensor is
 * overlaid field by field. Each list is rebuilt by TargetList, which checks every desired entry
 * against the hardware and for completeness before placing it. Old and new forms are then diffed
 * into changes, and any section that differs is queued to be written whole, with faults collected
 * into one Failure. After writing, ReadBackFaults compares what was sent with what the unit
 * returned, and ReadBackFailure wraps those faults under the read_back step.
 */
#include "fleet/plan.h"

#include <algorithm>

namespace pexu::fleet {
namespace {

// The numbers of a list's entries, in slot order.
std::vector<uint64_t> NumbersOf(const std::vector<Entry>& list) {
  std::vector<uint64_t> numbers;
  for (const Entry& entry : list) numbers.push_back(entry.Number());
  return numbers;
}

// "1 2 3", or "none".
std::string NumbersText(const std::vector<uint64_t>& numbers) {
  if (numbers.empty()) return "none";
  std::string text;
  for (uint64_t n : numbers) text += (text.empty() ? "" : " ") + std::to_string(n);
  return text;
}

// The numbers of `of` that `in` also has, in the order of `of`.
std::vector<uint64_t> Common(const std::vector<uint64_t>& of, const std::vector<uint64_t>& in) {
  std::vector<uint64_t> common;
  for (uint64_t n : of)
    if (std::find(in.begin(), in.end(), n) != in.end()) common.push_back(n);
  return common;
}

// The given fields of `over` laid on `into`.
Entry Overlay(Entry into, const Entry& over) {
  // Works on a copy and returns it, leaving the caller's entry untouched.
  for (size_t k = 0; k < kMaxEntryFields; ++k)
    if (over.values[k]) into.values[k] = over.values[k];
  return into;
}

// Appends a change for each field in which two versions of an entry differ.
void AddFieldChanges(Section section, const Entry& before, const Entry& after,
                     std::vector<Change>* changes) {
  const SectionInfo& info = InfoOf(section);
  // For lists, field 0 is the number, which matched entries share, so comparison starts at 1; the
  // sensor compares all of its fields. A field absent on one side is recorded as 0 for that side.
  for (size_t k = info.is_list ? 1 : 0; k < info.fields.size(); ++k) {
    if (before.values[k] == after.values[k]) continue;
    Change change;
    change.section = section;
    change.number = info.is_list ? after.Number() : 0;
    change.field = k;
    change.before = before.values[k].value_or(0);
    change.after = after.values[k].value_or(0);
    changes->push_back(change);
  }
}

// Gathers the faults of a plan into one failure: the first one's step,
// every reason.
void AddFailure(std::optional<Failure>* failure, const std::string& step,
                const std::string& reason) {
  // The first fault fixes the step, and later faults only extend the reason; e.g. two faults give
  // "first; second" under the first fault's step.
  if (!*failure)
    *failure = Failure{step, reason};
  else
    (*failure)->reason += "; " + reason;
}

// The channels or outputs a unit has, by get_info, in words.
std::string HardwareText(Section section, const UnitHardware& hardware) {
  if (section == Section::kChannels)
    return std::to_string(hardware.channels_count) + " channels" +
           (hardware.channels_count ? ", numbered 1 to " + std::to_string(hardware.channels_count)
                                    : "");
  return "outputs " + NumbersText(hardware.output_numbers);
}

// How many entries of a list the unit can hold.
size_t CapacityOf(Section section, const UnitHardware& hardware) {
  const uint64_t count =
      section == Section::kChannels ? hardware.channels_count : hardware.outputs_count;
  // The count reported by get_info is capped at kSlots.
  return size_t(std::min<uint64_t>(count, kSlots));
}

// Whether the unit has the channel or output `number` (get_info), or
// already holds an entry with it.
bool UnitHas(Section section, uint64_t number, const UnitHardware& hardware,
             const std::vector<Entry>& current) {
  // An entry the unit already holds counts even when get_info does not list it, so a number that
  // is already configured is never reported as missing.
  if (FindEntry(current, number)) return true;
  if (section == Section::kChannels) return number >= 1 && number <= hardware.channels_count;
  const auto& outputs = hardware.output_numbers;
  return std::find(outputs.begin(), outputs.end(), number) != outputs.end();
}

// The list the desired entries make of the current one, as `state` says;
// the faults go to `failure`.
std::vector<Entry> TargetList(Section section, const std::vector<Entry>& current,
                              const std::vector<Entry>& desired, const UnitHardware& hardware,
                              State state, std::optional<Failure>* failure) {
  const SectionInfo& info = InfoOf(section);
  const bool channels = section == Section::kChannels;
  // kMerged keeps the current entries and lays the desired ones over them. Any other state starts
  // empty, so entries the desired list leaves out disappear and the desired order becomes the slot
  // order.
  std::vector<Entry> target = state == State::kMerged ? current : std::vector<Entry>();
  for (const Entry& wanted : desired) {
    const uint64_t number = wanted.Number();
    const std::string name = std::string(info.entry_name) + " " + std::to_string(number);
    // A fault does not stop the loop, so every fault in the list is gathered and the valid entries
    // are still planned.
    if (!UnitHas(section, number, hardware, current)) {
      AddFailure(failure, channels ? kStepMissingChannel : kStepMissingOutput,
                 "the unit has no " + name + " (it has " + HardwareText(section, hardware) + ")");
      continue;
    }
    const Entry* existing = FindEntry(current, number);
    // A new entry starts empty and so has only the desired fields, which must pass IsWhole. An
    // existing entry fills any gaps from what the unit holds.
    const Entry entry = Overlay(existing ? *existing : Entry(), wanted);
    if (!IsWhole(section, entry)) {
      AddFailure(failure, channels ? kStepIncompleteChannel : kStepIncompleteOutput,
                 name + " is not configured on the unit, so it needs all its fields; it lacks " +
                     MissingFields(section, entry));
      continue;
    }
    // A number repeated in the desired list replaces its earlier target entry instead of taking a
    // second slot.
    if (Entry* same = FindEntry(target, number))
      *same = entry;
    else
      target.push_back(entry);
  }
  // The limit is raised to the current count so a unit is not flagged merely for keeping what it
  // already holds; e.g. with 2 channels by get_info and 3 held, the limit is 3.
  const size_t capacity = std::max(CapacityOf(section, hardware), current.size());
  if (target.size() > capacity)
    AddFailure(failure, channels ? kStepMissingChannel : kStepMissingOutput,
               "the unit holds at most " + std::to_string(capacity) + " " + info.name +
                   " (it has " + HardwareText(section, hardware) + "), not " +
                   std::to_string(target.size()));
  // The target is returned even when faults were found; PlanUnit still diffs it, and the failure
  // tells the caller to write nothing.
  return target;
}

// A whole entry added or removed.
Change EntryChange(Change::Kind kind, Section section, const Entry& entry) {
  Change change;
  change.kind = kind;
  change.section = section;
  change.number = entry.Number();
  change.entry = entry;
  return change;
}

// The changes from one list to another.
void AddListChanges(Section section, const std::vector<Entry>& before,
                    const std::vector<Entry>& after, std::vector<Change>* changes) {
  // Walks after's entries in slot order, giving field changes for numbers both lists hold and an
  // added change for new ones. Removed entries then follow in before's order.
  for (const Entry& entry : after) {
    if (const Entry* old = FindEntry(before, entry.Number()))
      AddFieldChanges(section, *old, entry, changes);
    else
      changes->push_back(EntryChange(Change::Kind::kAdded, section, entry));
  }
  for (const Entry& entry : before)
    if (!FindEntry(after, entry.Number()))
      changes->push_back(EntryChange(Change::Kind::kRemoved, section, entry));
  const std::vector<uint64_t> old_order = NumbersOf(before), new_order = NumbersOf(after);
  // An order change is added only when the numbers both lists hold appear in a different relative
  // order. E.g. 1 2 3 to 2 1 compares 1 2 with 2 1 and adds one, while 1 2 to 1 2 3 adds none.
  if (Common(old_order, new_order) == Common(new_order, old_order)) return;
  Change order;
  order.kind = Change::Kind::kOrder;
  order.section = section;
  order.order_before = old_order;
  order.order_after = new_order;
  changes->push_back(order);
}

// The read-back faults of one list.
void AddListFaults(Section section, const std::vector<Entry>& written,
                   const std::vector<Entry>& read, std::vector<std::string>* faults) {
  const SectionInfo& info = InfoOf(section);
  const std::string prefix = std::string(info.name) + ": ";
  // If the numbers or their slot order differ, one fault describes the whole list and field
  // comparison is skipped, since the slots would not line up.
  if (NumbersOf(written) != NumbersOf(read)) {
    faults->push_back(prefix + "the unit holds " + info.name + " " + NumbersText(NumbersOf(read)) +
                      ", not " + NumbersText(NumbersOf(written)));
    return;
  }
  // With the same numbers in the same slots, entries are compared slot by slot, skipping field 0,
  // the number.
  for (size_t slot = 0; slot < written.size(); ++slot)
    for (size_t k = 1; k < info.fields.size(); ++k)
      if (written[slot].values[k] != read[slot].values[k])
        faults->push_back(prefix + "the unit kept " + info.fields[k].name + " " +
                          ValueText(info.fields[k], read[slot].values[k].value_or(0)) + " of " +
                          info.entry_name + " " + std::to_string(written[slot].Number()) +
                          ", not " +
                          ValueText(info.fields[k], written[slot].values[k].value_or(0)));
}

}  // namespace

// Every member is compared, including those the kind does not use.
bool Change::operator==(const Change& other) const {
  return kind == other.kind && section == other.section && number == other.number &&
         field == other.field && before == other.before && after == other.after &&
         entry == other.entry && order_before == other.order_before &&
         order_after == other.order_after;
}

std::string ChangeText(const Change& change) {
  const SectionInfo& info = InfoOf(change.section);
  const std::string entry =
      info.is_list ? std::string(info.entry_name) + " " + std::to_string(change.number) : info.name;
  switch (change.kind) {
    case Change::Kind::kField: {
      const EntryField& field = info.fields[change.field];
      return entry + "." + field.name + ": " + ValueText(field, change.before) + " -> " +
             ValueText(field, change.after);
    }
    case Change::Kind::kAdded: {
      const std::string whole = EntryText(change.section, change.entry);
      // Borrows the value part of EntryText, from " (" on, e.g. "output 3: added (quantity 5)". If
      // the text has no such part, the result is just "added".
      const size_t values = whole.find(" (");
      return entry + ": added" + (values == std::string::npos ? "" : whole.substr(values));
    }
    case Change::Kind::kRemoved: return entry + ": removed";
    case Change::Kind::kOrder: break;
  }
  return std::string(info.name) + ": order " + NumbersText(change.order_before) + " -> " +
         NumbersText(change.order_after);
}

UnitPlan PlanUnit(const Config& current, const UnitHardware& hardware, const Config& desired,
                  State state) {
  UnitPlan plan;
  // Starts from the current configuration, so sections that are not both desired and held carry
  // over unchanged.
  plan.after = current;
  // The sensor is planned only when both sides have one, so a desired sensor the unit did not
  // report is ignored.
  if (desired.sensor && current.sensor) {
    const Entry target = Overlay(*current.sensor, *desired.sensor);
    AddFieldChanges(Section::kSensor, *current.sensor, target, &plan.changes);
    plan.after.sensor = target;
    if (target != *current.sensor) plan.writes.push_back(Section::kSensor);
  }
  for (Section section : {Section::kChannels, Section::kOutputs}) {
    const auto& wanted = ListOf(desired, section);
    const auto& held = ListOf(current, section);
    // Likewise, a list is planned only when the desired configuration names it and the current one
    // holds it.
    if (!wanted || !held) continue;
    const std::vector<Entry> target =
        TargetList(section, *held, *wanted, hardware, state, &plan.failure);
    AddListChanges(section, *held, target, &plan.changes);
    ListOf(plan.after, section) = target;
    // writes lists only the sections whose target differs, in the order sensor, channels, outputs.
    if (target != *held) plan.writes.push_back(section);
  }
  return plan;
}

std::vector<std::string> ReadBackFaults(const Config& written,
                                        const std::vector<Section>& sections,
                                        const Config& read) {
  std::vector<std::string> faults;
  for (Section section : sections) {
    const SectionInfo& info = InfoOf(section);
    // Sections not named in `written` are skipped. A section that was written but is absent from
    // `read` gives one fault instead of field comparisons.
    if (!Names(written, section)) continue;
    if (!Names(read, section)) {
      faults.push_back(std::string(info.name) + ": not read back");
      continue;
    }
    if (info.is_list) {
      AddListFaults(section, *ListOf(written, section), *ListOf(read, section), &faults);
      continue;
    }
    // The sensor has no number field, so all of its fields are compared, including index 0.
    for (size_t k = 0; k < info.fields.size(); ++k)
      if (written.sensor->values[k] != read.sensor->values[k])
        faults.push_back(std::string(info.name) + ": the unit kept " + info.fields[k].name + " " +
                         ValueText(info.fields[k], read.sensor->values[k].value_or(0)) +
                         ", not " +
                         ValueText(info.fields[k], written.sensor->values[k].value_or(0)));
  }
  return faults;
}

std::optional<Failure> ReadBackFailure(const Config& written,
                                       const std::vector<Section>& sections,
                                       const Config& read) {
  std::optional<Failure> failure;
  // Each fault joins a single failure under kStepReadBack, separated by "; "; with no faults the
  // result stays empty.
  for (const std::string& fault : ReadBackFaults(written, sections, read))
    AddFailure(&failure, kStepReadBack, fault);
  return failure;
}

}  // namespace pexu::fleet
