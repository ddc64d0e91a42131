// Preloaded into pexu-remote by tests: records the length of every write to
// standard output, one decimal number a line, so that a test can see how a
// text reached the descriptor; or makes one write to standard output fail
// as on a full disk, so that a test can see what the run does after it.
//   PEXU_WRITE_LOG=FILE   the file the lengths are appended to
//   PEXU_FAIL_WRITE=N     the Nth write to standard output (counting from 1)
//                         fails with ENOSPC; the later ones succeed

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// True when this write to standard output is the one that must fail.
bool ThisWriteFails() {
  static int writes = 0;
  static const char* setting = getenv("PEXU_FAIL_WRITE");
  return setting && ++writes == atoi(setting);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t length) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  if (fd == 1 && ThisWriteFails()) {
    errno = ENOSPC;
    return -1;
  }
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
