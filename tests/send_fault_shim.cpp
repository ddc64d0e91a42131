// Preloaded into pexu-remote by tests: makes the Nth send on a socket fail
// as if the connection had been reset, which no peer can make happen
// reliably for a request that directly follows a successful one.
//   PEXU_FAIL_SEND=N   the Nth send fails (counting from 1)

#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

namespace {

// True when this call is the one that must fail.
bool ThisSendFails() {
  static int calls = 0;
  static const char* setting = getenv("PEXU_FAIL_SEND");
  return setting && ++calls == atoi(setting);
}

}  // namespace

extern "C" ssize_t sendto(int fd, const void* buffer, size_t length, int flags,
                          const sockaddr* address, socklen_t address_length) {
  using SendTo = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
  static auto real = reinterpret_cast<SendTo>(dlsym(RTLD_NEXT, "sendto"));
  if (ThisSendFails()) {
    errno = ECONNRESET;
    return -1;
  }
  return real(fd, buffer, length, flags, address, address_length);
}

extern "C" ssize_t send(int fd, const void* buffer, size_t length, int flags) {
  return sendto(fd, buffer, length, flags, nullptr, 0);
}
