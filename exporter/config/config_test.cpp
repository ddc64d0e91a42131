// Loading the config: what a good file gives, each fault's one error line,
// the refusal of files that others may change or, holding a key, read, and
// no key text in any error.

#include "exporter/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "link/device_key.h"

namespace pexu::exporter {
namespace {

// Key-shaped test data. The tests check that it never shows up in an error.
constexpr char kKey[] = "abcd-EFGH-ijkl-MNOP";

// A folder of its own for each test, removed with its files.
class ConfigFiles : public testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of a non-const
  // string.
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pexu-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // Only files made through Write are removed, so rmdir fails if anything else was left in the
    // folder.
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(folder_.c_str());
  }

  // Writes a file into the folder with the given mode; returns its path.
  std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    const std::string path = folder_ + "/" + name;
    // The temporary ofstream is flushed and closed at the end of this statement, before chmod and
    // any load.
    std::ofstream(path, std::ios::binary) << text;
    // The mode is set after writing, so the mode under test is exact whatever the umask.
    chmod(path.c_str(), mode);
    files_.push_back(path);
    return path;
  }

  ConfigSnapshot Load(const std::string& yaml, mode_t mode = 0600) {
    error_.clear();
    // Every load writes the same exporter.yml, replacing the previous config. files_ may list it
    // more than once; a later unlink of it just fails.
    return LoadConfig(Write("exporter.yml", yaml, mode), &error_);
  }

  std::string folder_;
  std::vector<std::string> files_;
  std::string error_;
};

std::vector<CommandCode> Codes(const Module& module) {
  std::vector<CommandCode> codes;
  for (const CommandInfo* query : module.queries) codes.push_back(query->code);
  return codes;
}

// Keys are equal when all four cipher words match.
bool SameKey(const DeviceKey& a, const DeviceKey& b) {
  for (int j = 0; j < 4; ++j)
    if (a.k[j] != b.k[j]) return false;
  return true;
}

TEST_F(ConfigFiles, ModulesAsWritten) {
  Write("device.key", std::string(kKey) + "\n");
  // default reads its key file relative to the config's folder. lab is plain with four queries in
  // its own order. inline holds the key in the file and asks nothing. builtin falls back to the
  // built-in key.
  const ConfigSnapshot config = Load(
      "modules:\n"
      "  default:\n"
      "    key_file: device.key\n"
      "  lab:\n"
      "    plain: true\n"
      "    queries: [get_config_sensor, get_config_channels, get_config_outputs, get_version]\n"
      "    timeout: 1.5s\n"
      "  inline:\n"
      "    key: \"abcd-EFGH-ijkl-MNOP\"\n"
      "    queries: []\n"
      "    timeout: 250ms\n"
      "  builtin:\n"
      "    plain: false\n"
      "    timeout: 2m\n"
      "allowed_targets: [127.0.0.0/8, 192.168.100.7]\n");
  ASSERT_TRUE(config) << error_;
  ASSERT_EQ(config->modules.size(), 4u);
  const Module& standard = config->modules.at("default");
  EXPECT_FALSE(standard.plain);
  EXPECT_TRUE(SameKey(standard.key, DeviceKeyFromText(kKey)));
  // No queries given, so the three defaults, in their order.
  EXPECT_EQ(Codes(standard), (std::vector<CommandCode>{kGetInfo, kGetStatus, kGetTimer}));
  EXPECT_EQ(standard.timeout, std::chrono::milliseconds(5000));
  const Module& lab = config->modules.at("lab");
  EXPECT_TRUE(lab.plain);
  EXPECT_EQ(Codes(lab), (std::vector<CommandCode>{kGetConfigSensor, kGetConfigChannels,
                                                  kGetConfigOutputs, kGetVersion}));
  EXPECT_EQ(lab.timeout, std::chrono::milliseconds(1500));
  EXPECT_TRUE(SameKey(config->modules.at("inline").key, DeviceKeyFromText(kKey)));
  // "queries: []" stays empty instead of taking the defaults.
  EXPECT_TRUE(Codes(config->modules.at("inline")).empty());
  EXPECT_EQ(config->modules.at("inline").timeout, std::chrono::milliseconds(250));
  EXPECT_TRUE(SameKey(config->modules.at("builtin").key, DeviceKeyFromText(DefaultKeyText())));
  // 2m is 2 × 60000 ms.
  EXPECT_EQ(config->modules.at("builtin").timeout, std::chrono::milliseconds(120000));
  EXPECT_FALSE(config->allow_all_targets);
  ASSERT_EQ(config->allowed_targets.size(), 2u);
  EXPECT_EQ(config->allowed_targets[0].network, 0x7f000000u);
  EXPECT_EQ(config->allowed_targets[0].mask, 0xff000000u);
  EXPECT_EQ(config->allowed_targets[1].network, 0xc0a86407u);
  EXPECT_EQ(config->allowed_targets[1].mask, 0xffffffffu);
}

