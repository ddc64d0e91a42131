/*
 * Reads a whole file only after checking, with fstat on the descriptor it opened, that the file
 * being read is the one judged. The file must be regular, owned by root or this user, not writable
 * by group or others, and not readable by others when it holds a secret. Distrust returns the
 * first broken rule as text, and ReadAll runs only when there is none. Any failure ends as one
 * error line built from the name, the path and the reason.
 */
#include "exporter/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pexu::exporter {
namespace {

// A file's permission bits as chmod takes them: "0640".
std::string ModeText(mode_t mode) {
  char text[8];
  // Only the permission bits are kept: an st_mode of 0100640 prints as "0640".
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

// Why the open file may not be trusted; "" when it may.
std::string Distrust(const struct stat& info, bool holds_secret) {
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  if (info.st_uid != 0 && info.st_uid != geteuid())
    return "is owned by uid " + std::to_string(info.st_uid) + ", neither root nor this user";
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    return "has mode " + ModeText(info.st_mode) + ", writable by others (chmod 0600 or 0640)";
  if (holds_secret && (info.st_mode & S_IROTH))
    return "holds a secret but has mode " + ModeText(info.st_mode) +
           ", readable by others (chmod 0600 or 0640)";
  return "";
}

// Reads the open file to its end.
bool ReadAll(int fd, std::string* text) {
  char buffer[4096];
  text->clear();
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text->append(buffer, size_t(n));
  }
}

}  // namespace

bool ReadPrivateFile(const std::string& path, const std::string& what, bool holds_secret,
                     std::string* text, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = "cannot read " + what + " " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  // A failed fstat becomes the reason itself, so the file is neither judged nor read.
  std::string why = fstat(fd, &info) == 0 ? Distrust(info, holds_secret) : std::strerror(errno);
  if (why.empty() && !ReadAll(fd, text))
    why = std::string("cannot be read: ") + std::strerror(errno);
  close(fd);
  if (!why.empty()) {
    // A partial read is cleared, so nothing of a refused or unreadable file is handed back.
    text->clear();
    *error = what + " " + path + " " + why;
    return false;
  }
  return true;
}

}  // namespace pexu::exporter
