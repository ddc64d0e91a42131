/*
 * Runs programs as child processes, captures their standard output and error under a deadline, and
 * builds the command lines for pexu-remote. A launcher from the environment or a fresh network
 * namespace can go in front of that command. ChildProcess forks and wires two pipes, Wait drains
 * them until both close and then reaps the child, and RunProcess is the one-shot form. Loopback
 * addresses for each test come from a hash of the running test's name and the build path, and
 * Listener counts connection attempts that were queued but never served.
 */
#include "tests/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace pexu::test {
namespace {

// Seconds on the steady clock, so deadlines ignore changes to the wall clock.
double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Reads what is available on `fd` into `into`; false at end of file.
bool Drain(int fd, std::string& into) {
  char chunk[4096];
  // One read of up to 4096 bytes; EINTR counts as still open so the caller polls again, while end
  // of file or any other error closes the pipe.
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0) into.append(chunk, size_t(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, bool inherit_environment,
                           bool nonblocking_output) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return;
  // With a pipe of about one page and a nonblocking write end, a child that writes more than that
  // while nobody reads gets an error instead of blocking.
  if (nonblocking_output) {
    fcntl(out[1], F_SETPIPE_SZ, 4096);
    fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
  }
  std::vector<std::string> environment;
  // Any inherited LC_ALL is replaced by C.UTF-8 so the child's output does not depend on the
  // caller's locale; the entries of `env` follow after it.
  if (inherit_environment) {
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "LC_ALL=", 7) != 0) environment.push_back(*e);
    environment.push_back("LC_ALL=C.UTF-8");
  }
  for (const auto& e : env) environment.push_back(e);
  // The pointer arrays are built before fork, so the child only calls dup2, close and exec.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  started_ = Now();
  // Taken before fork: if the parent already died before prctl ran, getppid differs and no death
  // signal would ever come, so the child leaves at once.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Tied to the test's life: a test binary killed midway leaves no
    // simulator or remote control running behind it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Standard input is /dev/null, so a child that reads input sees end of file rather than
    // waiting.
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    for (int fd : {out[0], out[1], err[0], err[1], devnull}) close(fd);
    execvpe(args[0], args.data(), envp.data());
    // 127 when exec fails, which Wait then reports as the exit status.
    _exit(127);
  }
  // The parent drops its write ends; otherwise the read ends would never reach end of file.
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

// Kills a child that was never waited for; Wait sets pid_ to -1, so a reaped child is not
// signalled again.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

ProcessResult ChildProcess::Wait(double timeout_seconds) {
  ProcessResult result;
  bool out_open = true, err_open = true;
  bool exited = false;
  int status = 0;
  // The deadline counts from the start of the child, not from this call.
  const double deadline = started_ + timeout_seconds;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out_fd_ : -1, POLLIN, 0}, {err_open ? err_fd_ : -1, POLLIN, 0}};
    const int left_ms = int((deadline - Now()) * 1000);
    // The killed child is reaped by the blocking waitpid after the loop, so it reports 128 + 9 =
    // 137.
    if (left_ms <= 0) {
      kill(pid_, SIGKILL);
      ADD_FAILURE() << "child did not end within " << timeout_seconds << " s";
      break;
    }
    // Once the child has ended, all it wrote is in the pipes: a process it
    // left behind (one of Wine's, under a launcher) may hold them open long.
    const int ready = poll(fds, 2, exited ? 0 : std::min(left_ms, 20));
    if (ready < 0 && errno != EINTR) break;
    // A quiet poll before the exit checks for it without blocking; after the exit, the first quiet
    // poll ends the loop even if some process still holds the pipes.
    if (ready == 0) {
      if (exited) break;
      exited = waitpid(pid_, &status, WNOHANG) == pid_;
      continue;
    }
    // POLLHUP is included so that end of file is read and the pipe marked closed.
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) out_open = Drain(out_fd_, result.out);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) err_open = Drain(err_fd_, result.err);
  }
  if (!exited) waitpid(pid_, &status, 0);
  pid_ = -1;
  result.seconds = Now() - started_;
  // An exit(255) gives 255; death by SIGKILL gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Returns everything read from standard error, possibly without `text` when time runs out; its
// deadline starts at this call, and bytes read here are no longer seen by Wait.
std::string ChildProcess::ReadErrorUntil(const std::string& text, double timeout_seconds) {
  std::string seen;
  const double deadline = Now() + timeout_seconds;
  while (seen.find(text) == std::string::npos) {
    const int left_ms = int((deadline - Now()) * 1000);
    if (left_ms <= 0) break;
    pollfd wait = {err_fd_, POLLIN, 0};
    if (poll(&wait, 1, left_ms) <= 0) continue;
    if (!Drain(err_fd_, seen)) break;
  }
  return seen;
}

// /proc separates the arguments with NUL bytes; turned into spaces they form one searchable string
// with a trailing space, or an empty one when the process is gone.
std::string CommandLineOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env) {
  return ChildProcess(argv, env).Wait();
}

std::string RemotePath() {
  const char* chosen = getenv("PEXU_REMOTE_PATH");
  // A non-empty PEXU_REMOTE_PATH overrides the path fixed at build time.
  return chosen && *chosen ? chosen : PEXU_REMOTE_PATH;
}

