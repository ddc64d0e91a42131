#include "sim/background.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace pexu::sim {
namespace {

// The byte that tells the first process that every device listens.
constexpr char kReady = 'r';

// Reads one byte from `fd`; false at end of file or on an error.
bool ReadByte(int fd, char* byte) {
  for (;;) {
    const ssize_t n = ::read(fd, byte, 1);
    if (n == 1) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// The exit status of the process `pid` once it has ended; 1 when it died
// of a signal.
int ExitStatusOf(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

std::optional<int> GoIntoBackground(int* ready_fd) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "pexu-sim: cannot make a pipe: %s\n", std::strerror(errno));
    return 1;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    std::fprintf(stderr, "pexu-sim: cannot go into the background: %s\n", std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    ::close(ready[0]);
    ::setsid();  // no terminal's hang-up or job control reaches it
    *ready_fd = ready[1];
    return std::nullopt;
  }
  ::close(ready[1]);
  char byte = 0;
  const bool told = ReadByte(ready[0], &byte) && byte == kReady;
  ::close(ready[0]);
  if (!told) return ExitStatusOf(child);
  std::printf("%d\n", int(child));
  return 0;
}

void TellReady(int ready_fd, bool keep_error) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
      if (fd != STDERR_FILENO || !keep_error) ::dup2(null, fd);
    ::close(null);
  }
  while (::write(ready_fd, &kReady, 1) < 0 && errno == EINTR) {
  }
  ::close(ready_fd);
}

bool WritePidFile(const std::string& path, pid_t pid, std::string* error) {
  const std::string text = std::to_string(pid) + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  int failure = errno;
  if (fd >= 0 && ::close(fd) != 0 && written) {
    written = false;
    failure = errno;
  }
  if (written) return true;
  *error = "cannot write the PID file " + path + ": " + std::strerror(failure);
  return false;
}

void RemovePidFile(const std::string& path, pid_t pid) {
  std::ifstream file(path);
  pid_t named = 0;
  if (file >> named && named == pid) ::unlink(path.c_str());
}

}  // namespace pexu::sim
