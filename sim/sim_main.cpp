// pexu-sim: simulated PEXU devices on TCP ports, until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "sim/command_line.h"
#include "sim/simulator.h"

namespace {

// The line that tells scripts the devices are ready: the address, or the
// range of addresses of a fleet.
std::string ReadyLine(const pexu::sim::Simulator& simulator, size_t devices) {
  const std::string port = std::to_string(simulator.Port());
  if (devices == 1) return "pexu-sim listening on " + simulator.Address() + ":" + port;
  return "pexu-sim listening on " + simulator.Address() + "-" +
         simulator.Address(devices - 1) + ":" + port + " (" + std::to_string(devices) +
         " devices)";
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace pexu::sim;
  CommandLine command_line;
  std::string error;
  if (!ParseCommandLine(argc, argv, &command_line, &error)) {
    std::fprintf(stderr, "pexu-sim: %s\nTry 'pexu-sim --help' for the options.\n",
                 error.c_str());
    return 2;
  }
  if (command_line.help) {
    std::fputs(UsageText(), stdout);
    return 0;
  }

  // The signals are taken here, by sigwait; the server thread inherits the mask.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  SimOptions options = command_line.options;
  options.record = false;  // nobody reads the record of a standalone run
  Simulator simulator(options);
  if (!simulator.Start(&error)) {
    std::fprintf(stderr, "pexu-sim: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "%s\n", ReadyLine(simulator, options.devices).c_str());
  std::fflush(stderr);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  simulator.Log("signal " + std::to_string(signal_number) + " received, stopping");
  simulator.Stop();
  return 0;
}