TEST_F(ConfigFiles, BuiltInConfigIsTheDefaultModuleForLoopbackTargets) {
  const ConfigSnapshot config = BuiltInConfig();
  ASSERT_EQ(config->modules.size(), 1u);
  const Module& module = config->modules.at("default");
  EXPECT_FALSE(module.plain);
  EXPECT_TRUE(SameKey(module.key, DeviceKeyFromText(DefaultKeyText())));
  EXPECT_EQ(Codes(module), (std::vector<CommandCode>{kGetInfo, kGetStatus, kGetTimer}));
  EXPECT_EQ(module.timeout, std::chrono::milliseconds(5000));
  EXPECT_FALSE(config->allow_all_targets);
  ASSERT_EQ(config->allowed_targets.size(), 1u);
  EXPECT_EQ(config->allowed_targets[0].network, 0x7f000000u);
  EXPECT_EQ(config->allowed_targets[0].mask, 0xff000000u);
  EXPECT_EQ(ModulesWithDefaultKey(*config), std::vector<std::string>{"default"});
}

TEST_F(ConfigFiles, KeyFileLineEndsAndPaths) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {std::string(kKey), true},          {std::string(kKey) + "\n", true},
      {std::string(kKey) + "\r\n", true}, {std::string(kKey) + "\n\n", false},
      {std::string(kKey) + " ", false},   {"", false},
  };
  for (const auto& c : cases) {
    const std::string key_file = Write("device.key", c.text);
    // Once by the name relative to the config's folder, once by full path.
    for (const std::string& name : {std::string("device.key"), key_file}) {
      const ConfigSnapshot config =
          Load("modules: {a: {key_file: " + name + "}}\nallowed_targets: [127.0.0.0/8]\n");
      // A file with no key form fails at the key_file line, as the expectation below checks.
      EXPECT_EQ(bool(config), c.ok) << c.text << error_;
      if (config) {
        EXPECT_TRUE(SameKey(config->modules.at("a").key, DeviceKeyFromText(kKey)));
      } else {
        EXPECT_NE(error_.find("modules.a.key_file: invalid key format"), std::string::npos)
            << error_;
      }
      // An accepted key must not appear in the error either, and a refused one must be masked.
      EXPECT_EQ(error_.find(kKey), std::string::npos) << "the key in the error: " << error_;
    }
  }
}

