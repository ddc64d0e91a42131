/*
 * Reads the exporter's YAML config into an immutable Config. LoadUnmasked gets the text through
 * ReadPrivateFile and parses it with yaml-cpp. ReadConfig then walks the top level, each module
 * and allowed_targets, and throws ConfigError at the first fault, prefixed "line N: path: ".
 * LoadUnmasked turns that, or a yaml-cpp exception, into one error line, and LoadConfig masks
 * anything in it that has the form of a key text. Module readers fill in the default key and
 * queries, and a last check refuses keyed modules when no target ranges are named.
 */
#include "exporter/config/config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "exporter/log/key_mask.h"
#include "exporter/config/private_file.h"
#include "link/device_key.h"

namespace pexu::exporter {

// Modules without a queries key ask these three, in this order.
const CommandCode kDefaultQueries[3] = {kGetInfo, kGetStatus, kGetTimer};

namespace {

// A fault in the config: where it is and what is wrong.
struct ConfigError {
  std::string text;
};

// "line N: PATH: " for a node of the file (yaml-cpp counts lines from 0).
std::string Place(const YAML::Node& node, const std::string& path) {
  std::string place;
  if (node.Mark().line >= 0) place = "line " + std::to_string(node.Mark().line + 1) + ": ";
  return place + path + ": ";
}

[[noreturn]] void Fail(const YAML::Node& node, const std::string& path, const std::string& what) {
  // Thrown rather than returned, so every reader stops at the first fault. LoadUnmasked catches
  // it.
  throw ConfigError{Place(node, path) + what};
}

// The folder of a file's path, with its final slash; "" for a bare name.
std::string FolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  // Keeps the slash so a relative key_file name can be appended directly: "/etc/pexu/exporter.yml"
  // gives "/etc/pexu/".
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string ScalarOf(const YAML::Node& node, const std::string& path, const char* expected) {
  // A mapping, sequence or null where a scalar belongs fails with what was expected; "key: [1]"
  // gives "expected a key text".
  if (!node.IsScalar()) Fail(node, path, std::string("expected ") + expected);
  return node.Scalar();
}

// The keys of a mapping must all be in `known`.
void CheckKeys(const YAML::Node& map, const std::string& path,
               std::initializer_list<const char*> known) {
  if (!map.IsMap()) Fail(map, path, "expected a mapping");
  for (const auto& entry : map) {
    // A non-scalar key is compared as an empty text, so it is reported as unknown.
    const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string();
    bool ok = false;
    for (const char* k : known) ok = ok || key == k;
    if (!ok) Fail(entry.first, path, "unknown key \"" + key + "\"");
  }
}

bool ParseBool(const YAML::Node& node, const std::string& path) {
  const std::string text = ScalarOf(node, path, "true or false");
  bool value = false;
  // ScalarOf runs first, so a non-scalar gets the generic message. yaml-cpp's decoder then decides
  // which words are booleans, and "maybe" is refused.
  if (!YAML::convert<bool>::decode(node, value))
    Fail(node, path, "expected true or false, not \"" + text + "\"");
  return value;
}

// The key text with one final line end removed, checked for the key form;
// the message never holds the text.
DeviceKey KeyOfText(std::string text, const YAML::Node& node, const std::string& path) {
  // Drops one "\n" and then one "\r": "KEY\r\n" passes, but "KEY\n\n" or a trailing space fails
  // the form check.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (!HasKeyForm(text))
    Fail(node, path, "invalid key format (four groups of four characters joined by dashes)");
  return DeviceKeyFromText(text);
}

std::vector<const CommandInfo*> ReadQueries(const YAML::Node& node, const std::string& path) {
  if (!node.IsSequence()) Fail(node, path, "expected a list of query words");
  std::vector<const CommandInfo*> queries;
  for (size_t i = 0; i < node.size(); ++i) {
    const std::string item = path + "[" + std::to_string(i) + "]";
    const std::string word = ScalarOf(node[i], item, "a query word");
    const CommandInfo* query = FindQuery(word);
    if (!query) Fail(node[i], item, "unknown query word \"" + word + "\"");
    // Repeats are found by pointer. FindQuery returns the entry inside kCommands, so the same word
    // always gives the same pointer.
    for (const CommandInfo* seen : queries)
      if (seen == query) Fail(node[i], item, "query word \"" + word + "\" repeated");
    queries.push_back(query);
  }
  return queries;
}

std::chrono::milliseconds ReadTimeout(const YAML::Node& node, const std::string& path) {
  const std::string text = ScalarOf(node, path, "a duration");
  std::chrono::milliseconds timeout;
  // Bad syntax and a value outside 100ms to 10m get the same message. "5" has no unit and is
  // refused by ParseDuration.
  if (!ParseDuration(text, &timeout) || timeout < kMinTimeout || timeout > kMaxTimeout)
    Fail(node, path, "bad timeout \"" + text + "\" (a duration from 100ms to 10m, e.g. 5s)");
  return timeout;
}

std::vector<uint16_t> ReadPorts(const YAML::Node& node, const std::string& path) {
  if (!node.IsSequence() || node.size() == 0) Fail(node, path, "expected a list of ports");
  std::vector<uint16_t> ports;
  for (size_t i = 0; i < node.size(); ++i) {
    const std::string item = path + "[" + std::to_string(i) + "]";
    const std::string text = ScalarOf(node[i], item, "a port");
    // The tests short-circuit left to right, so atoi only ever sees one to five digits. "-1" fails
    // on the sign, "0" on the lower bound and "65536" on the upper.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos || std::atoi(text.c_str()) < 1 ||
        std::atoi(text.c_str()) > 65535)
      Fail(node[i], item, "bad port \"" + text + "\" (a number from 1 to 65535)");
    const uint16_t port = uint16_t(std::atoi(text.c_str()));
    // A repeated port is refused, so the list holds each port once.
    if (std::find(ports.begin(), ports.end(), port) != ports.end())
      Fail(node[i], item, "port " + text + " repeated");
    ports.push_back(port);
  }
  return ports;
}

int ReadMaxSessions(const YAML::Node& node, const std::string& path) {
  const std::string text = ScalarOf(node, path, "a number");
  // atoi runs before the checks, but its value counts only once the text is one to four digits.
  // "two" and "-2" fail the digit test.
  const int most = std::atoi(text.c_str());
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
      most < 1 || most > kMaxSessionsLimit)
    Fail(node, path,
         "bad max_sessions \"" + text + "\" (a number from 1 to " +
             std::to_string(kMaxSessionsLimit) + ")");
  return most;
}

