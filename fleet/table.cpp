/*
 * Renders a run as plain text. Each unit gets a heading with its outcome, failure and stop
 * details, then one indented line per change and per part of an info report. A summary line
 * counting units by outcome comes last.
 */
#include "fleet/table.h"

#include <cstdio>

#include "fleet/json_document.h"

namespace pexu::fleet {
namespace {

using Json = nlohmann::ordered_json;

// A duration in seconds with two decimals.
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// A JSON value in words: objects as "name value, ...", lists as "a b c".
std::string Words(const Json& value) {
  // Strings stay as they are and booleans become yes or no. Objects become "name value" pairs with
  // nested objects in parentheses, and arrays become space-separated items, or "none" when empty.
  // Anything else becomes its JSON text.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  std::string text;
  if (value.is_object()) {
    for (const auto& [name, item] : value.items()) {
      const std::string inner = Words(item);
      text += (text.empty() ? "" : ", ") + name + " " +
              (item.is_object() ? "(" + inner + ")" : inner);
    }
    return text;
  }
  if (value.is_array()) {
    for (const Json& item : value)
      text += (text.empty() ? "" : " ") +
              (item.is_object() ? "(" + Words(item) + ")" : Words(item));
    return text.empty() ? "none" : text;
  }
  return value.dump();
}

// The heading line of a unit.
std::string Heading(const UnitResult& unit) {
  std::string line = unit.name + " (" + unit.host + ":" + std::to_string(unit.port) +
                     "): " + OutcomeName(unit.outcome);
  if (unit.failure) line += " at " + unit.failure->step + ": " + unit.failure->reason;
  // The pending stop is shown only when there is no failure, while the stop time is shown either
  // way.
  if (unit.needs_stop && !unit.failure) line += ", running: to be stopped to write";
  if (unit.stopped_seconds) line += ", stopped for " + Seconds(*unit.stopped_seconds);
  return line + "\n";
}

}  // namespace

std::string UnitTable(const UnitResult& unit) {
  std::string text = Heading(unit);
  for (const Change& change : unit.changes) text += "  " + ChangeText(change) + "\n";
  if (unit.report) {
    const Json report = ReportJson(*unit.report);
    for (const auto& [part, value] : report.items())
      text += "  " + part + ": " + Words(value) + "\n";
  }
  return text;
}

std::string SummaryLine(const RunResult& run) {
  const Summary summary = Summarize(run);
  std::string line = std::string(CommandWord(run.command)) + ": " +
                     std::to_string(summary.units) + (summary.units == 1 ? " unit" : " units");
  std::string counts;
  for (Outcome outcome : kOutcomes) {
    // Outcomes no unit had are left out, and the rest follow kOutcomes order with underscores
    // turned to spaces, as in "2 would change". With no units, the line ends after the unit count.
    if (!summary.Count(outcome)) continue;
    std::string name = OutcomeName(outcome);
    for (char& c : name)
      if (c == '_') c = ' ';
    counts += (counts.empty() ? ": " : ", ") + std::to_string(summary.Count(outcome)) + " " + name;
  }
  return line + counts + "\n";
}

std::string RunTable(const RunResult& run) {
  std::string text;
  for (const UnitResult& unit : run.units) text += UnitTable(unit);
  return text + SummaryLine(run);
}

}  // namespace pexu::fleet
