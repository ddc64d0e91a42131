/*
 * Tests ParseCommandLine and its helpers with tables of cases: number reading, accepted argument
 * sets each checked by a predicate on the resulting CommandLine, refused sets that must give a
 * reason, the exact wording of some reasons, the overwriting of the key in argv, and the options
 * the help text must name. Every case builds an argv the way main receives one: the program name
 * first, then the arguments, then a null pointer. Only the public functions of command_line.h are
 * used, so the tests hold whatever way the parser is built inside.
 */
#include "sim/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace pexu::sim {
namespace {

// Parses "pexu-sim" followed by `args`.
bool Parse(std::vector<std::string> args, CommandLine* line, std::string* error) {
  // The program name is put first so that argc counts it as main's argc does, and the parser sees
  // the case's own arguments from argv[1] on.
  args.insert(args.begin(), "pexu-sim");
  std::vector<char*> argv;
  // The pointers come from data() of the strings in `args`, which is not resized after this loop,
  // so they stay valid for the call and let the parser write into the very buffers.
  for (std::string& arg : args) argv.push_back(arg.data());
  // argv[argc] is a null pointer, as for a real main, so a parser that walks to the null entry
  // stops at the right place.
  argv.push_back(nullptr);
  // argc leaves out the null entry just added, so it equals the number of strings, program name
  // included.
  return ParseCommandLine(int(args.size()), argv.data(), line, error);
}

// A leading zero stays decimal ("010" is 10, not octal); both decimal and 0x-hex take exactly
// UINT64_MAX and refuse one more, and signs, spaces, trailing letters, an empty text and a bare
// "0x" are all refused.
TEST(SimCommandLine, Numbers) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const struct {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", true, 0},
      {"2000", true, 2000},
      {"010", true, 10},
      {"0x1F", true, 31},
      {"18446744073709551615", true, kMax},
      {"0xFFFFFFFFFFFFFFFF", true, kMax},
      {"18446744073709551616", false, 0},
      {"0x10000000000000000", false, 0},
      {"", false, 0},
      {"0x", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"12a", false, 0},
      {"0x1g", false, 0},
      {" 1", false, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    // The value starts at 12345, not at any case's expected value, so a success that left it
    // untouched would show as a mismatch; for refused texts the value is not checked.
    uint64_t value = 12345;
    EXPECT_EQ(ParseNumber(test.text, &value), test.ok);
    if (test.ok) {
      EXPECT_EQ(value, test.value);
    }
  }
}

TEST(SimCommandLine, GoodOptions) {
  const struct {
    std::vector<std::string> args;
    std::function<bool(const CommandLine&)> holds;
  } cases[] = {
      {{}, [](const CommandLine& l) {
         // With no arguments the key text is the one DefaultKeyText gives, and keyed mode is on
         // because --plain was not given.
         return l.options.listen == "127.0.0.1" && l.options.port == 2000 &&
                !l.options.plain && l.options.key_text == DefaultKeyText() && !l.help;
       }},
      {{"--help"}, [](const CommandLine& l) { return l.help; }},
      {{"--version"}, [](const CommandLine& l) { return l.version && !l.help; }},
      {{"-l", "127.3.9.9", "--port", "0x7d1"},
       [](const CommandLine& l) { return l.options.listen == "127.3.9.9" && l.options.port == 2001; }},
      {{"--key", "abcd-efgh-ijkl-mnop", "-v"}, [](const CommandLine& l) {
         return l.options.key_text == "abcd-efgh-ijkl-mnop" && l.options.verbose;
       }},
      {{"--plain", "--rate", "0.5"},
       [](const CommandLine& l) { return l.options.plain && l.options.objects_per_second == 0.5; }},
      {{"--silent-after", "3"}, [](const CommandLine& l) { return l.options.faults.silent_after_request == 3; }},
      {{"--close-after-key-request"},
       [](const CommandLine& l) { return l.options.faults.close_after_key_request; }},
      {{"--close-after", "3", "--close-after-reply", "0x2"}, [](const CommandLine& l) {
         const Faults& f = l.options.faults;
         return f.close_after_request == 3 && f.close_after_reply == 2 &&
                !f.close_after_key_request;
       }},
      {{"--key-reply-bytes", "16"}, [](const CommandLine& l) { return l.options.faults.key_reply_bytes == 16; }},
      {{"--key-reply-code", "0xFFFFFFFF00000001"},
       [](const CommandLine& l) { return l.options.faults.key_reply_code == 0xFFFFFFFF00000001u; }},
      {{"--echo", "get_status=8", "--echo", "2=0x100000002"}, [](const CommandLine& l) {
         // A command may be named by word or by number: "2" maps to kGetVersion here, and echo
         // values wider than 32 bits, such as 0x100000002, are kept whole.
         const auto& echo = l.options.faults.echo;
         return echo.size() == 2 && echo.at(kGetStatus) == 8 && echo.at(kGetVersion) == 0x100000002u;
       }},
      {{"--surplus-after", "2", "--surplus-bytes", "a1B2"}, [](const CommandLine& l) {
         const Faults& f = l.options.faults;
         // Surplus bytes are hex pairs read without regard to case, so "a1B2" becomes the two
         // bytes 0xa1 and 0xb2.
         return f.surplus_after_request == 2 && f.surplus == std::vector<uint8_t>{0xa1, 0xb2};
       }},
      {{"--split", "5:20"}, [](const CommandLine& l) {
         // "5:20" splits at the colon into a piece size of 5 bytes and a gap of 20 milliseconds.
         return l.options.faults.split_piece_bytes == 5 && l.options.faults.split_gap_ms == 20;
       }},
      {{"--override", "get_version:8=3", "--override", "99:0=7"}, [](const CommandLine& l) {
         // Overrides are kept in the order given, and a code given only as a number (99) is
         // accepted here.
         const auto& o = l.options.faults.overrides;
         return o.size() == 2 && o[0].code == kGetVersion && o[0].offset == 8 && o[0].value == 3 &&
                o[1].code == 99 && o[1].offset == 0 && o[1].value == 7;
       }},
      {{"--result", "start=3", "--result", "put_config_channels=0x10"}, [](const CommandLine& l) {
         const auto& r = l.options.faults.result_codes;
         return r.at(kStart) == 3 && r.at(kPutConfigChannels) == 16;
       }},
      {{"--ignore-write", "put_config_sensor", "--ignore-write", "22"}, [](const CommandLine& l) {
         // The number 22 names the same command as put_config_outputs, so the set holds two codes;
         // a set also drops a command named twice.
         return l.options.faults.ignored_writes ==
                std::set<CommandCode>{kPutConfigSensor, kPutConfigOutputs};
       }},
      {{"--devices", "8", "--faulty-devices", "2,5-7", "--faulty-devices", "8-8"},
       [](const CommandLine& l) {
         // Each comma-separated item becomes one range, a single number giving a range of one, and
         // repeating the option appends; "8-8" with eight devices shows the last device is
         // allowed.
         const auto& r = l.options.faulty_devices;
         return r.size() == 3 && r[0].first == 2 && r[0].last == 2 && r[1].first == 5 &&
                r[1].last == 7 && r[2].first == 8 && r[2].last == 8;
       }},
      {{}, [](const CommandLine& l) {
         return l.options.faulty_devices.empty() && l.options.faults.ignored_writes.empty();
       }},
      {{"--close-on-accept", "--hostile"}, [](const CommandLine& l) {
         return l.options.faults.close_on_accept && l.options.faults.hostile;
       }},
      {{}, [](const CommandLine& l) { return !l.background && l.pid_file.empty(); }},
      {{"--background", "--pid-file", "sim.pid"},
       [](const CommandLine& l) { return l.background && l.pid_file == "sim.pid"; }},
      {{"--rate", "1e6"}, [](const CommandLine& l) { return l.options.objects_per_second == 1e6; }},
      {{"--rate", "0"}, [](const CommandLine& l) { return l.options.objects_per_second == 0; }},
      {{"--latency", "300"}, [](const CommandLine& l) { return l.options.latency_ms == 300; }},
      {{}, [](const CommandLine& l) {
         return l.options.latency_ms == 0 && l.options.devices == 1 &&
                l.options.profile.serial_number == kDefaultSerialNumber &&
                l.options.profile.channels == 4 && l.options.profile.outputs == 4;
       }},
      {{"--devices", "10000", "--listen", "127.0.0.1"},
       [](const CommandLine& l) { return l.options.devices == 10000; }},
      {{"--devices", "5", "--listen", "127.255.255.250"},
       [](const CommandLine& l) { return l.options.devices == 5; }},
      {{"--listen", "127.255.255.254"},
       [](const CommandLine& l) { return l.options.listen == "127.255.255.254"; }},
      {{"--serial", "0xFFFFFFFFFFFFFFFF"},
       [](const CommandLine& l) { return l.options.profile.serial_number == UINT64_MAX; }},
      {{"--channels", "0", "--outputs", "4"}, [](const CommandLine& l) {
         return l.options.profile.channels == 0 && l.options.profile.outputs == 4;
       }},
      // The key's groups count bytes: an accented letter takes two.
      {{"--key", "\xC3\xA9" "ab-cdef-ghij-klmn"},
       [](const CommandLine& l) { return l.options.key_text == "\xC3\xA9" "ab-cdef-ghij-klmn"; }},
  };
  // ASSERT stops this case at the first refusal and prints the parser's reason, since the
  // predicate would be meaningless on a partly filled CommandLine.
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    CommandLine line;
    std::string error;
    ASSERT_TRUE(Parse(test.args, &line, &error)) << error;
    EXPECT_TRUE(test.holds(line));
  }
}

