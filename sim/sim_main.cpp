// pexu-sim: a simulated PEXU device on a TCP port, until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "sim/sim_options.h"
#include "sim/simulator.h"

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
  std::fprintf(stderr, "pexu-sim listening on %s:%u\n", options.listen.c_str(),
               unsigned(simulator.Port()));
  std::fflush(stderr);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  if (options.verbose)
    std::fprintf(stderr, "pexu-sim: signal %d received, stopping\n", signal_number);
  simulator.Stop();
  return 0;
}