// Reads one module; `holds_key` is set when it has its key inline.
Module ReadModule(const YAML::Node& node, const std::string& path, const std::string& folder,
                  bool* holds_key) {
  CheckKeys(node, path, {"key_file", "key", "plain", "queries", "timeout", "ports", "max_sessions"});
  Module module;
  // plain counts as a key source only when true, so "plain: false" next to a key is accepted.
  const bool plain = node["plain"] && ParseBool(node["plain"], path + ".plain");
  const int key_sources = int(bool(node["key_file"])) + int(bool(node["key"])) + int(plain);
  if (key_sources > 1) Fail(node, path, "give only one of key_file, key and plain: true");
  module.plain = plain;
  if (node["key"]) {
    module.key =
        KeyOfText(ScalarOf(node["key"], path + ".key", "a key text"), node["key"], path + ".key");
    *holds_key = true;
  } else if (node["key_file"]) {
    std::string file = ScalarOf(node["key_file"], path + ".key_file", "a file name");
    // A relative name is taken from the config file's folder, not the working directory. An
    // absolute one is used as is.
    if (!file.empty() && file.front() != '/') file = folder + file;
    std::string text, error;
    // The error from ReadPrivateFile becomes this module's fault at its key_file line. The tests
    // show a key file that others may read is refused here.
    if (!ReadPrivateFile(file, "key file", true, &text, &error))
      Fail(node["key_file"], path + ".key_file", error);
    module.key = KeyOfText(text, node["key_file"], path + ".key_file");
  } else if (!plain) {
    // With no key, no key_file and not plain, the module uses the build's default key.
    // ModulesWithDefaultKey later names such modules.
    module.key = DeviceKeyFromText(DefaultKeyText());
  }
  if (node["queries"]) {
    module.queries = ReadQueries(node["queries"], path + ".queries");
  } else {
    // An explicit "queries: []" stays empty. Only a missing key falls back to the defaults.
    for (CommandCode code : kDefaultQueries) module.queries.push_back(FindCommand(code));
  }
  // Absent settings keep the Module defaults: 5000 ms, no ports (the device port only) and one
  // session.
  if (node["timeout"]) module.timeout = ReadTimeout(node["timeout"], path + ".timeout");
  if (node["ports"]) module.ports = ReadPorts(node["ports"], path + ".ports");
  if (node["max_sessions"])
    module.max_sessions = ReadMaxSessions(node["max_sessions"], path + ".max_sessions");
  return module;
}