// Every set here must fail with a non-empty reason, including clashes between options
// (--ignore-write and --result on one command) and limits that depend on another option, such as
// --faulty-devices against the device count or --devices against the --listen address.
TEST(SimCommandLine, BadOptionsAreRefusedWithAReason) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"-x"},
      {"stray"},
      {"--port"},
      {"--port", "65536"},
      {"--port", "20o0"},
      {"--listen", "198.51.100.7"},
      {"--listen", "localhost"},
      {"--key", "sec-ret-text"},
      {"--key", "abcd-efgh-ijkl-mnop", "--plain"},
      {"--rate", "-1"},
      {"--rate", "fast"},
      {"--silent-after", "0"},
      {"--close-after", "0"},
      {"--close-after", "-1"},
      {"--close-after-reply", "x"},
      {"--close-after-reply"},
      {"--key-reply-bytes", "25"},
      {"--echo", "2"},
      {"--echo", "no_such_command=1"},
      {"--surplus-after", "1"},
      {"--surplus-bytes", "abc"},
      {"--surplus-after", "1", "--surplus-bytes", "zz"},
      {"--split", "0:10"},
      {"--split", "8"},
      {"--override", "get_version:16=1"},
      {"--override", "get_info:4=1"},
      {"--override", "2=1"},
      {"--result", "get_status=1"},
      {"--result", "99=1"},
      {"--ignore-write", "start"},
      {"--ignore-write", "get_config_sensor"},
      {"--ignore-write", "put_config"},
      {"--ignore-write", "put_config_outputs", "--result", "put_config_outputs=0"},
      {"--faulty-devices", "2"},
      {"--faulty-devices", "0"},
      {"--devices", "4", "--faulty-devices", "3-2"},
      {"--devices", "4", "--faulty-devices", "4-5"},
      {"--devices", "4", "--faulty-devices", "1,"},
      {"--devices", "4", "--faulty-devices", ""},
      {"--devices", "4", "--faulty-devices", "1-2-3"},
      {"--devices", "4", "--faulty-devices", "-2"},
      {"--rate", "1e20"},
      {"--rate", "1e308"},
      {"--rate", "1000001"},
      {"--rate", "inf"},
      {"--rate", "nan"},
      {"--latency", "600001"},
      {"--latency", "-1"},
      {"--devices", "0"},
      {"--devices", "10001"},
      {"--devices", "7", "--listen", "127.255.255.250"},
      {"--devices", "6", "--listen", "127.255.255.250"},
      {"--listen", "127.255.255.255"},
      {"--serial", "0xFFFFFFFFFFFFFFFF", "--devices", "2"},
      {"--channels", "5"},
      {"--outputs", "-1"},
      {"--key", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" "-1111-2222-333"},
      {"--verbose=2"},
      {"--hostile=1"},
      {"--background=yes"},
      {"--pid-file"},
      {"--pid-file", ""},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    CommandLine line;
    std::string error;
    EXPECT_FALSE(Parse(args, &line, &error));
    // An empty reason would leave the user with no hint, so each refusal must say something.
    EXPECT_FALSE(error.empty());
    // "sec-ret-text" is the only key-like text in these cases; the check makes sure a refused key
    // is never echoed back in the reason.
    EXPECT_EQ(error.find("sec-ret-text"), std::string::npos);
  }
}

