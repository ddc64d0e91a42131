// Every way a run can fail, each driven by the simulator (or, for a send
// that fails, by a preloaded fault): the exact report, exit status 255,
// no traffic after the failure, and the time the failure takes.

#include <unistd.h>

#include <random>
#include <thread>

#include "tests/sim_fixture.h"

namespace pexu::test {
namespace {

struct FaultRow {
  const char* cause;
  bool simulator;                 // false: nobody listens
  void (*set)(sim::Faults&);
  std::vector<std::string> env;   // for the run of pexu-remote
  Args args;
  std::string out;
  std::vector<CommandCode> codes;  // every request the device saw
  double max_seconds;
  double min_seconds = 0;
};

void NoFault(sim::Faults&) {}

// Environment that preloads the fault; a sanitizer build must accept a
// library ahead of its runtime.
std::vector<std::string> FailSend(int n) {
  return {"LD_PRELOAD=" PEXU_SEND_FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
          "PEXU_FAIL_SEND=" + std::to_string(n)};
}

const FaultRow kRows[] = {
    {"a word that is not a command word", true, NoFault, {},
     {"get_status", "Stop", "start"}, InvalidCommandText("Stop"),
     {}, 1},
    {"the connection cannot be made", false, NoFault, {},
     {"get_status"}, "ERROR: connecting failed\n", {}, 1},
    {"the key request cannot be sent", true, NoFault, FailSend(1),
     {"get_status"}, "ERROR: communication error (send key request)\n", {}, 1},
    {"the key reply does not arrive", true, [](sim::Faults& f) { f.key_reply_bytes = 0; }, {},
     {"get_status"}, "ERROR: communication error (receive key timout)\n", {}, 5, 0.9},
    {"the key reply is not a key reply", true, [](sim::Faults& f) { f.key_reply_code = 7; }, {},
     {"get_status"}, "ERROR: communication error (key expected)\n", {}, 1},
    {"a bad argument of a configuration write", true, NoFault, {},
     {"put_config_outputs=1 2", "start"}, "ERROR: invalid parameter count\n", {2}, 1},
    {"the request cannot be sent", true, NoFault, FailSend(3),
     {"get_status", "start"}, "ERROR: communication error (send command)\n", {2}, 1},
    {"the reply does not arrive", true, [](sim::Faults& f) { f.silent_after_request = 2; }, {},
     {"get_status", "start"}, "ERROR: communication error (receive reply timout)\n", {2, 7}, 5,
     0.9},
    {"the reply does not echo the request", true,
     [](sim::Faults& f) { f.echo[kGetStatus] = kGetStatus | 1ull << 32; }, {},
     {"get_status", "start"}, "ERROR: communication error (corrupt reply)\n", {2, 7}, 1},
    {"the interface version is not 2", true,
     [](sim::Faults& f) { f.overrides = {{kGetVersion, 8, 1}}; }, {},
     {"get_status", "start"}, "wrong interface version\n", {2}, 1},
    {"the device refuses a command", true,
     [](sim::Faults& f) { f.result_codes[kStart] = 3; }, {},
     {"start", "get_status"}, "ERROR: command failed: PEXU not stopped\n", {2, 30}, 1},
};

class FaultMatrix : public SimTest {};

TEST_F(FaultMatrix, EveryFailureOfTheRun) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.cause);
    if (row.simulator) {
      sim::SimOptions options;
      row.set(options.faults);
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
    if (row.simulator) {
      EXPECT_EQ(Codes(), row.codes);
      if (row.out.rfind("unknown command", 0) == 0) {
        EXPECT_EQ(sim_->ConnectionCount(), 0u);  // the device was never contacted
      }
    }
    sim_.reset();
  }
}

}  // namespace
}  // namespace pexu::test
