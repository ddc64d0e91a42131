#ifndef PEXU_FLEET_INVENTORY_H_
#define PEXU_FLEET_INVENTORY_H_

// The inventory: which units there are, how to reach them and what
// configuration each should have; read, checked and merged before any unit
// is contacted. Every fault is found at once.
//
//   defaults: {key_file: F, port: 2000, plain: false, state: merged, config: {...}}
//   groups:   {NAME: {key_file, port, plain, state, config}...}
//   units:    {NAME: {host: H, groups: [NAME...], key_file, port, plain, state, config}...}

#include <cstdint>
#include <string>
#include <vector>

#include "fleet/config_model.h"
#include "link/xtea.h"

namespace pexu::fleet {

/// How a unit's desired configuration is applied.
enum class State {
  kMerged,    // the fields given are set; the rest stays as the unit has it
  kReplaced,  // each section given becomes exactly what is given
};

/// "merged" or "replaced".
const char* StateName(State state);

/// One unit of the inventory, its layers merged.
struct InventoryUnit {
  std::string name;
  std::string host;
  uint16_t port = kDevicePort;
  bool plain = false;      // no key exchange
  std::string key_file;    // the key file read, as an absolute path; empty when plain
  DeviceKey key{};         // the key file's key; never to be shown
  State state = State::kMerged;
  std::vector<std::string> groups;
  Config config;           // the desired configuration, merged
  int line = 0;            // where the inventory names the unit
};

/// A checked inventory.
struct Inventory {
  std::string source;  // the path it was read from, "-" for standard input
  std::vector<InventoryUnit> units;  // in the inventory's order
};

/// How errors name standard input.
constexpr char kStandardInputName[] = "<stdin>";

/// Reads and checks the inventory at `path` ("-": standard input). False
/// with every fault in `errors`, each "FILE:LINE: what is wrong".
/// Relative key files are found from the inventory's folder (from the
/// current folder for standard input).
bool LoadInventory(const std::string& path, Inventory* inventory,
                   std::vector<std::string>* errors);

/// Checks the inventory `text`; `name` names it in errors and `folder`
/// ("" or ending in "/") is where relative key files are found.
bool ParseInventory(const std::string& text, const std::string& name, const std::string& folder,
                    Inventory* inventory, std::vector<std::string>* errors);

}  // namespace pexu::fleet

#endif  // PEXU_FLEET_INVENTORY_H_
