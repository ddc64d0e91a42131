/*
 * Writes a run's units back out as an inventory YAML. Each unit that was read becomes an entry
 * with its address, key file or plain flag, state replaced and its configuration as read. Each
 * unit not read becomes a comment giving its failure or outcome.
 */
#include "fleet/show_inventory.h"

#include <yaml-cpp/yaml.h>

#include "fleet/config_yaml.h"
#include "fleet/inventory.h"

namespace pexu::fleet {
namespace {

// A comment's text on one line.
std::string OneLine(std::string text) {
  // A YAML comment ends at a line end, so a newline in an inventory name or failure reason would
  // otherwise leave the rest outside the comment.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// One unit that was read.
void EmitUnit(YAML::Emitter& out, const UnitResult& unit) {
  out << YAML::Key << unit.name << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "host" << YAML::Value << unit.host;
  out << YAML::Key << "port" << YAML::Value << unit.port;
  if (unit.plain)
    out << YAML::Key << "plain" << YAML::Value << true;
  else
    out << YAML::Key << "key_file" << YAML::Value << unit.key_file;
  out << YAML::Key << "state" << YAML::Value << StateName(State::kReplaced);
  out << YAML::Key << "config" << YAML::Value;
  // Callers must check unit.before first, as ShowInventory does.
  EmitConfig(out, *unit.before);
  out << YAML::EndMap;
}

}  // namespace

std::string ShowInventory(const RunResult& run) {
  YAML::Emitter out;
  out << YAML::Comment("the units of " + OneLine(run.inventory) +
                       " as pexu-fleet show read them; pexu-fleet apply restores them");
  out << YAML::BeginMap << YAML::Key << "units" << YAML::Value << YAML::BeginMap;
  for (const UnitResult& unit : run.units) {
    if (unit.before) {
      EmitUnit(out, unit);
      continue;
    }
    std::string why = OutcomeName(unit.outcome);
    if (unit.failure) why = unit.failure->step + ": " + unit.failure->reason;
    out << YAML::Comment(OneLine(unit.name + " (" + unit.host + ":" + std::to_string(unit.port) +
                                 ") not read: " + why));
  }
  out << YAML::EndMap << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

}  // namespace pexu::fleet