namespace {

// The words of $PEXU_REMOTE_LAUNCHER; none when it is unset.
std::vector<std::string> LauncherWords() {
  std::vector<std::string> words;
  // Split on whitespace only, with no quoting.
  std::istringstream launcher(getenv("PEXU_REMOTE_LAUNCHER") ? getenv("PEXU_REMOTE_LAUNCHER") : "");
  for (std::string word; launcher >> word;) words.push_back(word);
  return words;
}

// Turns every CRLF of a Windows program's output into LF, so that tests
// compare the same texts; a line end without its CR fails the test.
std::string WithUnixLineEnds(const std::string& text, const char* stream) {
  std::string unix_text;
  // For example "a\r\nb\n" records a failure at byte 4 and returns "a\nb\n"; a CR not followed by
  // LF is kept.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
      ADD_FAILURE() << stream << " has a line end without CR at byte " << i << ":\n" << text;
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) unix_text += text[i];
  }
  return unix_text;
}

}  // namespace

bool RemoteRunsThroughLauncher() { return !LauncherWords().empty(); }

std::vector<std::string> RemoteCommand(const std::vector<std::string>& args) {
  // Launcher words, then the program, then its arguments.
  std::vector<std::string> argv = LauncherWords();
  argv.push_back(RemotePath());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProcessResult RunRemote(const std::vector<std::string>& args,
                        const std::vector<std::string>& env) {
  ProcessResult result = RunProcess(RemoteCommand(args), env);
  if (!LauncherWords().empty()) {
    result.out = WithUnixLineEnds(result.out, "standard output");
    result.err = WithUnixLineEnds(result.err, "standard error");
  }
  return result;
}

// The child gets only `env`: no inherited variables, no LC_ALL and no launcher.
ProcessResult RunRemoteInEnvironment(const std::vector<std::string>& args,
                                     const std::vector<std::string>& env) {
  std::vector<std::string> argv{RemotePath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess(argv, env, false).Wait();
}

// The command that runs a program in a fresh network namespace: plain
// unshare as root, unshare with a user namespace otherwise; empty when
// neither works here.
const std::vector<std::string>& IsolationCommand() {
  // Probed once per test binary with `true`: plain unshare -n first, then unshare -rn, and the
  // first that exits 0 is kept.
  static const std::vector<std::string> command = [] {
    for (std::vector<std::string> candidate :
         {std::vector<std::string>{"unshare", "-n"}, std::vector<std::string>{"unshare", "-rn"}}) {
      std::vector<std::string> probe = candidate;
      probe.push_back("true");
      if (RunProcess(probe).status == 0) return candidate;
    }
    return std::vector<std::string>();
  }();
  return command;
}

bool CanIsolateNetwork() { return !IsolationCommand().empty(); }

ProcessResult RunRemoteIsolated(const std::vector<std::string>& args) {
  std::vector<std::string> argv = IsolationCommand();
  for (const auto& word : RemoteCommand(args)) argv.push_back(word);
  return RunProcess(argv);
}

namespace {

// A hash of the running test's name and of the build folder, so that test
// runs of two build folders (or work trees) at the same time do not meet on
// one address.
uint32_t TestHash(int variant) {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name() + "@" +
                           PEXU_REMOTE_PATH;
  // The variant is scaled by a large odd constant so that variants of one test land far apart.
  return uint32_t(std::hash<std::string>()(name)) + uint32_t(variant) * 2654435761u;
}

}  // namespace

std::string TestAddress(int variant) {
  const uint32_t h = TestHash(variant);
  // 127.(10-249).(0-255).(2-253): away from 127.0.0.1 and the block ends.
  return "127." + std::to_string(10 + h % 240) + "." + std::to_string((h >> 8) & 255) + "." +
         std::to_string(2 + (h >> 16) % 252);
}

std::string TestSubnet(int variant, int next) {
  // The result ends in a dot for the caller to add the host; an xored hash of 1000 gives
  // "127.50.3." with next 0, and next up to 15 keeps the third octet below 256.
  const uint32_t h = TestHash(variant) ^ 0x5bd1e995u;  // not the block of TestAddress
  // 127.(10-249).(0-239): room for the blocks after it in the same 127.x.
  return "127." + std::to_string(10 + h % 240) + "." + std::to_string((h >> 8) % 240 + next) +
         ".";
}

std::string InvalidCommandText(const std::string& word) {
  // No line end after the list, so whatever the program prints next follows directly, as in the
  // bad key warning test.
  return "unknown command " + word +
         "\n"
         "valid commands are: get_version, get_info, get_config_sensor,\n"
         "                    get_config_channels, get_config_outputs,\n"
         "                    get_status, get_timer,\n"
         "                    put_config_sensor, put_config_channels,\n"
         "                    put_config_outputs, start, stop,\n"
         "                    reset_counters, automatic_mode_restart";
}

std::vector<std::string> ListedCommandNames(const std::string& text) {
  std::vector<std::string> names;
  // 19 is the length of the marker; the commas and line ends after it become spaces and the rest
  // is split into words.
  std::string list = text.substr(text.find("valid commands are:") + 19);
  for (char& c : list)
    if (c == ',' || c == '\n') c = ' ';
  std::istringstream words(list);
  for (std::string word; words >> word;) names.push_back(word);
  return names;
}

Listener::Listener(const std::string& address, int port, int backlog) {
  // Nonblocking, so the accept loop of PendingConnections stops once the queue is empty.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  // Lets a test bind an address again while an earlier socket on it is still closing.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, backlog) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

Listener::~Listener() {
  if (fd_ >= 0) close(fd_);
}

// Accepts and closes every queued connection and counts them; on a failed listener accept fails at
// once and the count is 0.
int Listener::PendingConnections() {
  int count = 0;
  for (int fd; (fd = accept(fd_, nullptr, nullptr)) >= 0; ++count) close(fd);
  return count;
}

}  // namespace pexu::test
