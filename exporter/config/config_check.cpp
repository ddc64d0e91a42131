/*
 * Checks the config a second time as the service's user, so a file that root can read but that
 * user cannot is caught. UserToCheckAs chooses the user, or none. CheckAsUser forks a child, which
 * takes on that user's groups, group id and user id, runs the load and writes any error to a pipe.
 * The parent reads the pipe to its end, then waits for the child's exit status.
 * CheckConfigForService chains these: choose the user, load as this process, then load again as
 * that user.
 */
#include "exporter/config/config_check.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace pexu::exporter {
namespace {

// A user's ids; false when there is no such user.
bool FindUser(const std::string& name, uid_t* uid, gid_t* gid) {
  // getpwnam_r gets a fixed 16 KiB buffer. An entry too large for it fails like a missing user.
  std::vector<char> buffer(16384);
  passwd entry, *found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  *uid = found->pw_uid;
  *gid = found->pw_gid;
  return true;
}

// Writes all of a text to a descriptor, as far as it goes.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // EINTR is retried. Any other error, or a zero-length write, stops with the rest unwritten.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

// In the child: becomes the user, loads, writes the error (if any) to
// `out` and ends.
[[noreturn]] void LoadAsUser(const std::function<bool(std::string* error)>& load,
                             const std::string& user, uid_t uid, gid_t gid, int out) {
  std::string error;
  // Groups and group id must be set while still root, before setuid gives root up.
  if (initgroups(user.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
    WriteAll(out, std::string("cannot become the user: ") + std::strerror(errno));
    // _exit ends the forked child without running the parent's atexit handlers or static
    // destructors.
    _exit(2);
  }
  const bool ok = load(&error);
  if (!ok) WriteAll(out, error);
  _exit(ok ? 0 : 1);
}

// Reads a descriptor to its end.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes once the child's write end closes, which happens at its exit.
    if (n <= 0) return text;
    text.append(buffer, size_t(n));
  }
}

}  // namespace

bool UserToCheckAs(const std::string& named, std::string* user, std::string* error) {
  uid_t uid = 0;
  gid_t gid = 0;
  user->clear();
  // A named user that does not exist is an error. A missing service user only means there is no
  // one to try.
  if (!named.empty() && !FindUser(named, &uid, &gid)) {
    *error = "--config.check-user: no user \"" + named + "\"";
    return false;
  }
  const std::string name = named.empty() ? kServiceUser : named;
  // Nothing to try when there is no such user, the user is root, or it is the user this already
  // runs as.
  if (!FindUser(name, &uid, &gid) || uid == 0 || uid == geteuid()) return true;
  // Only root can switch users. A non-root run skips the service user quietly but refuses a named
  // one.
  if (geteuid() == 0) {
    *user = name;
  } else if (!named.empty()) {
    *error = "--config.check-user needs root, to read as another user";
    return false;
  }
  return true;
}

bool CheckConfigAsUser(const std::string& config_file, const std::string& user,
                       std::string* error) {
  return CheckAsUser(
      user, [&](std::string* load_error) { return LoadConfig(config_file, load_error) != nullptr; },
      error);
}

bool CheckAsUser(const std::string& user, const std::function<bool(std::string* error)>& load,
                 std::string* error) {
  uid_t uid = 0;
  gid_t gid = 0;
  int pipe_fds[2];
  if (!FindUser(user, &uid, &gid) || pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *error = "as user " + user + ": cannot try the files";
    return false;
  }
  const pid_t child = fork();
  if (child == 0) {
    // The child closes its read end. LoadAsUser never returns.
    close(pipe_fds[0]);
    LoadAsUser(load, user, uid, gid, pipe_fds[1]);
  }
  // The parent closes its write end before reading; otherwise ReadAll would never see end of file.
  close(pipe_fds[1]);
  // If fork failed, errno's text becomes the error.
  const std::string child_error = child > 0 ? ReadAll(pipe_fds[0]) : std::strerror(errno);
  close(pipe_fds[0]);
  int status = -1;
  if (child > 0)
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  // Success means only exit status 0. A child exiting 1 or 2, or killed by a signal, fails with
  // its text, or a generic one when it wrote nothing.
  if (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *error = "as user " + user + ": " +
           (child_error.empty() ? std::string("the check did not finish") : child_error);
  return false;
}

ConfigSnapshot CheckConfigForService(const std::string& config_file, const std::string& named_user,
                                     std::string* error) {
  std::string user;
  if (!UserToCheckAs(named_user, &user, error)) return nullptr;
  // The user is checked even without a file, so a bad --config.check-user fails either way.
  if (config_file.empty()) return BuiltInConfig();
  ConfigSnapshot config = LoadConfig(config_file, error);
  if (!config) return nullptr;
  // The second load happens only when a user was chosen. It reads the same file with that user's
  // rights.
  if (!user.empty() && !CheckConfigAsUser(config_file, user, error)) return nullptr;
  return config;
}

}  // namespace pexu::exporter