// The reasons name the option and the rule, and quote the given value only where it is not a key:
// "--verb=2" is reported under the full name '--verbose', and "--kye=sec-ret-text" names only the
// option part.
TEST(SimCommandLine, ReasonsNameTheFaultWithoutTheValue) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--verbose=2"}, "option '--verbose' takes no value"},
      {{"--verb=2"}, "option '--verbose' takes no value"},
      {{"--hostile=1"}, "option '--hostile' takes no value"},
      {{"--kye=sec-ret-text"}, "unknown option: --kye"},
      {{"-x"}, "unknown option: -x"},
      {{"--key"}, "option needs a value: --key"},
      {{"--key", "sec-ret-text"},
       "--key: a key text is four groups of four bytes joined by dashes (bytes, not "
       "characters: an accented letter counts two)"},
      {{"--rate", "1e20"}, "--rate: objects per second from 0 to 1000000"},
      {{"--listen", "127.255.255.255"},
       "--listen: not a loopback IPv4 address that a client can reach (127.0.0.0 to "
       "127.255.255.254): '127.255.255.255'"},
      {{"--listen", "127.255.255.250", "--devices", "6"},
       "--devices: 6 addresses from 127.255.255.250 run past 127.255.255.254"},
      {{"--ignore-write", "start"}, "--ignore-write: not a configuration write: 30"},
      {{"--ignore-write", "put_config_sensor", "--result", "put_config_sensor=0"},
       "--ignore-write and --result both name put_config_sensor"},
      {{"--devices", "4", "--faulty-devices", "2,4-5"},
       "--faulty-devices: 4-5 is not among the devices 1 to 4"},
      {{"--faulty-devices", "2"}, "--faulty-devices: 2 is not among the devices 1 to 1"},
      {{"--faulty-devices", "2,x"},
       "--faulty-devices: expected device numbers from 1 and ranges of them, such as 2,5-7: "
       "'2,x'"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    CommandLine line;
    std::string error;
    EXPECT_FALSE(Parse(test.args, &line, &error));
    EXPECT_EQ(error, test.error);
  }
}

