#include "exporter/config/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pexu::exporter {
namespace {

// The most a configuration or key file may hold.
constexpr size_t kMaxFileBytes = 1 << 20;

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The folder of a path: "." for a bare name, "/" for a file at the root.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// `path` from the root: a relative one taken from the working folder, and
// repeated or trailing slashes dropped.
std::string AbsolutePath(const std::string& path) {
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') {
    char cwd[4096];
    whole = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + whole;
  }
  std::string tidy;
  for (char c : whole)
    if (c != '/' || tidy.empty() || tidy.back() != '/') tidy += c;
  while (tidy.size() > 1 && tidy.back() == '/') tidy.pop_back();
  return tidy;
}

// Whether root or the user this process runs as owns the file: another
// owner could change it.
bool OwnedByUs(const struct stat& info) { return info.st_uid == 0 || info.st_uid == geteuid(); }

std::string OwnerText(const struct stat& info) {
  return "owned by uid " + std::to_string(info.st_uid) + ", neither root nor uid " +
         std::to_string(geteuid()) + " that this runs as";
}

std::string OwnerFault(const struct stat& info) {
  return OwnedByUs(info) ? "" : " is " + OwnerText(info);
}

std::string WriteFault(const struct stat& info) {
  const bool group = info.st_mode & S_IWGRP, others = info.st_mode & S_IWOTH;
  if (!group && !others) return "";
  const char* who = group && others ? "its group and by others" : group ? "its group" : "others";
  return std::string(" is writable by ") + who + " (mode " + ModeText(info.st_mode) +
         "; chmod go-w)";
}

// A folder's owner, and its group or others when they may write it, could
// put another file (or folder) in the place of what it holds; unless the
// folder is sticky (as /tmp is), as then only the owner of what it holds
// may remove or rename that. `where` tells the folder's place ("in", or
// "under" for one further up).
std::string FolderFault(const std::string& folder, const char* where) {
  const std::string named = std::string(" lies ") + where + " folder " + folder;
  FileDescriptor fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0)
    return named + ", which cannot be checked: " + std::strerror(errno);
  if (!OwnedByUs(info)) return named + ", " + OwnerText(info);
  const bool group = info.st_mode & S_IWGRP, others = info.st_mode & S_IWOTH;
  if ((!group && !others) || (info.st_mode & S_ISVTX)) return "";
  const char* who = group && others ? "its group and others" : group ? "its group" : "others";
  return named + ", which " + who + " may write (mode " + ModeText(info.st_mode) + ")";
}

// The folder of the file and every folder above it up to the root, as
// OpenSSH checks the folders of its keys.
std::string FolderChainFault(const std::string& path) {
  std::string folder = FolderOf(AbsolutePath(path));
  for (const char* where = "in";; where = "under") {
    const std::string fault = FolderFault(folder, where);
    if (!fault.empty() || folder == "/") return fault;
    folder = FolderOf(folder);
  }
}

// The path of the file open at `fd`, symlinks resolved; "" when unknown.
std::string RealPathOf(int fd) {
  char real[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), real, sizeof real - 1);
  if (n <= 0) return "";
  return std::string(real, size_t(n));
}

// The folders of the path as given and, when a symlink leads elsewhere,
// those of the file itself.
std::string FoldersFault(const std::string& path, int fd) {
  std::string fault = FolderChainFault(path);
  const std::string real = RealPathOf(fd);
  if (fault.empty() && !real.empty() && FolderOf(real) != FolderOf(AbsolutePath(path)))
    fault = FolderChainFault(real);
  return fault;
}

// Reads an open file to its end; false with errno set, or with `too_big`.
bool ReadAll(int fd, std::string* text, bool* too_big) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, size_t(n));
    if (text->size() > kMaxFileBytes) {
      *too_big = true;
      return false;
    }
  }
}

}  // namespace

std::string SecretModeFault(const std::string& path, const std::string& what, mode_t mode) {
  if (!(mode & S_IROTH)) return "";
  return what + " " + path + " is readable by others (mode " + ModeText(mode) +
         "; chmod 0600 or 0640)";
}

bool ReadPrivateFile(const std::string& path, const std::string& what, bool holds_secret,
                     std::string* text, mode_t* mode, std::string* error) {
  const std::string named = what + " " + path;
  // Opened without blocking, so that a FIFO or a device in its place is
  // refused rather than waited on.
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
    *error = "cannot read " + named + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = named + " is not a regular file";
    return false;
  }
  std::string fault = OwnerFault(info);
  if (fault.empty()) fault = WriteFault(info);
  if (fault.empty()) fault = FoldersFault(path, fd.get());
  if (!fault.empty()) {
    *error = named + fault;
    return false;
  }
  if (holds_secret && !(*error = SecretModeFault(path, what, info.st_mode)).empty()) return false;
  text->clear();
  bool too_big = false;
  if (!ReadAll(fd.get(), text, &too_big)) {
    *error = too_big ? named + " is larger than 1 MiB"
                     : "cannot read " + named + ": " + std::strerror(errno);
    return false;
  }
  *mode = info.st_mode;
  return true;
}

bool ReadPrivateFile(const std::string& path, const std::string& what, bool holds_secret,
                     std::string* text, std::string* error) {
  mode_t mode = 0;
  return ReadPrivateFile(path, what, holds_secret, text, &mode, error);
}

}  // namespace pexu::exporter
