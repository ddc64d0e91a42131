#ifndef PEXU_FLEET_SHOW_INVENTORY_H_
#define PEXU_FLEET_SHOW_INVENTORY_H_

// The inventory that `show` writes: a backup of every unit it read, which
// apply takes as it is and which restores each unit to what it held.

#include <string>

#include "fleet/results.h"

namespace pexu::fleet {

/// An inventory of the units of `run` that were read: each with its host,
/// port, key_file (or plain: true), state replaced and its whole
/// configuration as read; a unit that was not read stands as a comment
/// that says why.
std::string ShowInventory(const RunResult& run);

}  // namespace pexu::fleet

#endif  // PEXU_FLEET_SHOW_INVENTORY_H_
