#ifndef PEXU_FLEET_TEXTFILE_H_
#define PEXU_FLEET_TEXTFILE_H_

// Drift for monitoring: what a plan found, as a file of Prometheus' text
// format for node_exporter's textfile collector, put in place at once.

#include <string>

#include "fleet/results.h"

namespace pexu::fleet {

/// The families of a plan's textfile: per unit (labels unit and host)
/// whether the plan checked it, and for a checked unit whether it differs
/// from its desired configuration and by how many changes; when the plan
/// began and how long it took.
std::string DriftTextfile(const RunResult& run);

/// Writes `text` to `path` at once: into a new hidden file in the same
/// folder (mode 0644, which the collector's user may read), synced, then
/// renamed over `path`, so that a reader sees the old file or the new one,
/// whole. False with a reason naming the path; no temporary file is left.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error);

}  // namespace pexu::fleet

#endif  // PEXU_FLEET_TEXTFILE_H_
