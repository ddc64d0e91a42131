// Preloaded into pexu-remote by tests: records the length of every write to
// standard output, one decimal number a line, so that a test can see how a
// text reached the descriptor.
//   PEXU_WRITE_LOG=FILE   the file the lengths are appended to

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" ssize_t write(int fd, const void* buffer, size_t length) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  const ssize_t written = real(fd, buffer, length);
  static const char* log = getenv("PEXU_WRITE_LOG");
  if (fd == 1 && log) {
    const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    char line[32];
    const int size = snprintf(line, sizeof line, "%zu\n", length);
    if (out >= 0 && size > 0) real(out, line, size_t(size));
    if (out >= 0) close(out);
  }
  return written;
}
