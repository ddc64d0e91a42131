// Device commands end to end: every query report, configuration write and
// control command of the real pexu-remote against the simulator.

#include "tests/sim_fixture.h"

namespace pexu::test {
namespace {

// Extends SimTest with LastRequest, which needs at least one logged request, and Head, which
// builds the expected verbose text up to a command's announcement line.
class Commands : public SimTest {
 protected:
  // The deciphered request the device received last.
  std::vector<uint8_t> LastRequest() const { return sim_->Requests().back().bytes; }

  // What the verbose head says up to and including the first announcement.
  std::string Head(const std::string& announcement) const {
    // The announcement carries its own closing quote where the remote prints one: "get_info'"
    // yields "execute command 'get_info'", while "get_status" yields a line without it.
    return VerboseHead() + "execute command '" + announcement + "\n";
  }
};

// The verbose channel lines of slots 1 and 2 at their starting values, for the case that forces
// the channel count to 2.
const char kChannelsVerboseSlot1[] =
    "channel 1: minimum_size_in_100um:                  10\n"
    "channel 1: minimum_passing_time_in_us:             1000\n"
    "channel 1: minimum_area_in_us_x_100um:             5000\n"
    "channel 1: gap_suppression_time_in_us:             2000\n"
    "channel 1: minimum_expected_passing_time_in_100us: 20\n";
const char kChannelsVerboseSlot2[] =
    "channel 2: minimum_size_in_100um:                  10\n"
    "channel 2: minimum_passing_time_in_us:             1000\n"
    "channel 2: minimum_area_in_us_x_100um:             5000\n"
    "channel 2: gap_suppression_time_in_us:             2000\n"
    "channel 2: minimum_expected_passing_time_in_100us: 20\n";

// A query against the simulator's starting state, with some reply fields
// forced, and its report in both forms.
struct QueryCase {
  const char* word;
  const char* announced;  // as the verbose announcement spells it
  // Each override names a command, a byte offset in its reply and the value forced there.
  std::vector<sim::FieldOverride> overrides;
  std::string verbose;
  std::string terse;
};

// Above the signed 64-bit maximum, so a report of 9223372036854775813 for kBit63 + 5 shows the
// value is printed unsigned.
const uint64_t kBit63 = 0x8000000000000000ull;

// Counts in a reply limit only the verbose report: outputs_count 0 lists no outputs, 2 lists two
// and 1000 lists the four there are, while the terse form prints all four slots every time.
// Detection modes 5 and 2^32 read "unknwon" verbosely but print as numbers tersely. Channel count
// 0 prints no slot verbosely. The override at offsets 80 and 112 shows that terse order puts
// offset 112 before 80.
const QueryCase kQueries[] = {
    {"get_info", "get_info'", {},
     "serial_number:    4711\nchannels_count:   4\noutputs_count:    4\n"
     "output 1: number: 1\noutput 2: number: 2\noutput 3: number: 3\noutput 4: number: 4\n",
     "4711 4 4 1 2 3 4 \n"},
    {"get_info", "get_info'", {{kGetInfo, 8, kBit63 + 5}, {kGetInfo, 24, 0}},
     "serial_number:    9223372036854775813\nchannels_count:   4\noutputs_count:    0\n",
     "9223372036854775813 4 0 1 2 3 4 \n"},
    {"get_info", "get_info'", {{kGetInfo, 24, 2}, {kGetInfo, 40, ~0ull}},
     "serial_number:    4711\nchannels_count:   4\noutputs_count:    2\n"
     "output 1: number: 1\noutput 2: number: 18446744073709551615\n",
     "4711 4 2 1 18446744073709551615 3 4 \n"},
    {"get_info", "get_info'", {{kGetInfo, 24, 1000}},
     "serial_number:    4711\nchannels_count:   4\noutputs_count:    1000\n"
     "output 1: number: 1\noutput 2: number: 2\noutput 3: number: 3\noutput 4: number: 4\n",
     "4711 4 1000 1 2 3 4 \n"},
    {"get_config_sensor", "get_config_sensor'", {},
     "detection_mode:                        LEAVING\n"
     "minimum_allowed_passing_time_in_us:    1000\n"
     "maximum_allowed_passing_time_in_100ms: 50\n"
     "minimum_allowed_size_in_100um:         10\n",
     "2 1000 50 10\n"},
    {"get_config_sensor", "get_config_sensor'", {{kGetConfigSensor, 8, 5}},
     "detection_mode:                        unknwon\n"
     "minimum_allowed_passing_time_in_us:    1000\n"
     "maximum_allowed_passing_time_in_100ms: 50\n"
     "minimum_allowed_size_in_100um:         10\n",
     "5 1000 50 10\n"},
    {"get_config_sensor", "get_config_sensor'", {{kGetConfigSensor, 8, 0x100000000ull}},
     "detection_mode:                        unknwon\n"
     "minimum_allowed_passing_time_in_us:    1000\n"
     "maximum_allowed_passing_time_in_100ms: 50\n"
     "minimum_allowed_size_in_100um:         10\n",
     "4294967296 1000 50 10\n"},
    {"get_config_channels", "get_config_channels'", {{kGetConfigChannels, 8, 2}},
     std::string("channels count:                                    2\n") +
         kChannelsVerboseSlot1 + kChannelsVerboseSlot2,
     "1 10 1000 5000 2000 20 2 10 1000 5000 2000 20 3 10 1000 5000 2000 20 "
     "4 10 1000 5000 2000 20 \n"},
    {"get_config_channels", "get_config_channels'",
     {{kGetConfigChannels, 8, 0}, {kGetConfigChannels, 80, 7}, {kGetConfigChannels, 112, 9}},
     "channels count:                                    0\n",
     "1 10 9 7 2000 20 2 10 1000 5000 2000 20 3 10 1000 5000 2000 20 "
     "4 10 1000 5000 2000 20 \n"},
    {"get_config_outputs", "get_config_outputs'", {{kGetConfigOutputs, 56, 42}},
     "outputs count:      4\noutput 1: quantity: 1\noutput 2: quantity: 42\n"
     "output 3: quantity: 1\noutput 4: quantity: 1\n",
     "4 1 1 2 42 3 1 4 1 \n"},
    {"get_status", "get_status", {},
     "running:              NO\nsignal_stength_ok:    YES\nlatest_error:         RC_ERROR_NONE\n"
     "channel_count[1]:     0\nchannel_count[2]:     0\nchannel_count[3]:     0\n"
     "channel_count[4]:     0\noutput 1: count:      0\noutput 2: count:      0\n"
     "output 3: count:      0\noutput 4: count:      0\n",
     "0 1 0 4 0 0 0 0 4 1 0 2 0 3 0 4 0 \n"},
    {"get_status", "get_status",
     {{kGetStatus, 8, 2}, {kGetStatus, 16, 0x100000001ull}, {kGetStatus, 24, 4},
      {kGetStatus, 32, 0}, {kGetStatus, 72, 0}},
     "running:              NO\nsignal_stength_ok:    NO\nlatest_error:         unknown\n",
     "0 0 4 0 0 0 0 0 0 1 0 2 0 3 0 4 0 \n"},
    {"get_status", "get_status",
     {{kGetStatus, 8, 1}, {kGetStatus, 24, 3}, {kGetStatus, 32, 1}, {kGetStatus, 40, 17},
      {kGetStatus, 72, 5}, {kGetStatus, 112, kBit63}},
     "running:              YES\nsignal_stength_ok:    YES\nlatest_error:         RC_ERROR_OTHER\n"
     "channel_count[1]:     17\noutput 1: count:      9223372036854775808\n"
     "output 2: count:      0\noutput 3: count:      0\noutput 4: count:      0\n",
     "1 1 3 1 17 0 0 0 5 1 9223372036854775808 2 0 3 0 4 0 \n"},
    {"get_timer", "get_timer", {{kGetTimer, 8, 123}, {kGetTimer, 16, ~0ull}},
     "object_detection_timer_in_us: 123\ngeneral_purpose_timer_in_us:  18446744073709551615\n",
     "123 18446744073709551615\n"},
};

// Each case needs its own overrides, so a simulator is started per case and reset at the end,
// leaving the next StartSim to begin from the starting state.
TEST_F(Commands, EveryQueryInBothForms) {
  for (const auto& q : kQueries) {
    SCOPED_TRACE(q.verbose);
    sim::SimOptions options;
    options.faults.overrides = q.overrides;
    StartSim(options);
    ProcessResult verbose = Run({"-v", q.word});
    EXPECT_EQ(verbose.out, Head(q.announced) + q.verbose);
    EXPECT_EQ(verbose.status, 0);
    ProcessResult terse = Run({q.word});
    EXPECT_EQ(terse.out, q.terse);
    EXPECT_EQ(terse.err, "");
    EXPECT_EQ(terse.status, 0);
    sim_.reset();
  }
}

// The remote sends get_version (code 2) first on every run without printing it, so two explicit
// get_version words give two lines but three requests.
TEST_F(Commands, GetVersionPrintsOnlyWhenAsked) {
  StartSim();
  ProcessResult r = Run({"get_version", "get_version"});
  EXPECT_EQ(r.out, "2\n2\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Codes(), (std::vector<CommandCode>{2, 2, 2}));
}

TEST_F(Commands, WrongInterfaceVersionEndsTheRun) {
  // 0x100000002 has 2 in its low 32 bits, so rejecting it shows the version check compares all 64
  // bits.
  for (uint64_t version : {uint64_t(3), uint64_t(0x100000002ull)}) {
    sim::SimOptions options;
    options.faults.overrides = {{kGetVersion, 8, version}};
    StartSim(options);
    ProcessResult verbose = Run({"-v", "get_info", "start"});
    EXPECT_EQ(verbose.out, "connect to PEXU: address " + address_ +
                               ", port 2000, key ****-****-****-****\nconnecting...\n"
                               "connection established\nexecute command 'get_version'\n"
                               "interface_version: " + std::to_string(version) +
                               "\nwrong interface version\n");
    EXPECT_EQ(verbose.status, 255);
    ProcessResult terse = Run({"get_info"});
    EXPECT_EQ(terse.out, "wrong interface version\n");
    EXPECT_EQ(terse.status, 255);
    ProcessResult explicit_version = Run({"get_version", "get_info"});
    EXPECT_EQ(explicit_version.out, "wrong interface version\n");
    EXPECT_EQ(Codes(), (std::vector<CommandCode>{2, 2, 2}));  // nothing after entry 0
    // start, the last word of the first run, was never sent, so the device is still stopped.
    EXPECT_FALSE(sim_->State().running);
    sim_.reset();
  }
}

TEST_F(Commands, ChannelsWriteSendsExactlyItsSlots) {
  // After a full channels reply has filled the buffer, a one-channel
  // write still sends slots 1 to 3 as zeros.
  sim::SimOptions options;
  // The device's result for the write is forced to 0, so the run succeeds and the test looks only
  // at the bytes sent.
  options.faults.result_codes[kPutConfigChannels] = 0;
  StartSim(options);
  ProcessResult r = Run({"get_config_channels", "put_config_channels=1 7 10 20 30 40 50"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<uint8_t> request = LastRequest();
  // 208 bytes: an 8-byte command code, an 8-byte count, and six 8-byte fields for each of four
  // slots, 4 * 6 * 8 = 192.
  ASSERT_EQ(request.size(), 208u);
  std::vector<uint8_t> expected(208, 0);
  const struct {
    size_t offset;
    uint64_t value;
  } fields[] = {{0, 21}, {8, 1}, {16, 7}, {48, 10}, {80, 30}, {112, 20}, {144, 40}, {176, 50}};
  for (const auto& f : fields) WriteField(expected.data(), f.offset, f.value);
  EXPECT_EQ(request, expected);
}

TEST_F(Commands, SensorAndOutputsWritesConvertTheirNumbers) {
  sim::SimOptions options;
  options.faults.result_codes[kPutConfigSensor] = 0;
  options.faults.result_codes[kPutConfigOutputs] = 0;
  StartSim(options);
  // Leading + or 0 is accepted and trailing letters are dropped. A non-number reads as 0.
  // 99999999999 becomes 2147483647, -1 becomes all ones, and -2147483649 becomes
  // 0xFFFFFFFF80000000. Any whitespace separates numbers, and "1,2" reads as the single number 1.
  // An outputs write fills the count, four numbers and four quantities, with unused slots left 0.
  const struct {
    std::string parameter;
    std::vector<uint64_t> fields;  // from offset 8 on
  } cases[] = {
      {"put_config_sensor=+2 02 2abc 12abc", {2, 2, 2, 12}},
      {"put_config_sensor=abc 99999999999 -1 -2147483649",
       {0, 2147483647, ~0ull, 0xFFFFFFFF80000000ull}},
      {"put_config_sensor= \t1\r\n2   3\n\n4 ", {1, 2, 3, 4}},
      {"put_config_sensor=1,2 3 4 5", {1, 3, 4, 5}},
      {"put_config_outputs=1 3 500", {1, 3, 0, 0, 0, 500, 0, 0, 0}},
      {"put_config_outputs=0", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"put_config_outputs=02 1 -1 4 8", {2, 1, 4, 0, 0, ~0ull, 8, 0, 0}},
  };
  for (const auto& c : cases) {
    // The report comes from the read before the write; it is expected at the starting values on
    // every pass.
    ProcessResult r = Run({"get_config_outputs", c.parameter});
    EXPECT_EQ(r.out, "4 1 1 2 1 3 1 4 1 \n") << c.parameter;
    EXPECT_EQ(r.status, 0) << c.parameter;
    const std::vector<uint8_t> request = LastRequest();
    // A sensor write is 40 bytes (command plus 4 fields), an outputs write 80 (command plus 9).
    ASSERT_EQ(request.size(), 8 * (c.fields.size() + 1)) << c.parameter;
    for (size_t i = 0; i < c.fields.size(); ++i)
      EXPECT_EQ(Field(request, 8 * (i + 1)), c.fields[i]) << c.parameter << " field " << i;
  }
}

TEST_F(Commands, BadArgumentListsSendNothing) {
  // channels31 is a count of 5 and 30 more numbers, 1 + 6 * 5 = 31 in all, and outputs11 is a
  // count of 5 with 1 + 2 * 5 = 11. Both fit their count's arithmetic yet are refused as a wrong
  // count.
  std::string channels31 = "put_config_channels=5";
  for (int i = 0; i < 30; ++i) channels31 += " 1";
  std::string outputs11 = "put_config_outputs=5";
  for (int i = 0; i < 10; ++i) outputs11 += " 1";
  const std::string count = "ERROR: invalid parameter count\n";
  const std::string challes = "ERROR: invalid challes count\n";
  // A total that fits no count, such as six channel values or two output values, gives the count
  // message. A total that fits a count (7 for one channel, 3 for one output) but comes with a
  // different leading count, 2 or abc read as 0, gives the challes message.
  const struct {
    std::string parameter;
    std::string announced;
    std::string message;
  } cases[] = {
      {"put_config_sensor=", "put_config_sensors'", count},
      {"put_config_sensor=1 2 3", "put_config_sensors'", count},
      {"put_config_sensor=1 2 3 4 5", "put_config_sensors'", count},
      {"put_config_channels=", "put_config_channels'", count},
      {"put_config_channels=1 2 3 4 5 6", "put_config_channels'", count},
      {channels31, "put_config_channels'", count},
      {"put_config_channels=2 1 2 3 4 5 6", "put_config_channels'", challes},
      {"put_config_channels=abc 1 2 3 4 5 6", "put_config_channels'", challes},
      {"put_config_outputs=1 2", "put_config_outputs'", count},
      {outputs11, "put_config_outputs'", count},
      {"put_config_outputs=2 1 2", "put_config_outputs'", challes},
  };
  StartSim();
  size_t seen = 0;
  for (const auto& c : cases) {
    // start follows the bad list so the test can see that nothing after it is sent.
    ProcessResult r = Run({"-v", c.parameter, "start"});
    EXPECT_EQ(r.out, Head(c.announced) + c.message) << c.parameter;
    EXPECT_EQ(r.status, 255);
    const std::vector<CommandCode> codes = Codes();
    // seen marks where the previous run's requests end, so each run is checked alone: only the
    // implicit get_version, code 2.
    EXPECT_EQ(std::vector<CommandCode>(codes.begin() + seen, codes.end()),
              std::vector<CommandCode>{2})
        << c.parameter;
    seen = codes.size();
  }
  // Earlier commands have run and printed when the bad list is found.
  ProcessResult r = Run({"get_status", "put_config_sensor=1 2 3"});
  EXPECT_EQ(r.out, "0 1 0 4 0 0 0 0 4 1 0 2 0 3 0 4 0 \nERROR: invalid parameter count\n");
  EXPECT_EQ(r.status, 255);
}

TEST_F(Commands, WrittenConfigurationIsReadBack) {
  StartSim();
  ProcessResult r = Run({"put_config_sensor=4 100 20 5", "get_config_sensor",
                         "put_config_outputs=2 3 100 4 250", "get_config_outputs",
                         "put_config_channels=1 2 11 12 13 14 15", "get_config_channels"});
  // The outputs write with count 2 replaces slots 1 and 2, slots 3 and 4 keep their values, and
  // the terse report still prints all four. The channels write replaces only slot 1, and its third
  // and fourth numbers print in the order given.
  EXPECT_EQ(r.out,
            "4 100 20 5\n"
            "2 3 100 4 250 3 1 4 1 \n"
            "2 11 12 13 14 15 2 10 1000 5000 2000 20 3 10 1000 5000 2000 20 "
            "4 10 1000 5000 2000 20 \n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Commands, ControlCommandsSucceedSilently) {
  StartSim();
  ProcessResult r = Run({"put_config_sensor=4 1000 50 10", "start", "automatic_mode_restart",
                         "reset_counters", "stop"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  // 2 is the implicit get_version, then one code per word: 20 sensor write, 30 start, 33
  // automatic_mode_restart, 32 reset_counters, 31 stop.
  EXPECT_EQ(Codes(), (std::vector<CommandCode>{2, 20, 30, 33, 32, 31}));
  // The verbose announcement of a sensor write says put_config_sensors, while its success line
  // repeats the argument exactly, double space included.
  ProcessResult verbose = Run({"-v", "stop", "put_config_sensor=4  100 20 5", "start"});
  EXPECT_EQ(verbose.out, VerboseHead() +
                             "execute command 'stop'\ncommand 'stop' succeeded\n"
                             "execute command 'put_config_sensors'\n"
                             "command 'put_config_sensor=4  100 20 5' succeeded\n"
                             "execute command 'start'\ncommand 'start' succeeded\n");
  EXPECT_EQ(verbose.status, 0);
}

// Any nonzero result for reset_counters ends the run: results 1 to 4 have texts, and other values
// print as unknown without a line end. stop (31) is never sent.
TEST_F(Commands, RefusalsEndTheRun) {
  const struct {
    ResultCode result;
    std::string text;
  } cases[] = {
      {1, "invalid command\n"},
      {2, "invalid parameter\n"},
      {3, "PEXU not stopped\n"},
      {4, "PEXU not in automatic mode\n"},
      {5, "unknown error code 5"},
      {0x100000001ull, "unknown error code 4294967297"},
      {~0ull, "unknown error code 18446744073709551615"},
  };
  for (const auto& c : cases) {
    sim::SimOptions options;
    options.faults.result_codes[kResetCounters] = c.result;
    StartSim(options);
    ProcessResult r = Run({"get_timer", "reset_counters", "stop"});
    // Skips the get_timer report on the first line.
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "ERROR: command failed: " + c.text);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(Codes(), (std::vector<CommandCode>{2, 8, 32}));
    sim_.reset();
  }
}

// One simulator serves all cases in turn: the third case starts it, then tries a sensor write
// while it runs.
TEST_F(Commands, TheDeviceRefusesByItsOwnRules) {
  StartSim();
  const struct {
    Args args;
    std::string out;
  } cases[] = {
      {{"automatic_mode_restart"}, "ERROR: command failed: PEXU not in automatic mode\n"},
      {{"put_config_outputs=1 9 1"}, "ERROR: command failed: invalid parameter\n"},
      {{"start", "put_config_sensor=1 2 3 4", "stop"}, "ERROR: command failed: PEXU not stopped\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 255);
  }
  EXPECT_TRUE(sim_->State().running);  // the stop after the refusal was never sent
}

}  // namespace
}  // namespace pexu::test
