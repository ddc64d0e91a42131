#ifndef PEXU_EXPORTER_CONFIG_CONFIG_H_
#define PEXU_EXPORTER_CONFIG_CONFIG_H_

// The exporter's configuration: its modules (how to talk to a device and
// what to ask it) and the targets it may reach; loaded from YAML, checked
// whole, and shared between threads as an immutable snapshot.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/protocol.h"
#include "exporter/config/address_ranges.h"
#include "link/xtea.h"

namespace pexu::exporter {

/// How one kind of device is probed. The key is kept only as the cipher
/// key, never as its text.
struct Module {
  bool plain = false;                       // no key exchange, messages in clear
  DeviceKey key{};                          // unless plain
  std::vector<const CommandInfo*> queries;  // after get_version, in order
  std::chrono::milliseconds timeout{5000};  // the longest a probe takes
  std::vector<uint16_t> ports;              // a target's ports; empty: kDevicePort only
  int max_sessions = 1;                     // connections to one device at a time
};

/// Whether a probe of `module` may connect to `port`: one of the module's
/// ports, or the device port when it names none.
bool PortAllowed(const Module& module, uint16_t port);

/// The default queries and probe time limit of a module.
extern const CommandCode kDefaultQueries[3];
constexpr std::chrono::milliseconds kDefaultTimeout{5000};
/// The range a module's timeout may take.
constexpr std::chrono::milliseconds kMinTimeout{100};
constexpr std::chrono::milliseconds kMaxTimeout{600000};

/// The range a module's max_sessions may take.
constexpr int kMaxSessionsLimit = 1000;

/// The targets of the config without a file: this host's loopback range.
constexpr char kLoopbackTargets[] = "127.0.0.0/8";

struct Config {
  std::map<std::string, Module> modules;
  bool allow_all_targets = true;  // no allowed_targets given (plain modules only)
  std::vector<Cidr> allowed_targets;
  std::string source;  // the file, or "" for the built-in config
};

using ConfigSnapshot = std::shared_ptr<const Config>;

/// The config without a file: module "default" with the built-in key and
/// the default queries, targets on loopback (kLoopbackTargets) only.
ConfigSnapshot BuiltInConfig();

/// Loads and checks the config file. Null with one error line naming the
/// file (and the line and key when the error has one) on any fault: YAML
/// syntax, unknown keys or query words, conflicting key settings, a bad
/// timeout, port or address range, a module with a key but no
/// allowed_targets, a config or key file that others may change (see
/// ReadPrivateFile), a key file or a config holding a key that others may
/// read. Whatever has the form of a key text is masked in the error.
ConfigSnapshot LoadConfig(const std::string& path, std::string* error);

/// The modules, by name, whose key is the build's default key.
std::vector<std::string> ModulesWithDefaultKey(const Config& config);

/// Reads a duration such as "5s", "500ms", "1.5s" or "1m". False when the
/// text is not one.
bool ParseDuration(const std::string& text, std::chrono::milliseconds* duration);

/// The query command of a command word; null unless it is one of the seven
/// queries.
const CommandInfo* FindQuery(const std::string& word);

/// The config the exporter uses now, swapped whole on reload.
class ConfigHolder {
 public:
  explicit ConfigHolder(ConfigSnapshot config) : config_(std::move(config)) {}
  ConfigSnapshot Get() const { return std::atomic_load(&config_); }
  void Set(ConfigSnapshot config) { std::atomic_store(&config_, std::move(config)); }

 private:
  ConfigSnapshot config_;
};

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_CONFIG_CONFIG_H_