void ReadAllowedTargets(const YAML::Node& node, Config* config) {
  if (!node.IsSequence()) Fail(node, "allowed_targets", "expected a list of address ranges");
  // Giving the key at all turns allow_all off. An empty list then allows no target.
  config->allow_all_targets = false;
  for (size_t i = 0; i < node.size(); ++i) {
    const std::string path = "allowed_targets[" + std::to_string(i) + "]";
    Cidr cidr;
    std::string why;
    if (!ParseCidr(ScalarOf(node[i], path, "an address range a.b.c.d/n"), &cidr, &why))
      Fail(node[i], path, why);
    config->allowed_targets.push_back(cidr);
  }
}

// A module that holds a key must not reach whatever host a client names:
// it would hand the key's work to any host that pretends to be a device.
void CheckKeyedModulesHaveTargets(const YAML::Node& root, const Config& config) {
  // Without allowed_targets, the first non-plain module in name order fails the load.
  if (!config.allow_all_targets) return;
  for (const auto& [name, module] : config.modules)
    if (!module.plain)
      Fail(root, "top level",
           "no allowed_targets, which module \"" + name +
               "\" needs as it holds a key: name the devices' address ranges, e.g. "
               "allowed_targets: [" +
               kLoopbackTargets + "]");
}

// Builds the config from the parsed file; throws ConfigError. `holds_key`
// is set when the file has a key inline.
std::shared_ptr<Config> ReadConfig(const YAML::Node& root, const std::string& path,
                                   bool* holds_key) {
  // An empty file parses to a null node. It is refused here, before CheckKeys would call it "not a
  // mapping".
  if (!root.IsDefined() || root.IsNull()) throw ConfigError{"the file is empty"};
  CheckKeys(root, "top level", {"modules", "allowed_targets"});
  auto config = std::make_shared<Config>();
  config->source = path;
  const YAML::Node modules = root["modules"];
  if (!modules) Fail(root, "top level", "no modules");
  if (!modules.IsMap() || modules.size() == 0)
    Fail(modules, "modules", "expected a mapping of modules");
  for (const auto& entry : modules) {
    const std::string name = ScalarOf(entry.first, "modules", "a module name");
    // Every module resolves relative key files against the config file's folder. holds_key stays
    // set once any module has its key inline.
    config->modules[name] = ReadModule(entry.second, "modules." + name, FolderOf(path), holds_key);
  }
  // Read after the modules, so a module fault is reported first even when allowed_targets comes
  // earlier in the file.
  if (root["allowed_targets"]) ReadAllowedTargets(root["allowed_targets"], config.get());
  // Runs last, as it needs both the modules and allow_all_targets.
  CheckKeyedModulesHaveTargets(root, *config);
  return config;
}

}  // namespace

