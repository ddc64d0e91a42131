// The remote control against a hostile device, and the key text kept out
// of the process list.

#include <fstream>
#include <iterator>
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

// The command line a process shows to every local user.
std::string ShownCommandLine(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST_F(Hardening, KeyTextIsNotShownInTheProcessList) {
  const std::string key = "Qz7r-Xw2p-Lm9k-Vb4n";
  sim::SimOptions options;
  options.key_text = key;
  options.faults.silent_after_request = 1;  // the run waits a second for its reply
  StartSim(options);
  for (const Args& key_args :
       {Args{"-k", key}, Args{"--key=" + key}, Args{"--key:" + key}, Args{"-vk" + key}}) {
    Args argv{RemotePath(), "-a", address_};
    argv.insert(argv.end(), key_args.begin(), key_args.end());
    argv.push_back("get_info");
    const size_t before = sim_->Requests().size();
    ChildProcess child(argv);
    // Wait until the run has connected, exchanged keys and sent get_version.
    for (int i = 0; i < 500 && sim_->Requests().size() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(sim_->Requests().size(), before) << "the run never reached the device";
    const std::string shown = ShownCommandLine(child.pid());
    EXPECT_NE(shown.find("get_info"), std::string::npos);
    EXPECT_EQ(shown.find(key), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Qz7r"), std::string::npos) << shown;
    ProcessResult r = child.Wait();
    const std::string error = "ERROR: communication error (receive reply timout)\n";
    ASSERT_GE(r.out.size(), error.size());
    EXPECT_EQ(r.out.substr(r.out.size() - error.size()), error);
    EXPECT_EQ(r.status, 255);
  }
}

}  // namespace
}  // namespace pexu::test
