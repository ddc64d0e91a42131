// Every way a run can fail, each driven by the simulator (or, for a send
// that fails, by a preloaded fault): the exact report, exit status 255,
// the requests the device saw, and the time the failure takes.

#include <cctype>
#include <optional>

#include "tests/sim_fixture.h"

namespace pexu::test {
namespace {

struct FailureRow {
  const char* cause;
  bool device_listens;             // false: nobody listens on the address
  void (*fault)(sim::Faults&);
  std::vector<std::string> env;    // for the run of pexu-remote
  Args args;
  std::string out;
  bool contacted;                  // whether a connection reached the device
  // Every request the device deciphered; nothing to compare when they were
  // deciphered under another key and are noise.
  std::optional<std::vector<CommandCode>> codes;
  double min_seconds;
  double max_seconds;
};

void NoFault(sim::Faults&) {}

// Environment that preloads the fault; a sanitizer build must accept a
// library ahead of its runtime.
std::vector<std::string> FailSend(int n) {
  return {"LD_PRELOAD=" PEXU_SEND_FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
          "PEXU_FAIL_SEND=" + std::to_string(n)};
}

const std::vector<CommandCode> kNone;

const FailureRow kRows[] = {
    // Before the device: the command words.
    {"a word that is not a command word", true, NoFault, {},
     {"get_status", "Stop", "start"}, InvalidCommandText("Stop"), false, kNone, 0, 1},
    // The connection.
    {"the connection cannot be made", false, NoFault, {},
     {"get_status"}, "ERROR: connecting failed\n", false, kNone, 0, 1},
    // The key exchange.
    {"the key request cannot be sent", true, NoFault, FailSend(1),
     {"get_status"}, "ERROR: communication error (send key request)\n", true, kNone, 0, 1},
    {"the key reply does not arrive", true, [](sim::Faults& f) { f.key_reply_bytes = 0; }, {},
     {"get_status"}, "ERROR: communication error (receive key timout)\n", true, kNone, 0.9, 5},
    {"the key reply stops after 16 bytes", true, [](sim::Faults& f) { f.key_reply_bytes = 16; },
     {}, {"get_info"}, "ERROR: communication error (receive key timout)\n", true, kNone, 0.9, 5},
    {"the device closes after the key request", true,
     [](sim::Faults& f) { f.close_after_key_request = true; }, {},
     {"get_info"}, "ERROR: communication error (receive key timout)\n", true, kNone, 0, 0.8},
    {"the device closes on accept", true, [](sim::Faults& f) { f.close_on_accept = true; }, {},
     {"get_info"}, "ERROR: communication error (receive key timout)\n", true, kNone, 0, 0.8},
    {"the key reply is not a key reply", true, [](sim::Faults& f) { f.key_reply_code = 7; }, {},
     {"get_status"}, "ERROR: communication error (key expected)\n", true, kNone, 0, 1},
    {"the key reply code 2", true, [](sim::Faults& f) { f.key_reply_code = 2; }, {},
     {"get_info"}, "ERROR: communication error (key expected)\n", true, kNone, 0, 0.8},
    {"the key reply code with an upper bit", true,
     [](sim::Faults& f) { f.key_reply_code = 0x100000001ull; }, {},
     {"get_info"}, "ERROR: communication error (key expected)\n", true, kNone, 0, 0.8},
    // The commands.
    {"a bad argument of a configuration write", true, NoFault, {},
     {"put_config_outputs=1 2", "start"}, "ERROR: invalid parameter count\n", true,
     std::vector<CommandCode>{2}, 0, 1},
    {"the request cannot be sent", true, NoFault, FailSend(3),
     {"get_status", "start"}, "ERROR: communication error (send command)\n", true,
     std::vector<CommandCode>{2}, 0, 1},
    {"the reply does not arrive", true, [](sim::Faults& f) { f.silent_after_request = 2; }, {},
     {"get_status", "start"}, "ERROR: communication error (receive reply timout)\n", true,
     std::vector<CommandCode>{2, 7}, 0.9, 5},
    {"no reply to get_version", true, [](sim::Faults& f) { f.silent_after_request = 1; }, {},
     {"get_info"}, "ERROR: communication error (receive reply timout)\n", true,
     std::vector<CommandCode>{2}, 0.9, 5},
    {"no reply to the second request", true, [](sim::Faults& f) { f.silent_after_request = 2; },
     {}, {"get_info", "get_status"}, "ERROR: communication error (receive reply timout)\n", true,
     std::vector<CommandCode>{2, 3}, 0.9, 5},
    {"the reply does not echo the request", true,
     [](sim::Faults& f) { f.echo[kGetStatus] = kGetStatus | 1ull << 32; }, {},
     {"get_status", "start"}, "ERROR: communication error (corrupt reply)\n", true,
     std::vector<CommandCode>{2, 7}, 0, 1},
    {"the reply echoes another command", true,
     [](sim::Faults& f) { f.echo[kGetInfo] = kGetStatus; }, {},
     {"get_info", "stop"}, "ERROR: communication error (corrupt reply)\n", true,
     std::vector<CommandCode>{2, 3}, 0, 0.8},
    {"the echo of get_version has an upper bit", true,
     [](sim::Faults& f) { f.echo[kGetVersion] = 0x8000000000000002ull; }, {},
     {"get_info"}, "ERROR: communication error (corrupt reply)\n", true,
     std::vector<CommandCode>{2}, 0, 0.8},
    {"the key text differs from the device's", true, NoFault, {},
     {"-k", "aaaa-bbbb-cccc-dddd", "get_info"}, "ERROR: communication error (corrupt reply)\n",
     true, std::nullopt, 0, 0.8},
    {"the interface version is not 2", true,
     [](sim::Faults& f) { f.overrides = {{kGetVersion, 8, 1}}; }, {},
     {"get_status", "start"}, "wrong interface version\n", true, std::vector<CommandCode>{2}, 0,
     1},
    {"the device refuses a command", true,
     [](sim::Faults& f) { f.result_codes[kStart] = 3; }, {},
     {"start", "get_status"}, "ERROR: command failed: PEXU not stopped\n", true,
     std::vector<CommandCode>{2, 30}, 0, 1},
};

class FaultMatrix : public SimTest, public testing::WithParamInterface<FailureRow> {};

TEST_P(FaultMatrix, FailsTheRun) {
  const FailureRow& row = GetParam();
  if (!row.env.empty() && RemoteRunsThroughLauncher())
    GTEST_SKIP() << "a preloaded fault does not reach a program run through a launcher";
  if (row.device_listens) {
    sim::SimOptions options;
    row.fault(options.faults);
    StartSim(options);
  }
  Args args = row.args;
  args.insert(args.begin(), {"-a", address_});
  ProcessResult r = RunRemote(args, row.env);
  EXPECT_EQ(r.out, row.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 255);
  EXPECT_LE(r.seconds, row.max_seconds);
  EXPECT_GE(r.seconds, row.min_seconds);
  if (row.device_listens) {
    // The run may end before the simulator's thread took its connection.
    if (row.contacted) WaitForConnections(1);
    EXPECT_EQ(sim_->ConnectionCount() > 0, row.contacted);
    if (row.codes) {
      WaitForRequests(row.codes->size());
      EXPECT_EQ(Codes(), *row.codes);
    }
  }
}

// The row's cause as a test name: letters and digits, words joined by "_".
std::string RowName(const testing::TestParamInfo<FailureRow>& info) {
  std::string name;
  for (const char* c = info.param.cause; *c; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFailureOfTheRun, FaultMatrix, testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace pexu::test