const CommandInfo* FindQuery(const std::string& word) {
  // Only commands of kind kQuery match, so the words of other commands count as unknown.
  for (const CommandInfo& command : kCommands)
    if (command.kind == CommandKind::kQuery && word == command.word) return &command;
  return nullptr;
}

bool ParseDuration(const std::string& text, std::chrono::milliseconds* duration) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // Requires a leading digit, because strtod would take a sign, a leading dot or "inf". So "-5s",
  // ".5s" and "inf s" are refused.
  if (text.empty() || !(isdigit(static_cast<unsigned char>(text[0])))) return false;
  const double number = std::strtod(begin, &end);
  // The unit is whatever strtod left, and it must match whole: "5 s" leaves " s" and fails.
  const std::string unit = end;
  double scale = 0;
  if (unit == "ms")
    scale = 1;
  else if (unit == "s")
    scale = 1000;
  else if (unit == "m")
    scale = 60000;
  // "1e400s" overflows to infinity and fails. The 1e12 ms cap keeps llround within range. For
  // "1.5s": 1.5 × 1000 = 1500 ms.
  if (scale == 0 || !std::isfinite(number) || number * scale > 1e12) return false;
  *duration = std::chrono::milliseconds(static_cast<long long>(std::llround(number * scale)));
  return true;
}

bool PortAllowed(const Module& module, uint16_t port) {
  // Naming ports replaces the device port rather than adding to it.
  if (module.ports.empty()) return port == kDevicePort;
  return std::find(module.ports.begin(), module.ports.end(), port) != module.ports.end();
}

ConfigSnapshot BuiltInConfig() {
  auto config = std::make_shared<Config>();
  Module module;
  module.key = DeviceKeyFromText(DefaultKeyText());
  for (CommandCode code : kDefaultQueries) module.queries.push_back(FindCommand(code));
  config->modules["default"] = module;
  Cidr loopback;
  std::string why;
  // kLoopbackTargets parses as network 0x7f000000 with mask 0xff000000.
  ParseCidr(kLoopbackTargets, &loopback, &why);
  config->allow_all_targets = false;
  config->allowed_targets = {loopback};
  return config;
}

namespace {

// Loads the file; null with the error, its key texts not yet masked.
ConfigSnapshot LoadUnmasked(const std::string& path, std::string* error) {
  std::string text;
  mode_t mode = 0;
  // mode receives the file's mode bits, used below only when the config holds a key inline.
  if (!ReadPrivateFile(path, "config file", false, &text, &mode, error)) return nullptr;
  try {
    bool holds_key = false;
    ConfigSnapshot config = ReadConfig(YAML::Load(text), path, &holds_key);
    // Only a config holding a key inline goes through SecretModeFault. Its fault then gets ", and
    // it holds a key" appended.
    const std::string fault = holds_key ? SecretModeFault(path, "config file", mode) : "";
    if (fault.empty()) return config;
    *error = fault + ", and it holds a key";
  } catch (const ConfigError& e) {
    *error = path + ": " + e.text;
  } catch (const YAML::Exception& e) {
    *error = path + ": line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
  }
  return nullptr;
}

}  // namespace

ConfigSnapshot LoadConfig(const std::string& path, std::string* error) {
  ConfigSnapshot config = LoadUnmasked(path, error);
  // Masking runs on the finished message, so key-shaped text from any source is hidden: a file
  // name, a module name or a bad value.
  if (!config) *error = MaskKeyForms(*error);
  return config;
}

std::vector<std::string> ModulesWithDefaultKey(const Config& config) {
  // Compared by cipher words, not text, so a key file or inline key equal to the default is named
  // too. Plain modules are skipped, as they use no key.
  const DeviceKey built_in = DeviceKeyFromText(DefaultKeyText());
  std::vector<std::string> names;
  for (const auto& [name, module] : config.modules)
    if (!module.plain &&
        std::equal(std::begin(module.key.k), std::end(module.key.k), std::begin(built_in.k)))
      names.push_back(name);
  return names;
}

}  // namespace pexu::exporter
