// The command line as an operator meets it: help, parse errors, command
// words and the key text, before and while the device is reached.

#include <gtest/gtest.h>

#include "build_settings.h"
#include "tests/harness.h"

namespace pexu::test {
namespace {

using Args = std::vector<std::string>;

const std::string kUsage =
    "PEXU Remote Control\n"
    "Software Version V2.1, Interface Version 2\n"
    "valid commands are: get_version, get_info, get_config_sensor,\n"
    "                    get_config_channels, get_config_outputs,\n"
    "                    put_config_sensor, put_config_channels,\n"
    "                    put_config_outputs, get_status, start, stop,\n"
    "                    reset_counters\n"
    "Usage: pexu-remote [-h] [-p] [-k <str>] [-a <str>] [-v] command...\n"
    "  -h, --help      \tshow this help message\n"
    "  -p, --plain     \tplain data transfer, do not crypt\n"
    "  -k, --key=<str> \tpass the crypt key of the remote PEXU\n"
    "  -a, --host=<str>\tpass hostname or IP address of the remote PEXU\n"
    "  -v, --verbose   \tbe verbose\n";

// Runs pexu-remote against a listener on this test's own address and
// expects that nobody called it.
ProcessResult RunWithoutContact(Args args) {
  const std::string address = TestAddress();
  Listener listener(address);
  EXPECT_TRUE(listener.ok());
  args.insert(args.begin(), {"-a", address});
  ProcessResult result = RunRemote(args);
  EXPECT_EQ(listener.PendingConnections(), 0);
  return result;
}

TEST(FrontEnd, HelpPrintsUsageOnStandardErrorOnly) {
  const Args cases[] = {
      {"-h"},
      {"/h"},
      {"--help"},
      {"-h", "get_info"},
      {"-v", "get_info", "--help", "not_a_word"},
      {"-p", "-k", "x", "/h", "start"},
  };
  for (const auto& args : cases) {
    ProcessResult r = RunWithoutContact(args);
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, kUsage) << args[0];
    EXPECT_EQ(r.status, 255) << args[0];
  }
}

TEST(FrontEnd, CommandLinesThatDoNotParse) {
  const struct {
    Args args;
    std::string message;
  } cases[] = {
      {{}, "The required parameter 'command' was not specified.\n"},
      {{"-v"}, "The required parameter 'command' was not specified.\n"},
      {{"-x", "get_info"}, "Unknown option 'x'\n"},
      {{"/x", "get_info"}, "Unknown option 'x'\n"},
      {{"--bogus", "get_info"}, "Unknown long option 'bogus'\n"},
      {{"get_info", "-k"}, "Option 'k' requires a value.\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = RunRemote(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + kUsage);
    EXPECT_EQ(r.status, 255);
  }
  // The host option without its value is an error too.
  ProcessResult r = RunRemote({"get_info", "-a"});
  EXPECT_EQ(r.err, "Option 'a' requires a value.\n" + kUsage);
  EXPECT_EQ(r.status, 255);
}

TEST(FrontEnd, InvalidWordsStopTheRunBeforeAnyConnection) {
  const struct {
    Args words;
    std::string named;
  } cases[] = {
      {{"GET_INFO"}, "GET_INFO"},
      {{"Get_info"}, "Get_info"},
      {{"put_config_sensor"}, "put_config_sensor"},
      {{"start=1"}, "start=1"},
      {{"get_info="}, "get_info="},
      {{"get_status1"}, "get_status1"},
      {{"stop "}, "stop "},
      {{"get_status", "bogus", "start"}, "bogus"},
      {{"put_config_sensor=1 2 3 4", "put_config_sensor", "1"}, "put_config_sensor"},
      {{"get_info", "get_version", "reset"}, "reset"},
  };
  for (const auto& c : cases) {
    ProcessResult r = RunWithoutContact(c.words);
    EXPECT_EQ(r.out, InvalidCommandText(c.named));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
  }
}

TEST(FrontEnd, BadKeyWarningRunsIntoTheNextOutput) {
  ProcessResult r = RunWithoutContact({"-k", "1234-5678", "get_info", "Start"});
  EXPECT_EQ(r.out, "invalid key format" + InvalidCommandText("Start"));
  EXPECT_EQ(r.status, 255);
}

TEST(FrontEnd, NonAsciiTextRoundTrips) {
  // An unknown word comes back byte for byte.
  ProcessResult word = RunWithoutContact({"Gr\xC3\xBC\xC3\x9F" "e"});
  EXPECT_EQ(word.out, InvalidCommandText("Gr\xC3\xBC\xC3\x9F" "e"));
  // 19 characters with one accented letter are 20 bytes: refused.
  ProcessResult long_key = RunWithoutContact({"-k", "\xC3\xA9" "bcd-bbbb-cccc-dddd", "x"});
  EXPECT_EQ(long_key.out, "invalid key format" + InvalidCommandText("x"));
  // "éé-bbbb-cccc-dddd" is 19 bytes with dashes at 4, 9 and 14: valid.
  ProcessResult short_key = RunWithoutContact({"-k", "\xC3\xA9\xC3\xA9-bbbb-cccc-dddd", "x"});
  EXPECT_EQ(short_key.out, InvalidCommandText("x"));
}

TEST(FrontEnd, VerboseConnectionLineMasksTheKey) {
  const std::string address = TestAddress();  // nobody listens: refused at once
  const std::string tail = ", port 2000, key ";
  const struct {
    Args key_args;
    std::string warning;
    std::string shown;
  } cases[] = {
      {{}, "", "****-****-****-****"},
      {{"-k", "abcd-EFGH-ijkl-MNOP"}, "", "****-****-****-****"},
      {{"--key", "zz-top"}, "invalid key format", "**-***"},
      // Valid, with multi-byte characters: shown like any valid key.
      {{"-k", "\xC3\xA9\xC3\xA9-bbbb-cccc-dddd"}, "", "****-****-****-****"},
      {{"-k", "a-b--c-d--e-f--g-hi"}, "", "****-****-****-****"},
      // Not valid: one asterisk per character, dashes kept.
      {{"-k", "\xC3\xA9" "bcd-bbbb-cccc-ddd"}, "invalid key format", "****-****-****-***"},
  };
  for (const auto& c : cases) {
    Args args = c.key_args;
    for (const char* a : {"-v", "-a"}) args.push_back(a);
    args.push_back(address);
    args.push_back("get_info");
    ProcessResult r = RunRemote(args);
    EXPECT_EQ(r.out, c.warning + "connect to PEXU: address " + address + tail + c.shown +
                         "\nconnecting...\nERROR: connecting failed\n");
    EXPECT_EQ(r.status, 255);
  }
  // Every spelling of the verbose switch; terse prints only the error.
  for (const char* verbose : {"/v", "--verbose"}) {
    ProcessResult r = RunRemote({verbose, "-a", address, "get_info"});
    EXPECT_EQ(r.out, "connect to PEXU: address " + address + tail +
                         "****-****-****-****\nconnecting...\nERROR: connecting failed\n");
  }
  ProcessResult terse = RunRemote({"-a", address, "get_info"});
  EXPECT_EQ(terse.out, "ERROR: connecting failed\n");
  EXPECT_EQ(terse.status, 255);
}

// The default device address must never be reached from a test: such a
// case runs only where a network namespace of its own can be made.
#define SKIP_UNLESS_NETWORK_CAN_BE_ISOLATED()                                      \
  if (!CanIsolateNetwork())                                                       \
  GTEST_SKIP() << "no network namespace can be made here (unshare -n needs root, " \
                  "unshare -rn user namespaces)"

TEST(FrontEnd, DefaultAddressIsUsedWithoutHostOption) {
  SKIP_UNLESS_NETWORK_CAN_BE_ISOLATED();
  // The default device address is private: only ever tried where no
  // network exists, and there the attempt is rejected at once.
  ProcessResult r = RunRemoteIsolated({"-v", "get_info"});
  std::string expected = std::string("connect to PEXU: address ") + pexu::kDefaultDeviceHost +
                         ", port 2000, key ****-****-****-****\nconnecting...\n";
  for (int i = 0; i < 10; ++i) expected += "still trying to connect...\n";
  EXPECT_EQ(r.out, expected + "ERROR: connecting failed\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_LT(r.seconds, 5.0);
  // An empty host text leaves the default in place.
  ProcessResult empty = RunRemoteIsolated({"-a", "", "get_info"});
  EXPECT_EQ(empty.out, "ERROR: connecting failed\n");
}

TEST(FrontEnd, HostThatDoesNotResolveFailsToConnect) {
  SKIP_UNLESS_NETWORK_CAN_BE_ISOLATED();
  // Never falls back to the default device.
  ProcessResult r = RunRemoteIsolated({"-v", "-a", "no-such-pexu.invalid", "get_info"});
  EXPECT_EQ(r.out,
            "connect to PEXU: address no-such-pexu.invalid, port 2000, key "
            "****-****-****-****\nconnecting...\nERROR: connecting failed\n");
  EXPECT_EQ(r.status, 255);
}

}  // namespace
}  // namespace pexu::test
