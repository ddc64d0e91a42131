#ifndef PEXU_TESTS_HARNESS_H_
#define PEXU_TESTS_HARNESS_H_

// Runs the real pexu-remote as a child process and collects what it printed.

#include <sys/types.h>

#include <string>
#include <vector>

namespace pexu::test {

/// What a finished child process left behind.
struct ProcessResult {
  std::string out;       // standard output
  std::string err;       // standard error
  int status = -1;       // exit status 0-255, or 128 + signal number
  double seconds = 0;    // wall time from start to exit
};

/// A child process with captured standard output and standard error.
class ChildProcess {
 public:
  /// Starts `argv` with the test environment plus `env` ("NAME=value"), or
  /// with `env` alone when `inherit_environment` is false. With
  /// `nonblocking_output` the child's standard output is a pipe of one page
  /// that is non-blocking on the child's side, as a parent may hand it over.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               bool inherit_environment = true, bool nonblocking_output = false);
  ~ChildProcess();
  pid_t pid() const { return pid_; }
  /// Waits for the exit, killing the child after `timeout_seconds`.
  ProcessResult Wait(double timeout_seconds = 60);
  /// Reads standard error until `text` has appeared, it closes, or
  /// `timeout_seconds` pass; returns what was read (Wait reports the rest).
  std::string ReadErrorUntil(const std::string& text, double timeout_seconds = 10);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  double started_ = 0;
};

/// The command line that the process list shows of `pid` to every local
/// user: its arguments, each followed by a blank.
std::string CommandLineOf(pid_t pid);

/// Runs a command to its end.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {});

/// Path of the pexu-remote under test: $PEXU_REMOTE_PATH when set (e.g. a
/// pexu-remote.exe), else the one built here.
std::string RemotePath();

/// The command line that runs pexu-remote with `args`: the words of
/// $PEXU_REMOTE_LAUNCHER (split at blanks, e.g. "wine"), the program, `args`.
std::vector<std::string> RemoteCommand(const std::vector<std::string>& args);

/// True when pexu-remote runs through a launcher (Wine): a library preloaded
/// into the launcher does not reach the program.
bool RemoteRunsThroughLauncher();

/// Runs pexu-remote with `args`. Under a launcher (a Windows build) every
/// line end must be CR LF, and is turned into LF, so that tests compare the
/// same texts.
ProcessResult RunRemote(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {});

/// Runs pexu-remote with `args` and nothing in its environment but `env`,
/// as cron and service managers start programs.
ProcessResult RunRemoteInEnvironment(const std::vector<std::string>& args,
                                     const std::vector<std::string>& env);

/// Whether a fresh network namespace can be made here (as root, or through
/// a user namespace).
bool CanIsolateNetwork();

/// Runs pexu-remote with `args` in a fresh network namespace, where no
/// address but its own loopback can be reached. Tests that need it skip
/// unless CanIsolateNetwork().
ProcessResult RunRemoteIsolated(const std::vector<std::string>& args);

/// A loopback address of this test's own (127.x.y.z), derived from the
/// running test's name and the build folder, so that tests (and test runs of
/// several build folders) can run in parallel on port 2000.
std::string TestAddress(int variant = 0);

/// A block of 256 loopback addresses of this test's own, "127.x.y." (the
/// last number is the test's to add), derived like TestAddress: for fleets of
/// consecutive addresses. `next` > 0 names the block that many after it, so
/// that a fleet may run from one block into the next.
std::string TestSubnet(int variant = 0, int next = 0);

/// What pexu-remote prints for a word that is not a command word; its last
/// line has no line end.
std::string InvalidCommandText(const std::string& word);

/// The names a "valid commands are:" list in `text` gives, in their order.
std::vector<std::string> ListedCommandNames(const std::string& text);

/// A plain TCP listener that accepts nothing, to see whether anybody called.
class Listener {
 public:
  explicit Listener(const std::string& address, int port = 2000, int backlog = 8);
  ~Listener();
  bool ok() const { return fd_ >= 0; }
  /// Connections that arrived and are waiting to be accepted.
  int PendingConnections();

 private:
  int fd_ = -1;
};

}  // namespace pexu::test

#endif  // PEXU_TESTS_HARNESS_H_