// A key file must be neither writable by its group or others nor readable by others. A config must
// never be writable by them, and must not be readable by others when it holds a key inline.
TEST_F(ConfigFiles, FilesOthersMayChangeOrReadAKeyFromAreRefused) {
  const std::string targets = "allowed_targets: [127.0.0.0/8]\n";
  const struct {
    mode_t mode;
    std::string fault;  // after "FILE" when refused; "" when it loads
    bool other_read;    // refused only when the file holds a key
  } cases[] = {
      {0600, "", false},
      {0400, "", false},
      {0640, "", false},
      {0440, "", false},
      {0644, " is readable by others (mode 0644; chmod 0600 or 0640)", true},
      {0604, " is readable by others (mode 0604; chmod 0600 or 0640)", true},
      {0660, " is writable by its group (mode 0660; chmod go-w)", false},
      {0620, " is writable by its group (mode 0620; chmod go-w)", false},
      {0602, " is writable by others (mode 0602; chmod go-w)", false},
      {0666, " is writable by its group and by others (mode 0666; chmod go-w)", false},
  };
  for (const auto& c : cases) {
    char mode[8];
    // %04o prints the mode as the messages do, e.g. 0644, for the failure text.
    snprintf(mode, sizeof mode, "%04o", unsigned(c.mode));
    const bool ok = c.fault.empty();
    const std::string key_file = Write("device.key", kKey, c.mode);
    // A key file's fault is placed at the config's key_file line and names the key file by full
    // path.
    EXPECT_EQ(bool(Load("modules: {a: {key_file: device.key}}\n" + targets)), ok) << mode;
    if (!ok) {
      EXPECT_EQ(error_, folder_ + "/exporter.yml: line 1: modules.a.key_file: key file " +
                            key_file + c.fault);
    }
    // The same rules for a config with a key inline.
    const std::string config = folder_ + "/exporter.yml";
    // The config is written with the mode under test, and its key is inline.
    EXPECT_EQ(bool(Load("modules: {a: {key: abcd-EFGH-ijkl-MNOP}}\n" + targets, c.mode)), ok)
        << mode;
    if (!ok) {
      EXPECT_EQ(error_,
                "config file " + config + c.fault + (c.other_read ? ", and it holds a key" : ""));
    }
    // Without a key, others may read it, but not write it.
    EXPECT_EQ(bool(Load("modules: {a: {plain: true}}\n", c.mode)), ok || c.other_read) << mode;
    // Only a write-permission fault applies to a plain config, without the key clause.
    if (!ok && !c.other_read) {
      EXPECT_EQ(error_, "config file " + config + c.fault);
    }
  }
}

TEST_F(ConfigFiles, KeyTextsNeverAppearInErrors) {
  // A key text where a file name belongs, and a file that is no key file:
  // the error names the file, masks the text, and claims no key.
  const std::string targets = "allowed_targets: [127.0.0.0/8]\n";
  // The name itself has the key form, so the path in the error comes out masked.
  EXPECT_FALSE(Load("modules: {a: {key_file: 4242-1717-9090-0001}}\n" + targets));
  EXPECT_EQ(error_, folder_ + "/exporter.yml: line 1: modules.a.key_file: cannot read key file " +
                        folder_ + "/****-****-****-****: No such file or directory");
  // A readable text file used as key_file fails on its mode before its content is read, and the
  // error does not say it holds a key.
  Write("other.txt", "root:x:0:0:root:/root:/bin/bash\n", 0644);
  EXPECT_FALSE(Load("modules: {a: {key_file: other.txt}}\n" + targets));
  EXPECT_EQ(error_, folder_ + "/exporter.yml: line 1: modules.a.key_file: key file " + folder_ +
                        "/other.txt is readable by others (mode 0644; chmod 0600 or 0640)");
  EXPECT_EQ(error_.find("holds a key"), std::string::npos);
  // A key text in any other value.
  EXPECT_FALSE(Load("modules: {4242-1717-9090-0001: {timeout: abcd-EFGH-ijkl-MNOP}}\n"));
  // The module name and the bad timeout are both masked. The timeout fault stops the load before
  // the missing allowed_targets is reached.
  EXPECT_EQ(error_, folder_ +
                        "/exporter.yml: line 1: modules.****-****-****-****.timeout: bad "
                        "timeout \"****-****-****-****\" (a duration from 100ms to 10m, "
                        "e.g. 5s)");
}

