#ifndef PEXU_FLEET_MERGE_H_
#define PEXU_FLEET_MERGE_H_

// A unit's desired configuration from its layers: the defaults, its groups
// in the order it names them, then its own; each over the ones before it,
// field by field.

#include <vector>

#include "fleet/config_model.h"

namespace pexu::fleet {

/// Lays `over` on `into`, field by field: a field `over` gives replaces
/// the one `into` has; a channel or output is matched by its number, and
/// one `into` lacks is added after its entries. Sections and fields that
/// `over` does not name stay as they are.
void MergeConfig(const Config& over, Config* into);

/// The layers merged, the lowest first.
Config MergeLayers(const std::vector<const Config*>& layers);

}  // namespace pexu::fleet

#endif  // PEXU_FLEET_MERGE_H_
