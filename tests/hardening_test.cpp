// The remote control against a hostile device, and the key text kept out
// of the process list.

#include <random>
#include <thread>

#include "tests/sim_fixture.h"

namespace pexu::test {
namespace {

class Hardening : public SimTest {};

// A random but valid command line: words, and writes with good counts.
Args RandomCommands(std::mt19937& rng) {
  static const char* const kWords[] = {
      "get_version", "get_info", "get_config_sensor", "get_config_channels",
      "get_config_outputs", "get_status", "get_timer", "start", "stop",
      "reset_counters", "automatic_mode_restart", "put_config_sensor=1 2 3 4",
      "put_config_channels=1 1 2 3 4 5 6", "put_config_outputs=2 1 5 2 6",
  };
  Args args;
  if (rng() % 2) args.push_back("-v");
  for (size_t n = 1 + rng() % 6; n > 0; --n) args.push_back(kWords[rng() % 14]);
  return args;
}

TEST_F(Hardening, HostileDeviceSoak) {
  // Random reply bodies and counts behind a correct echo: every run must
  // end by itself, with 0 or 255, and print nothing on standard error.
  sim::SimOptions options;
  options.faults.hostile = true;
  options.faults.overrides = {{kGetVersion, 8, 2}};  // let most runs go past entry 0
  StartSim(options);
  std::mt19937 rng(20261217);
  int completed = 0;
  for (int run = 0; run < 300; ++run) {
    const Args args = RandomCommands(rng);
    ProcessResult r = Run(args);
    ASSERT_TRUE(r.status == 0 || r.status == 255) << r.status << " " << r.out;
    ASSERT_EQ(r.err, "");
    ASSERT_LT(r.seconds, 10.0);
    // A verbose report never shows a fifth slot.
    ASSERT_EQ(r.out.find("channel_count[5]"), std::string::npos);
    ASSERT_EQ(r.out.find("output 5: number"), std::string::npos);
    completed += r.status == 0;
  }
  EXPECT_GT(completed, 0);
}

// Every form of the key option: the key reaches the device whole (the run
// succeeds, with its exact output), and the process list no longer shows it
// while the run talks to the device.
TEST_F(Hardening, KeyTextIsNotShownInTheProcessList) {
  const std::string key = "Qz7r-Xw2p-Lm9k-Vb4n";
  sim::SimOptions options;
  options.key_text = key;
  options.latency_ms = 150;  // each reply: the run lasts while we look
  StartSim(options);
  const std::string terse = "4711 4 4 1 2 3 4 \n";
  const std::string verbose = VerboseHead() +
                              "execute command 'get_info'\n"
                              "serial_number:    4711\nchannels_count:   4\noutputs_count:    4\n"
                              "output 1: number: 1\noutput 2: number: 2\n"
                              "output 3: number: 3\noutput 4: number: 4\n";
  const struct {
    Args key_args;
    std::string out;
  } forms[] = {
      {{"-k", key}, terse},         {{"--key", key}, terse},     {{"--key=" + key}, terse},
      {{"--key:" + key}, terse},    {{"-k" + key}, terse},       {{"-k=" + key}, terse},
      {{"/k", key}, terse},         {{"/k:" + key}, terse},      {{"-vk" + key}, verbose},
      {{"-vk", key}, verbose},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.key_args[0]);
    Args argv{RemotePath(), "-a", address_};
    argv.insert(argv.end(), form.key_args.begin(), form.key_args.end());
    argv.push_back("get_info");
    const size_t before = sim_->ConnectionCount();
    ChildProcess child(argv);
    // The options are read and the key hidden before the run connects.
    WaitForConnections(before + 1);
    ASSERT_GT(sim_->ConnectionCount(), before) << "the run never reached the device";
    const std::string shown = CommandLineOf(child.pid());
    EXPECT_NE(shown.find("get_info"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(key), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Qz7r"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Vb4n"), std::string::npos) << shown;
    ProcessResult r = child.Wait();
    EXPECT_EQ(r.out, form.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace pexu::test
