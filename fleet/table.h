#ifndef PEXU_FLEET_TABLE_H_
#define PEXU_FLEET_TABLE_H_

// The report of a run for people: per unit a line with its name, address
// and outcome, then its changes ("section.field: before -> after"), its
// failure and, for info, what the queries reported; a summary line last.

#include <string>

#include "fleet/results.h"

namespace pexu::fleet {

/// The lines of one unit, each ending in a line end.
std::string UnitTable(const UnitResult& unit);

/// "plan: 4 units: 1 unchanged, 2 would change, 1 failed\n".
std::string SummaryLine(const RunResult& run);

/// The whole report: every unit, then the summary.
std::string RunTable(const RunResult& run);

}  // namespace pexu::fleet

#endif  // PEXU_FLEET_TABLE_H_
