#ifndef PEXU_FLEET_JSON_DOCUMENT_H_
#define PEXU_FLEET_JSON_DOCUMENT_H_

// The JSON document of a run (--json): its frame, one object per unit
// (on a line of its own) and the summary. The configuration in it has the
// form the inventory takes.

#include <nlohmann/json.hpp>

#include <string>

#include "fleet/config_model.h"
#include "fleet/plan.h"
#include "fleet/results.h"

namespace pexu::fleet {

/// The version of the document's form, its "format".
constexpr int kJsonFormat = 1;

/// A configuration: the sections it names, list entries in their order,
/// the detection mode by name (by number when it has none).
nlohmann::ordered_json ConfigJson(const Config& config);

/// One change: section, the entry's number, field, before and after.
nlohmann::ordered_json ChangeJson(const Change& change);

/// What the queries of info reported, in the protocol's field names.
nlohmann::ordered_json ReportJson(const UnitReport& report);

/// One unit's object.
nlohmann::ordered_json UnitJson(const UnitResult& unit);

/// The whole document, ending with a line end.
std::string RunJson(const RunResult& run);

}  // namespace pexu::fleet

#endif  // PEXU_FLEET_JSON_DOCUMENT_H_