// Plain-only configs may leave out allowed_targets and then allow every target. A keyed module,
// inline or built-in, needs the list. Giving the list turns allow_all off even for plain modules.
TEST_F(ConfigFiles, KeyedModulesNeedAllowedTargets) {
  const struct {
    std::string yaml;
    bool ok;
    bool allow_all;
  } cases[] = {
      {"modules: {a: {plain: true}}\n", true, true},
      {"modules: {a: {plain: true}, b: {plain: true}}\n", true, true},
      {"modules: {a: {plain: true}}\nallowed_targets: [127.0.0.0/8]\n", true, false},
      {"modules: {a: {}}\nallowed_targets: [127.0.0.0/8]\n", true, false},
      {"modules: {a: {plain: true}, b: {key: abcd-EFGH-ijkl-MNOP}}\n", false, false},
      {"modules: {a: {}}\n", false, false},
      {"modules: {a: {plain: false}}\n", false, false},
  };
  for (const auto& c : cases) {
    const ConfigSnapshot config = Load(c.yaml);
    EXPECT_EQ(bool(config), c.ok) << c.yaml << error_;
    if (config) {
      EXPECT_EQ(config->allow_all_targets, c.allow_all) << c.yaml;
    } else {
      EXPECT_NE(error_.find(": line 1: top level: no allowed_targets, which module \""),
                std::string::npos)
          << error_;
      EXPECT_NE(error_.find("\" needs as it holds a key: name the devices' address ranges, e.g. "
                            "allowed_targets: [127.0.0.0/8]"),
                std::string::npos)
          << error_;
    }
  }
}

TEST_F(ConfigFiles, SessionsOfAModule) {
  // max_sessions defaults to one connection per device.
  const ConfigSnapshot config =
      Load("modules:\n  one: {plain: true}\n  four: {plain: true, max_sessions: 4}\n");
  ASSERT_TRUE(config) << error_;
  EXPECT_EQ(config->modules.at("one").max_sessions, 1);
  EXPECT_EQ(config->modules.at("four").max_sessions, 4);
}

