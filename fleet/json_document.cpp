/*
 * Turns a run's results into its JSON document. Configurations, changes, info reports and unit
 * objects are each built as insertion-ordered JSON, so keys come out in the order they are set
 * here. RunJson writes the outer frame as text by hand and dumps each unit into it separately, one
 * compact line per unit. It then appends the summary, which it computes from the same run. Every
 * dump goes through Dump, which replaces bytes that are not UTF-8 instead of throwing, so one bad
 * name cannot abort the whole document.
 */
#include "fleet/json_document.h"

#include "device/reply_values.h"

namespace pexu::fleet {
namespace {

using Json = nlohmann::ordered_json;

// Compact JSON text; bytes that are not UTF-8 (a name in a file of another
// encoding) become U+FFFD rather than failing the document.
std::string Dump(const Json& json) {
  // Indent -1 gives the compact one-line form, and ensure_ascii false leaves valid non-ASCII text
  // as it is. The replace handler is what keeps invalid bytes from throwing a type_error.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A field's value: the detection mode by its name when it has one.
Json ValueJson(const EntryField& field, uint64_t value) {
  // The bound check matters: a mode number at or past kDetectionModes has no name, so it falls
  // through and is written as a bare number, as 7 is in the test.
  if (field.kind == FieldKind::kDetectionMode && value < kDetectionModes)
    return DetectionModeName(value);
  return value;
}

// One entry's given fields.
Json EntryJson(Section section, const Entry& entry) {
  const SectionInfo& info = InfoOf(section);
  // Fields follow the section's declared order and appear only when the entry holds a value. A
  // partial entry therefore gives a partial object, and an entry with no values gives {} rather
  // than null.
  Json json = Json::object();
  for (size_t k = 0; k < info.fields.size(); ++k)
    if (entry.values[k]) json[info.fields[k].name] = ValueJson(info.fields[k], *entry.values[k]);
  return json;
}

// The valid slots of an array.
Json SlotsJson(const uint64_t (&slots)[kSlots], size_t valid) {
  // Only the first `valid` slots are copied; e.g. slots {1,2,3,0} with valid 3 give [1,2,3].
  // `valid` must not exceed kSlots, since the copy reads that many elements.
  return Json(std::vector<uint64_t>(slots, slots + valid));
}

// Keys appear in the order set here. latest_error is a name when it is below kLatestErrors and the
// raw number otherwise.
Json StatusJson(const StatusValues& status) {
  Json json;
  json["running"] = status.running;
  json["signal_stength_ok"] = status.signal_strength_ok;  // the protocol's spelling
  if (status.latest_error < kLatestErrors)
    json["latest_error"] = LatestErrorName(status.latest_error);
  else
    json["latest_error"] = status.latest_error;
  json["channels_count"] = status.channels_count;
  // channel_count is cut to valid_channels, while output_number and count are both cut to
  // valid_outputs, so those two arrays always have the same length.
  json["channel_count"] = SlotsJson(status.channel_count, status.valid_channels);
  json["outputs_count"] = status.outputs_count;
  json["output_number"] = SlotsJson(status.output_number, status.valid_outputs);
  json["count"] = SlotsJson(status.count, status.valid_outputs);
  return json;
}

// The counts come from Summarize over the whole run. units comes first, then one key per outcome
// in kOutcomes order; a run with no units gives 0 for each.
Json SummaryJson(const RunResult& run) {
  const Summary summary = Summarize(run);
  Json json;
  json["units"] = summary.units;
  for (Outcome outcome : kOutcomes) json[OutcomeName(outcome)] = summary.Count(outcome);
  return json;
}

}  // namespace

// A section appears only when the configuration names it. A named but empty list gives [], which
// differs from an absent key, and a Config naming nothing gives {}.
Json ConfigJson(const Config& config) {
  Json json = Json::object();
  if (config.sensor)
    json[InfoOf(Section::kSensor).name] = EntryJson(Section::kSensor, *config.sensor);
  for (Section section : {Section::kChannels, Section::kOutputs}) {
    const auto& list = ListOf(config, section);
    if (!list) continue;
    Json entries = Json::array();
    for (const Entry& entry : *list) entries.push_back(EntryJson(section, entry));
    json[InfoOf(section).name] = entries;
  }
  return json;
}

Json ChangeJson(const Change& change) {
  const SectionInfo& info = InfoOf(change.section);
  Json json;
  json["section"] = info.name;
  // List changes carry the entry's number under the section's first field name, e.g.
  // channel_number. The sensor has no number, and an order change concerns the whole list, so
  // neither gets one.
  if (info.is_list && change.kind != Change::Kind::kOrder)
    json[info.fields[0].name] = change.number;
  // Each of the four kinds sets field, before and after, using null where one does not apply, so
  // every change object has the same keys.
  switch (change.kind) {
    case Change::Kind::kField:
      json["field"] = info.fields[change.field].name;
      json["before"] = ValueJson(info.fields[change.field], change.before);
      json["after"] = ValueJson(info.fields[change.field], change.after);
      break;
    case Change::Kind::kAdded:
      json["field"] = nullptr;
      json["before"] = nullptr;
      json["after"] = EntryJson(change.section, change.entry);
      break;
    case Change::Kind::kRemoved:
      json["field"] = nullptr;
      json["before"] = EntryJson(change.section, change.entry);
      json["after"] = nullptr;
      break;
    case Change::Kind::kOrder:
      json["field"] = nullptr;
      // For an order change, before and after are arrays of entry numbers in slot order.
      json["before"] = change.order_before;
      json["after"] = change.order_after;
      break;
  }
  return json;
}

Json ReportJson(const UnitReport& report) {
  Json json = Json::object();
  // Each query's object appears only when that query produced a value, so unanswered queries leave
  // no key.
  if (report.version) json["version"] = {{"interface_version", report.version->interface_version}};
  if (report.info) {
    const InfoValues& info = *report.info;
    json["info"] = {{"serial_number", info.serial_number},
                    {"channels_count", info.channels_count},
                    {"outputs_count", info.outputs_count},
                    {"output_number", SlotsJson(info.output_number, info.valid_outputs)}};
  }
  if (report.status) json["status"] = StatusJson(*report.status);
  if (report.timer)
    json["timer"] = {{"object_detection_timer_in_us", report.timer->object_detection_timer_in_us},
                     {"general_purpose_timer_in_us", report.timer->general_purpose_timer_in_us}};
  if (report.config) json["config"] = ConfigJson(*report.config);
  return json;
}

// changes is always present, as [] when there are none, and so is needs_stop. before, after,
// running, stopped_seconds, failure and report appear only when they are set.
Json UnitJson(const UnitResult& unit) {
  Json json;
  json["name"] = unit.name;
  json["host"] = unit.host;
  json["port"] = unit.port;
  json["outcome"] = OutcomeName(unit.outcome);
  Json changes = Json::array();
  for (const Change& change : unit.changes) changes.push_back(ChangeJson(change));
  json["changes"] = changes;
  if (unit.before) json["before"] = ConfigJson(*unit.before);
  if (unit.after) json["after"] = ConfigJson(*unit.after);
  if (unit.running) json["running"] = *unit.running;
  json["needs_stop"] = unit.needs_stop;
  if (unit.stopped_seconds) json["stopped_seconds"] = *unit.stopped_seconds;
  if (unit.failure)
    json["failure"] = {{"step", unit.failure->step}, {"reason", unit.failure->reason}};
  if (unit.report) json["report"] = ReportJson(*unit.report);
  return json;
}

std::string RunJson(const RunResult& run) {
  // The frame by hand, each unit on a line of its own: the units are made
  // into JSON one at a time, never the whole fleet at once.
  auto field = [](const char* name, const Json& value) {
    // Every frame line ends with a comma because units and summary always follow it.
    return "  \"" + std::string(name) + "\": " + Dump(value) + ",\n";
  };
  std::string text = "{\n";
  text += field("format", kJsonFormat);
  text += field("command", CommandWord(run.command));
  // An empty run_command is written as null, not as an empty string.
  text += field("run_command", run.run_command.empty() ? Json(nullptr) : Json(run.run_command));
  text += field("inventory", run.inventory);
  text += field("check_time", run.check_time);
  text += field("duration_seconds", run.duration_seconds);
  text += "  \"units\": [";
  for (size_t i = 0; i < run.units.size(); ++i)
    text += (i ? ",\n    " : "\n    ") + Dump(UnitJson(run.units[i]));
  // With no units the array closes right after "[", giving "units": [],; otherwise "]" gets its
  // own indented line.
  text += run.units.empty() ? "],\n" : "\n  ],\n";
  // The summary closes the object without a comma, and the text ends with a newline.
  text += "  \"summary\": " + Dump(SummaryJson(run)) + "\n}\n";
  return text;
}

}  // namespace pexu::fleet
