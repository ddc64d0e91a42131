/*
 * Tests the inventory reader through ParseInventory and LoadInventory, each test in its own folder
 * that the fixture fills with three key files before it runs. Parse feeds inline text as if it
 * were DIR/site.yml, so relative key files resolve into that folder and every error begins
 * "site.yml:LINE:". One test traces how the defaults, group and unit layers merge into each unit.
 * A table-driven test checks that each fault is reported with its line, that a failure leaves no
 * units and that key text is masked. The last two read from standard input and from a path.
 */
#include "fleet/inventory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fleet/config_yaml.h"
#include "fleet/test_config.h"
#include "fleet/test_folder.h"
#include "link/device_key.h"

namespace pexu::fleet {
namespace {

using test::ConfigOf;

// The key text written into good.key and open.key. A loaded unit's key must equal
// DeviceKeyFromText of it, and the last fault case checks that it appears in errors only as stars.
constexpr char kKeyText[] = "Zq7!-pexu-0000-k3y_";

// A folder of the test's own with key files: good.key (0600), open.key
// (readable by others), notakey.key (0600, not a key text).
class FleetInventory : public ::testing::Test {
 protected:
  // Runs before each test. open.key's mode 0644 is what the readable-by-others check rejects, and
  // notakey.key is private but fails the key-text check, so each key-file fault has its own file.
  void SetUp() override {
    folder_.Write("good.key", std::string(kKeyText) + "\n", 0600);
    folder_.Write("open.key", std::string(kKeyText) + "\n", 0644);
    folder_.Write("notakey.key", "not-a-key\n", 0600);
  }

  // Lets a test put a file such as site.yml into the same folder as the key files, so relative
  // key_file entries resolve next to it.
  void Write(const std::string& name, const std::string& text, mode_t mode) {
    folder_.Write(name, text, mode);
  }

  // The text with every "$DIR" replaced by the test's folder.
  std::string InDir(std::string text) const {
    // Replaces each four-character "$DIR" with the folder path, so inventory texts and expected
    // errors can name absolute paths that are only known once the folder exists.
    for (size_t at = text.find("$DIR"); at != std::string::npos; at = text.find("$DIR", at))
      text.replace(at, 4, dir_);
    return text;
  }

  // Checks an inventory as if read from DIR/site.yml.
  bool Parse(const std::string& text, Inventory* inventory, std::vector<std::string>* errors) {
    // The folder is passed with a trailing "/", as ParseInventory expects ("" or ending in "/"),
    // so "good.key" becomes DIR/good.key.
    return ParseInventory(InDir(text), "site.yml", dir_ + "/", inventory, errors);
  }