// After parsing, key_text must hold the key while the argv entry that carried it is overwritten in
// place with as many 'x' as the key has characters (19), whether the key came as its own argument,
// after "--key=", or joined to a cluster of short options.
TEST(SimCommandLine, KeyValueIsOverwrittenWhereItWasGiven) {
  const std::string key = "Zq7!-secr-etxt-k3y_";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> after;
  } cases[] = {
      {{"-k", key, "-v"}, {"-k", std::string(19, 'x'), "-v"}},
      {{"--key=" + key}, {"--key=" + std::string(19, 'x')}},
      {{"-pvk" + key}, {"-pvk" + std::string(19, 'x')}},
      {{"--listen", "127.3.9.9", "--key", key}, {"--listen", "127.3.9.9", "--key", std::string(19, 'x')}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.args[0]);
    std::vector<std::string> args = test.args;
    args.insert(args.begin(), "pexu-sim");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    CommandLine line;
    std::string error;
    // The result is not checked: this case is only about where the key ends up and what is left in
    // argv.
    ParseCommandLine(int(args.size()), argv.data(), &line, &error);
    EXPECT_EQ(line.options.key_text, key);
    std::vector<std::string> seen;
    // Reading through argv rather than through the case's table shows what the parser wrote into
    // the same buffers that args holds.
    for (size_t i = 1; i < args.size(); ++i) seen.push_back(argv[i]);
    // Both lists are sorted so the check compares only which strings remain, whatever order the
    // parser leaves the argv entries in.
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected = test.after;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
  }
}

// The help text must name every option and some phrases of the device's rules; "--close-after "
// ends with a space so that it is not satisfied by --close-after-key-request or
// --close-after-reply alone.
TEST(SimCommandLine, HelpStatesTheDeviceRules) {
  const std::string help = UsageText();
  for (const char* option :
       {"--listen", "--port", "--key", "--plain", "--verbose", "--rate", "--silent-after",
        "--close-after-key-request", "--key-reply-bytes", "--key-reply-code", "--echo",
        "--surplus-after", "--surplus-bytes", "--split", "--override", "--result",
        "--close-on-accept", "--hostile", "--ignore-write", "--faulty-devices",
        "simulator's own rules", "--devices", "--latency",
        "--serial", "--channels", "--outputs", "four bytes", "valid unless --override changes it",
        "--background", "--pid-file", "--close-after ", "--close-after-reply", "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace pexu::sim
