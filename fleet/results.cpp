/*
 * Turns commands and outcomes into their words and counts a run's units by outcome, indexing the
 * counts by position in kOutcomes.
 */
#include "fleet/results.h"

namespace pexu::fleet {
namespace {

// The index of an outcome in kOutcomes.
size_t IndexOf(Outcome outcome) {
  // kOutcomes is not in enum order (kChanged comes before kWouldChange), so the index is found by
  // search, not by casting. An outcome not listed falls back to index 0.
  for (size_t i = 0; i < std::size(kOutcomes); ++i)
    if (kOutcomes[i] == outcome) return i;
  return 0;
}

}  // namespace

const char* CommandWord(Command command) {
  switch (command) {
    case Command::kPlan: return "plan";
    case Command::kApply: return "apply";
    case Command::kShow: return "show";
    case Command::kInfo: return "info";
    case Command::kRun: break;
  }
  // Reached for kRun and for any value outside the enum, so every command gets a word.
  return "run";
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kUnchanged: return "unchanged";
    case Outcome::kWouldChange: return "would_change";
    case Outcome::kChanged: return "changed";
    case Outcome::kFailed: return "failed";
    case Outcome::kNotAttempted: return "not_attempted";
    case Outcome::kRead: return "read";
    case Outcome::kDone: break;
  }
  return "done";
}

UnitResult ResultOf(const InventoryUnit& unit) {
  UnitResult result;
  result.name = unit.name;
  result.host = unit.host;
  result.port = unit.port;
  result.key_file = unit.key_file;
  result.plain = unit.plain;
  return result;
}

size_t Summary::Count(Outcome outcome) const { return by_outcome[IndexOf(outcome)]; }

Summary Summarize(const RunResult& run) {
  Summary summary;
  summary.units = run.units.size();
  for (const UnitResult& unit : run.units) ++summary.by_outcome[IndexOf(unit.outcome)];
  return summary;
}

}  // namespace pexu::fleet
