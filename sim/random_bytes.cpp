/*
 * Fills a buffer with random bytes from the operating system. It uses getrandom first, retrying on
 * EINTR, then reads /dev/urandom for whatever is still missing. If neither gives every byte, the
 * process aborts rather than return short.
 */
#include "sim/random_bytes.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace pexu::sim {

void FillRandom(uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = ::getrandom(data + done, size - done, 0);
    if (got > 0) {
      done += size_t(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // no getrandom: fall back to the device file
    }
  }
  if (done == size) return;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  // A failed open skips the loop and leaves `done` short, so the abort follows.
  while (fd >= 0 && done < size) {
    ssize_t got = ::read(fd, data + done, size - done);
    if (got > 0) {
      done += size_t(got);
    } else if (!(got < 0 && errno == EINTR)) {
      break;
    }
  }
  if (fd >= 0) ::close(fd);
  if (done < size) std::abort();  // a key must never be predictable
}

}  // namespace pexu::sim
