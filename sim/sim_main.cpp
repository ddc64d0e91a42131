// pexu-sim: simulated PEXU devices on TCP ports, until SIGINT or SIGTERM.

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "sim/background.h"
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

// Blocks SIGINT, SIGTERM and SIGUSR1, for sigwait (threads started later inherit
// the mask), and ignores SIGPIPE; returns the set waited for.
sigset_t TakeStopSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGUSR1);  // not a stop: the counts, told now
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  return stop_signals;
}

// Says on stderr, in one write, what the devices were told to change, how
// many connections were served and how many of them waited for their
// device; gives a reader that does not read one second.
void TellCounts(const pexu::sim::RequestCounts& counts, size_t connections, size_t waited) {
  const std::string report = pexu::sim::CountsReport(counts, connections, waited);
  pollfd out{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&out, 1, 1000) == 1 && (out.revents & POLLOUT))
    (void)!::write(STDERR_FILENO, report.data(), report.size());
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
  if (command_line.version) {
    std::fputs(VersionLine().c_str(), stdout);
    return 0;
  }

  int ready_fd = -1;  // in the background: where to say that every device listens
  if (command_line.background) {
    if (const std::optional<int> status = GoIntoBackground(&ready_fd)) return *status;
  }
  sigset_t stop_signals = TakeStopSignals();

  SimOptions options = command_line.options;
  options.record = false;  // nobody reads the record of a standalone run
  auto running = std::make_unique<Simulator>(options);  // ended before the last line
  Simulator& simulator = *running;
  const std::string& pid_file = command_line.pid_file;
  if (!simulator.Start(&error) ||
      (!pid_file.empty() && !WritePidFile(pid_file, ::getpid(), &error))) {
    std::fprintf(stderr, "pexu-sim: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "%s\n", ReadyLine(simulator, options.devices).c_str());
  std::fflush(stderr);
  if (ready_fd >= 0) TellReady(ready_fd, options.verbose);

  int signal_number = 0;
  while (sigwait(&stop_signals, &signal_number) == 0 && signal_number == SIGUSR1)
    TellCounts(simulator.Counts(), simulator.ConnectionCount(), simulator.WaitedCount());
  simulator.Log("signal " + std::to_string(signal_number) + " received, stopping");
  simulator.Stop();
  if (!pid_file.empty()) RemovePidFile(pid_file, ::getpid());
  const size_t connections = simulator.ConnectionCount(), waited = simulator.WaitedCount();
  const RequestCounts counts = simulator.Counts();
  running.reset();  // its log out first
  TellCounts(counts, connections, waited);
  return 0;
}