  // folder_ must be declared before dir_: members are initialised in declaration order, and dir_
  // reads folder_.path().
  test::TestFolder folder_;
  const std::string dir_ = folder_.path();
};

// Each unit takes the defaults, then its groups in order, then its own fields, with later layers
// winning field by field. For example, unit-0001's port goes 2000 (defaults), then 2001 (hall-7),
// and it gives none of its own, so 2001. Its minimum_allowed_size_in_100um goes 120, then 130,
// while detection_mode LEAVING comes only from the defaults.
TEST_F(FleetInventory, LayersMergeIntoEachUnit) {
  const std::string text = R"(defaults:
  key_file: good.key
  port: 2000
  config:
    sensor: {detection_mode: LEAVING, minimum_allowed_size_in_100um: 120}
groups:
  hall-7:
    port: 2001
    config:
      sensor: {minimum_allowed_size_in_100um: 130}
      outputs: [{output_number: 1, quantity: 100}]
  hall-8: {key_file: $DIR/good.key, plain: false}
units:
  unit-0001: {host: 10.1.7.21, groups: [hall-7], config: {channels: [{channel_number: 1, minimum_size_in_100um: 12}]}}
  unit-0002:
    host: unit-0002.example
    groups: [hall-7, hall-8]
    port: 2002
    config: {outputs: [{output_number: 2, quantity: 5}, {output_number: 1, quantity: 7}]}
  unit-0003: {host: 127.0.0.3, plain: true, key_file: missing.key}
  unit-0004:
    host: 127.0.0.4
    state: replaced
    config:
      sensor: {minimum_allowed_passing_time_in_us: 1, maximum_allowed_passing_time_in_100ms: 2}
      channels: []
)";
  Inventory inventory;
  std::vector<std::string> errors;
  // On failure the whole error list is printed, so every fault shows, not only the first.
  ASSERT_TRUE(Parse(text, &inventory, &errors)) << ::testing::PrintToString(errors);
  ASSERT_EQ(inventory.units.size(), 4u);
  // The key expected for every unit that is not plain, since all of them resolve to good.key.
  const DeviceKey key = DeviceKeyFromText(kKeyText);
  const struct {
    std::string name, host;
    uint16_t port;
    bool plain;
    std::string key_file;
    State state;
    std::vector<std::string> groups;
    std::string config;
    int line;
  } expected[] = {
      {"unit-0001", "10.1.7.21", 2001, false, dir_ + "/good.key", State::kMerged, {"hall-7"},
       "sensor: {detection_mode: LEAVING, minimum_allowed_size_in_100um: 130}\n"
       "channels: [{channel_number: 1, minimum_size_in_100um: 12}]\n"
       "outputs: [{output_number: 1, quantity: 100}]",
       14},
      {"unit-0002", "unit-0002.example", 2002, false, dir_ + "/good.key", State::kMerged,
       {"hall-7", "hall-8"},
       "sensor: {detection_mode: LEAVING, minimum_allowed_size_in_100um: 130}\n"
       "outputs: [{output_number: 1, quantity: 7}, {output_number: 2, quantity: 5}]",
       15},
      {"unit-0003", "127.0.0.3", 2000, true, "", State::kMerged, {},
       "sensor: {detection_mode: LEAVING, minimum_allowed_size_in_100um: 120}", 20},
      {"unit-0004", "127.0.0.4", 2000, false, dir_ + "/good.key", State::kReplaced, {},
       "sensor: {detection_mode: LEAVING, minimum_allowed_passing_time_in_us: 1, "
       "maximum_allowed_passing_time_in_100ms: 2, minimum_allowed_size_in_100um: 120}\n"
       "channels: []",
       21},
  };
  // unit-0003 is plain, so its key_file is empty and missing.key is never read. unit-0004 is
  // replaced, but its sensor still merges with the defaults (LEAVING, 120), and "channels: []"
  // stays as an explicit empty list.
  for (size_t i = 0; i < inventory.units.size(); ++i) {
    const InventoryUnit& unit = inventory.units[i];
    SCOPED_TRACE(unit.name);
    EXPECT_EQ(unit.name, expected[i].name);
    EXPECT_EQ(unit.host, expected[i].host);
    EXPECT_EQ(unit.port, expected[i].port);
    EXPECT_EQ(unit.plain, expected[i].plain);
    EXPECT_EQ(unit.key_file, expected[i].key_file);
    // Plain units read no key file, so only the others are compared with the expected key.
    if (!unit.plain) {
      EXPECT_TRUE(std::equal(unit.key.k, unit.key.k + 4, key.k));
    }
    EXPECT_EQ(unit.state, expected[i].state);
    EXPECT_EQ(unit.groups, expected[i].groups);
    // On a mismatch the merged configuration is printed as YAML, in the same form the expected
    // text uses.
    EXPECT_EQ(unit.config, ConfigOf(expected[i].config)) << ConfigYaml(unit.config);
    EXPECT_EQ(unit.line, expected[i].line);
  }
}

TEST_F(FleetInventory, EveryFaultIsToldWithItsLine) {
  // An expected line ending in "..." is matched up to there: the rest is
  // the wording of the private-file check.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> errors;
  } cases[] = {
      {"a YAML error", "units:\n  u1: {host: a\n  u2: {}\n",
       {"site.yml:3: end of map flow not found"}},
      {"not a mapping", "- a\n- b\n",
       {"site.yml:1: expected a mapping with units (and defaults, groups), not a list"}},
      {"nothing", "",
       {"site.yml:1: expected a mapping with units (and defaults, groups), not nothing"}},
      {"no units", "defaults: {port: 2000}\n", {"site.yml:1: no units: key"}},
      {"unknown keys at every level",
       "defaults: {key_file: good.key, colour: red}\n"
       "groups:\n"
       "  g: {host: h}\n"
       "units:\n"
       "  u1: {host: h, hots: x}\n"
       "  u2: {host: h, config: {sensor: {detection_mode: LEAVING, speed: 3}, lights: []}}\n"
       "hosts: {}\n",
       {"site.yml:1: defaults: unknown key \"colour\" (known: config, key_file, plain, port, "
        "state)",
        "site.yml:3: groups.g: unknown key \"host\" (known: config, key_file, plain, port, state)",
        "site.yml:5: units.u1: unknown key \"hots\" (known: config, groups, host, key_file, "
        "plain, port, state)",
        "site.yml:6: units.u2.config.sensor: unknown field \"speed\" (a sensor has "
        "detection_mode, minimum_allowed_passing_time_in_us, "
        "maximum_allowed_passing_time_in_100ms, minimum_allowed_size_in_100um)",
        "site.yml:6: units.u2.config: unknown key \"lights\" (a configuration has sensor, "
        "channels, outputs)",
        "site.yml:7: unknown key \"hosts\" (known: defaults, groups, units)"}},
      {"wrong types and values out of range",
       "defaults: {key_file: good.key, port: \"2000\", plain: yes please}\n"
       "units:\n"
       "  u1: {host: h, port: 0, state: replace}\n"
       "  u2: {host: [a], plain: \"true\", port: 65536}\n"
       "  u3:\n"
       "    host: h\n"
       "    config:\n"
       "      sensor: {minimum_allowed_size_in_100um: 2147483648, "
       "maximum_allowed_passing_time_in_100ms: -1}\n"
       "      channels: [{channel_number: 1, minimum_size_in_100um: 1.5}, "
       "{channel_number: 2, gap_suppression_time_in_us: }]\n"
       "      outputs: {output_number: 1}\n"
       "  u4: {host: h, config: [sensor]}\n"
       "  u5: {host: h, config: {sensor: 3, channels: [7]}}\n",
       {"site.yml:1: defaults.port: expected a whole number from 1 to 65535, not the text \"2000\"",
        "site.yml:1: defaults.plain: expected true or false, not yes please",
        "site.yml:3: units.u1.port: 0 is out of range: expected a whole number from 1 to 65535",
        "site.yml:3: units.u1.state: expected merged or replaced, not replace",
        "site.yml:4: units.u2.host: expected a host name or address, not a list",
        "site.yml:4: units.u2.plain: expected true or false, not the text \"true\"",
        "site.yml:4: units.u2.port: 65536 is out of range: expected a whole number from 1 to 65535",
        "site.yml:8: units.u3.config.sensor.minimum_allowed_size_in_100um: 2147483648 is out of "
        "range: expected a whole number from 0 to 2147483647",
        "site.yml:8: units.u3.config.sensor.maximum_allowed_passing_time_in_100ms: expected a "
        "whole number from 0 to 2147483647, not -1",
        "site.yml:9: units.u3.config.channels[0].minimum_size_in_100um: expected a whole number "
        "from 0 to 2147483647, not 1.5",
        "site.yml:9: units.u3.config.channels[1].gap_suppression_time_in_us: expected a whole "
        "number from 0 to 2147483647, not nothing",
        "site.yml:10: units.u3.config.outputs: expected a list of outputs, not a mapping",
        "site.yml:11: units.u4.config: expected a mapping of sensor, channels and outputs, not "
        "a list",
        "site.yml:12: units.u5.config.sensor: expected a mapping of sensor fields, not 3",
        "site.yml:12: units.u5.config.channels[0]: expected a mapping of channel fields, not 7"}},
      {"unknown detection modes",
       "defaults: {plain: true}\n"
       "units:\n"
       "  u1: {host: h, config: {sensor: {detection_mode: leaving}}}\n"
       "  u2: {host: h, config: {sensor: {detection_mode: 2}}}\n"
       "  u3: {host: h, config: {sensor: {detection_mode: \"unknwon\"}}}\n",
       {"site.yml:3: units.u1.config.sensor.detection_mode: unknown detection_mode leaving "
        "(STATIC, ENTERING, LEAVING, LEAVING_DISJOINT_MANUAL or LEAVING_DISJOINT_AUTOMATIC)",
        "site.yml:4: units.u2.config.sensor.detection_mode: unknown detection_mode 2 "
        "(STATIC, ENTERING, LEAVING, LEAVING_DISJOINT_MANUAL or LEAVING_DISJOINT_AUTOMATIC)",
        "site.yml:5: units.u3.config.sensor.detection_mode: unknown detection_mode the text "
        "\"unknwon\" (STATIC, ENTERING, LEAVING, LEAVING_DISJOINT_MANUAL or "
        "LEAVING_DISJOINT_AUTOMATIC)"}},
      {"channels and outputs given twice, without a number, more than four",
       "units:\n"
       "  u1:\n"
       "    host: h\n"
       "    plain: true\n"
       "    config:\n"
       "      channels:\n"
       "        - {channel_number: 1, minimum_size_in_100um: 1}\n"
       "        - {channel_number: 1, minimum_size_in_100um: 2}\n"
       "        - {minimum_size_in_100um: 3}\n"
       "      outputs: [{output_number: 1}, {output_number: 2}, {output_number: 3}, "
       "{output_number: 4}, {output_number: 5}]\n",
       {"site.yml:8: units.u1.config.channels[1]: channel 1 given twice (first at line 7)",
        "site.yml:9: units.u1.config.channels[2]: no channel_number",
        "site.yml:10: units.u1.config.outputs: 5 outputs given; a unit has at most 4"}},
      {"more than four once the layers are merged",
       "defaults: {plain: true, config: {channels: [{channel_number: 1}, {channel_number: 2}, "
       "{channel_number: 3}]}}\n"
       "units:\n"
       "  u1: {host: h, config: {channels: [{channel_number: 4}, {channel_number: 3}]}}\n"
       "  u2: {host: h, config: {channels: [{channel_number: 4}, {channel_number: 5}]}}\n",
       {"site.yml:4: units.u2.config.channels: 5 channels once its layers are merged; a unit "
        "has at most 4"}},
      {"groups, hosts and names",
       "groups:\n"
       "  hall-7: {port: 2001}\n"
       "units:\n"
       "  u1: {host: h, plain: true, groups: [hall-7, hall-9]}\n"
       "  u2: {plain: true}\n"
       "  u3: {host: h, plain: true, groups: hall-7}\n"
       "  u1: {host: h, plain: true}\n"
       "  u4: {host: a, host: b, plain: true}\n"
       "  u5: {host: \"\", plain: true, groups: [[hall-7]]}\n"
       "  \"\": {host: h, plain: true}\n",
       {"site.yml:4: units.u1.groups: no group \"hall-9\"",
        "site.yml:5: units.u2: no host",
        "site.yml:6: units.u3.groups: expected a list of group names, not hall-7",
        "site.yml:7: units.u1: given twice",
        "site.yml:8: units.u4.host: given twice",
        "site.yml:9: units.u5.host: expected a host name or address, not the text \"\"",
        "site.yml:9: units.u5.groups[0]: expected a group name, not a list",
        "site.yml:10: units: an empty name"}},
      {"key files missing, open to others, not holding a key, told once each",
       "defaults: {key_file: open.key}\n"
       "groups:\n"
       "  g: {key_file: missing.key}\n"
       "  h: {key_file: notakey.key}\n"
       "units:\n"
       "  u1: {host: h}\n"
       "  u2: {host: h}\n"
       "  u3: {host: h, groups: [g]}\n"
       "  u4: {host: h, groups: [h]}\n"
       "  u5: {host: h, key_file: good.key}\n"
       "  u6: {host: h, groups: [h]}\n",
       {"site.yml:1: defaults.key_file: key file $DIR/open.key is readable by others...",
        "site.yml:3: groups.g.key_file: cannot read key file $DIR/missing.key: No such file or "
        "directory",
        "site.yml:4: groups.h.key_file: key file $DIR/notakey.key holds no key text (four groups "
        "of four bytes joined by dashes)"}},
      {"no key file for a unit that needs one",
       "groups:\n  open: {plain: true}\n  closed: {plain: false}\n"
       "units:\n  u1: {host: h, groups: [open, closed]}\n  u2: {host: h, groups: [closed, open]}\n",
       {"site.yml:5: units.u1: no key_file (give one to the unit, a group of it or the defaults, "
        "or plain: true)"}},
      {"state replaced needs whole entries",
       "defaults: {plain: true, state: replaced}\n"
       "units:\n"
       "  u1:\n"
       "    host: h\n"
       "    config:\n"
       "      sensor: {detection_mode: STATIC}\n"
       "      outputs: [{output_number: 1}]\n"
       "  u2: {host: h, state: merged, config: {outputs: [{output_number: 1}]}}\n",
       {"site.yml:3: units.u1.config: with state replaced, sensor needs all its fields; it lacks "
        "minimum_allowed_passing_time_in_us, maximum_allowed_passing_time_in_100ms, "
        "minimum_allowed_size_in_100um",
        "site.yml:3: units.u1.config: with state replaced, output 1 needs all its fields; it "
        "lacks quantity"}},
      {"a key text is never repeated",
       "units:\n  u1: {host: h, plain: true, config: {sensor: {detection_mode: "
       "Zq7!-pexu-0000-k3y_}}}\n  u2: {host: h, plain: true, Zq7!-pexu-0000-k3y_: 1}\n",
       {"site.yml:2: units.u1.config.sensor.detection_mode: unknown detection_mode "
        "****-****-****-**** (STATIC, ENTERING, LEAVING, LEAVING_DISJOINT_MANUAL or "
        "LEAVING_DISJOINT_AUTOMATIC)",
        "site.yml:3: units.u2: unknown key \"****-****-****-****\" (known: config, groups, host, "
        "key_file, plain, port, state)"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Inventory inventory;
    std::vector<std::string> errors;
    // Group order decides layered fields. u1's groups [open, closed] end with plain false and no
    // key_file, which is a fault, while u2's [closed, open] end plain. Counts are checked after
    // merging: u1 adds channel 4 and repeats 3, giving four, which is accepted; u2 adds 4 and 5,
    // giving five, which is reported.
    EXPECT_FALSE(Parse(test.text, &inventory, &errors));
    // A failed parse must leave no units behind, even when some units had no fault.
    EXPECT_TRUE(inventory.units.empty());
    // The counts are compared first and the whole list is printed, so a missing or extra error
    // shows in context before the lines are compared one by one.
    ASSERT_EQ(errors.size(), test.errors.size()) << ::testing::PrintToString(errors);
    for (size_t i = 0; i < errors.size(); ++i) {
      // The expected error gets the same "$DIR" expansion as the inventory text, since errors name
      // key files by absolute path.
      const std::string expected = InDir(test.errors[i]);
      // Only a trailing "..." marks a prefix match. The open.key error is compared up to "readable
      // by others", and its wording after that is not checked.
      const size_t dots = expected.rfind("...");
      if (dots != std::string::npos && dots + 3 == expected.size())
        EXPECT_EQ(errors[i].substr(0, dots), expected.substr(0, dots));
      else
        EXPECT_EQ(errors[i], expected);
    }
  }
}

// Relative key files given on standard input are found from the current folder. So the test moves
// into its folder and swaps std::cin's buffer, and Restore undoes both, even when an ASSERT
// returns early.
TEST_F(FleetInventory, StandardInputAndTheJsonForm) {
  // The one-unit JSON inventory that the Ansible modules pass, on standard
  // input, its key file found from the current folder.
  const std::string text =
      R"({"units": {"127.0.0.5": {"host": "127.0.0.5", "port": 2000, "key_file": "good.key", )"
      R"("plain": false, "state": "merged", "config": {"sensor": {"detection_mode": "STATIC"}, )"
      R"("outputs": [{"output_number": 2, "quantity": 9}]}}}})";
  // getcwd fails on a path longer than the buffer, and the ASSERT then stops the test before the
  // folder is changed.
  char before[4096];
  ASSERT_TRUE(::getcwd(before, sizeof before));
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  struct Restore {
    const char* folder;
    std::streambuf* input;
    // Runs on every exit from the test, putting back the original input buffer and then the
    // original folder.
    ~Restore() {
      std::cin.rdbuf(input);
      (void)!::chdir(folder);
    }
  };
  // input is declared before restore, so restore is destroyed first and std::cin gets its own
  // buffer back before this stream's buffer goes away.
  std::istringstream input(text);
  const Restore restore{before, std::cin.rdbuf(input.rdbuf())};
  Inventory inventory;
  std::vector<std::string> errors;
  // "-" selects standard input, recorded as the source. Errors name it with kStandardInputName
  // instead.
  ASSERT_TRUE(LoadInventory("-", &inventory, &errors)) << ::testing::PrintToString(errors);
  EXPECT_EQ(inventory.source, "-");
  ASSERT_EQ(inventory.units.size(), 1u);
  EXPECT_EQ(inventory.units[0].name, "127.0.0.5");
  // The relative "good.key" became absolute, using the current folder that the test moved into.
  EXPECT_EQ(inventory.units[0].key_file, dir_ + "/good.key");
  EXPECT_EQ(inventory.units[0].config,
            ConfigOf("sensor: {detection_mode: STATIC}\n"
                     "outputs: [{output_number: 2, quantity: 9}]"));

  std::istringstream bad("{\"units\": {\"u\": {\"host\": \"h\", \"port\": \"2000\"}}}");
  // Swaps in a second buffer; Restore still puts back the original one saved earlier.
  std::cin.rdbuf(bad.rdbuf());
  EXPECT_FALSE(LoadInventory("-", &inventory, &errors));
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "<stdin>:1: units.u.port: expected a whole number from 1 to 65535, not "
                        "the text \"2000\"",
                        "<stdin>:1: units.u: no key_file (give one to the unit, a group of it or "
                        "the defaults, or plain: true)"}));
}

// Unlike standard input, a file's relative key files are found from the file's own folder; this
// test never changes the current folder.
TEST_F(FleetInventory, AFileIsReadFromItsPath) {
  Write("site.yml", "units:\n  u1: {host: h, key_file: good.key}\n", 0644);
  Inventory inventory;
  std::vector<std::string> errors;
  ASSERT_TRUE(LoadInventory(dir_ + "/site.yml", &inventory, &errors))
      << ::testing::PrintToString(errors);
  ASSERT_EQ(inventory.units.size(), 1u);
  EXPECT_EQ(inventory.units[0].key_file, dir_ + "/good.key");
  // A file that cannot be opened is reported by its path alone with the system's reason, with no
  // line number, since no text was read.
  EXPECT_FALSE(LoadInventory(dir_ + "/none.yml", &inventory, &errors));
  EXPECT_EQ(errors, std::vector<std::string>{dir_ + "/none.yml: cannot read: No such file or "
                                                    "directory"});
}

}  // namespace
}  // namespace pexu::fleet