TEST_F(ConfigFiles, PortsOfAModule) {
  const ConfigSnapshot config = Load(
      "modules:\n  standard: {plain: true}\n  more: {plain: true, ports: [2001, 2000, 65535]}\n"
      "  other: {plain: true, ports: [1]}\n");
  ASSERT_TRUE(config) << error_;
  const struct {
    const char* module;
    uint16_t port;
    bool allowed;
  } cases[] = {
      {"standard", 2000, true}, {"standard", 2001, false}, {"standard", 80, false},
      {"more", 2000, true},     {"more", 2001, true},      {"more", 65535, true},
      {"more", 2002, false},    {"other", 1, true},        {"other", 2000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PortAllowed(config->modules.at(c.module), c.port), c.allowed)
        << c.module << " " << c.port;
}

TEST_F(ConfigFiles, ModulesWithTheDefaultKeyAreNamed) {
  Write("default.key", std::string(DefaultKeyText()) + "\n");
  Write("other.key", std::string(kKey) + "\n");
  // builtin, file and inline each end with the default key by a different route. own has another
  // key, and plain has none.
  const ConfigSnapshot config = Load(
      "modules:\n  builtin: {}\n  file: {key_file: default.key}\n"
      "  inline: {key: \"" +
      std::string(DefaultKeyText()) +
      "\"}\n"
      "  own: {key_file: other.key}\n  plain: {plain: true}\n"
      "allowed_targets: [127.0.0.0/8]\n");
  ASSERT_TRUE(config) << error_;
  // Names come in the map's order, sorted by name.
  EXPECT_EQ(ModulesWithDefaultKey(*config),
            (std::vector<std::string>{"builtin", "file", "inline"}));
}

// Every fault must be a single line that starts with the config path, and then the line and key
// path when the node has them.
TEST_F(ConfigFiles, EveryFaultIsOneLineNamingFileLineAndKey) {
  const struct {
    std::string yaml;
    std::string error;  // after "FILE: "
  } cases[] = {
      {"", "the file is empty"},
      {"modules: [\n", "line 2: end of sequence flow not found"},
      {"- a\n", "line 1: top level: expected a mapping"},
      {"modulez: {}\n", "line 1: top level: unknown key \"modulez\""},
      {"allowed_targets: []\n", "line 1: top level: no modules"},
      {"modules: {}\n", "line 1: modules: expected a mapping of modules"},
      {"modules: [a]\n", "line 1: modules: expected a mapping of modules"},
      {"modules:\n  a: 3\n", "line 2: modules.a: expected a mapping"},
      {"modules:\n  a:\n    key_fil: x\n", "line 3: modules.a: unknown key \"key_fil\""},
      {"modules:\n  a:\n    plain: true\n    key: abcd-EFGH-ijkl-MNOP\n",
       "line 3: modules.a: give only one of key_file, key and plain: true"},
      {"modules:\n  a:\n    key_file: k\n    key: abcd-EFGH-ijkl-MNOP\n",
       "line 3: modules.a: give only one of key_file, key and plain: true"},
      {"modules: {a: {plain: maybe}}\n",
       "line 1: modules.a.plain: expected true or false, not \"maybe\""},
      {"modules: {a: {key: abc}}\n",
       "line 1: modules.a.key: invalid key format (four groups of four characters joined by "
       "dashes)"},
      {"modules: {a: {key: [1]}}\n", "line 1: modules.a.key: expected a key text"},
      {"modules:\n  a:\n    queries: [get_info, get_foo]\n",
       "line 3: modules.a.queries[1]: unknown query word \"get_foo\""},
      {"modules: {a: {queries: [start]}}\n",
       "line 1: modules.a.queries[0]: unknown query word \"start\""},
      {"modules: {a: {queries: [put_config_sensor=]}}\n",
       "line 1: modules.a.queries[0]: unknown query word \"put_config_sensor=\""},
      {"modules: {a: {queries: [reset_counters]}}\n",
       "line 1: modules.a.queries[0]: unknown query word \"reset_counters\""},
      {"modules: {a: {queries: [get_timer, get_timer]}}\n",
       "line 1: modules.a.queries[1]: query word \"get_timer\" repeated"},
      {"modules: {a: {queries: get_info}}\n",
       "line 1: modules.a.queries: expected a list of query words"},
      {"modules: {a: {timeout: 5}}\n",
       "line 1: modules.a.timeout: bad timeout \"5\" (a duration from 100ms to 10m, e.g. 5s)"},
      {"modules: {a: {timeout: 99ms}}\n",
       "line 1: modules.a.timeout: bad timeout \"99ms\" (a duration from 100ms to 10m, e.g. 5s)"},
      {"modules: {a: {timeout: 11m}}\n",
       "line 1: modules.a.timeout: bad timeout \"11m\" (a duration from 100ms to 10m, e.g. 5s)"},
      {"modules: {a: {timeout: -1s}}\n",
       "line 1: modules.a.timeout: bad timeout \"-1s\" (a duration from 100ms to 10m, e.g. 5s)"},
      {"modules: {a: {key_file: missing.key}}\n",
       "line 1: modules.a.key_file: cannot read key file DIR/missing.key: No such file or "
       "directory"},
      {"modules: {a: {plain: true, ports: 2000}}\n",
       "line 1: modules.a.ports: expected a list of ports"},
      {"modules: {a: {plain: true, ports: []}}\n",
       "line 1: modules.a.ports: expected a list of ports"},
      {"modules: {a: {plain: true, ports: [0]}}\n",
       "line 1: modules.a.ports[0]: bad port \"0\" (a number from 1 to 65535)"},
      {"modules: {a: {plain: true, ports: [2000, 65536]}}\n",
       "line 1: modules.a.ports[1]: bad port \"65536\" (a number from 1 to 65535)"},
      {"modules: {a: {plain: true, ports: [-1]}}\n",
       "line 1: modules.a.ports[0]: bad port \"-1\" (a number from 1 to 65535)"},
      {"modules: {a: {plain: true, ports: [2000, 2000]}}\n",
       "line 1: modules.a.ports[1]: port 2000 repeated"},
      {"modules: {a: {plain: true, max_sessions: 0}}\n",
       "line 1: modules.a.max_sessions: bad max_sessions \"0\" (a number from 1 to 1000)"},
      {"modules: {a: {plain: true, max_sessions: 1001}}\n",
       "line 1: modules.a.max_sessions: bad max_sessions \"1001\" (a number from 1 to 1000)"},
      {"modules: {a: {plain: true, max_sessions: -2}}\n",
       "line 1: modules.a.max_sessions: bad max_sessions \"-2\" (a number from 1 to 1000)"},
      {"modules: {a: {plain: true, max_sessions: two}}\n",
       "line 1: modules.a.max_sessions: bad max_sessions \"two\" (a number from 1 to 1000)"},
      {"modules: {a: {}}\n",
       "line 1: top level: no allowed_targets, which module \"a\" needs as it holds a key: name "
       "the devices' address ranges, e.g. allowed_targets: [127.0.0.0/8]"},
      {"modules: {a: {}}\nallowed_targets: 127.0.0.0/8\n",
       "line 2: allowed_targets: expected a list of address ranges"},
      {"modules: {a: {}}\nallowed_targets: [127.0.0.0/33]\n",
       "line 2: allowed_targets[0]: \"127.0.0.0/33\" has no prefix length from 0 to 32"},
      {"modules: {a: {}}\nallowed_targets: [127.0.0.1/8]\n",
       "line 2: allowed_targets[0]: \"127.0.0.1/8\" has host bits set below its prefix length"},
      {"modules: {a: {}}\nallowed_targets: [\"::1/128\"]\n",
       "line 2: allowed_targets[0]: \"::1/128\" is not an IPv4 address range a.b.c.d/n"},
      {"modules: {a: {}}\nallowed_targets: [localhost]\n",
       "line 2: allowed_targets[0]: \"localhost\" is not an IPv4 address range a.b.c.d/n"},
  };
  // Each YAML text fails with exactly its one expected message.
  for (const auto& c : cases) {
    EXPECT_FALSE(Load(c.yaml)) << c.yaml;
    std::string expected = c.error;
    const size_t dir = expected.find("DIR");
    // DIR stands for the test's folder, which is only known at run time.
    if (dir != std::string::npos) expected.replace(dir, 3, folder_);
    EXPECT_EQ(error_, folder_ + "/exporter.yml: " + expected) << c.yaml;
    // No newline may appear anywhere in the message.
    EXPECT_EQ(error_.find('\n'), std::string::npos);
  }
}

// A missing config fails before parsing, so the error has no line part and no "FILE: " prefix.
TEST_F(ConfigFiles, MissingConfigFileIsNamed) {
  std::string error;
  EXPECT_FALSE(LoadConfig(folder_ + "/none.yml", &error));
  EXPECT_EQ(error, "cannot read config file " + folder_ + "/none.yml: No such file or directory");
}

TEST(ConfigWords, DurationsAndQueryWords) {
  const struct {
    const char* text;
    long long ms;  // -1: refused
  } durations[] = {
      {"5s", 5000}, {"500ms", 500}, {"1.5s", 1500}, {"2m", 120000}, {"0.25s", 250},
      {"5", -1},    {"s", -1},      {"5h", -1},     {"-5s", -1},    {"", -1},
      {"5 s", -1},  {"inf s", -1},  {"1e400s", -1}, {".5s", -1},
  };
  for (const auto& d : durations) {
    // Starts at -1, so a value left untouched by the parse would show.
    std::chrono::milliseconds ms{-1};
    EXPECT_EQ(ParseDuration(d.text, &ms), d.ms >= 0) << d.text;
    if (d.ms >= 0) {
      EXPECT_EQ(ms.count(), d.ms) << d.text;
    }
  }
  int queries = 0;
  for (const CommandInfo& command : kCommands) {
    const bool is_query = command.kind == CommandKind::kQuery;
    // Each query word finds its own entry. Every command of another kind gives null.
    EXPECT_EQ(FindQuery(command.word), is_query ? &command : nullptr) << command.word;
    queries += is_query;
  }
  // The command table must hold exactly seven queries.
  EXPECT_EQ(queries, 7);
  // A near miss and the empty word match nothing.
  EXPECT_EQ(FindQuery("get_infos"), nullptr);
  EXPECT_EQ(FindQuery(""), nullptr);
}

}  // namespace
}  // namespace pexu::exporter
