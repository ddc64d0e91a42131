// Preloaded into pexu-remote by tests: makes the Nth send on a socket fail
// as if the connection had been reset, which no peer can make happen
// reliably for a request that directly follows a successful one; or gives
// every new socket a small send buffer, so that a peer that stops reading
// can stall a send within a few hundred requests.
//   PEXU_FAIL_SEND=N      the Nth send fails (counting from 1)
//   PEXU_SEND_BUFFER=N    SO_SNDBUF of every new socket (the kernel's minimum
//                         applies)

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

extern "C" int socket(int domain, int type, int protocol) {
  using Socket = int (*)(int, int, int);
  static auto real = reinterpret_cast<Socket>(dlsym(RTLD_NEXT, "socket"));
  static const char* send_buffer = getenv("PEXU_SEND_BUFFER");
  const int fd = real(domain, type, protocol);
  if (fd >= 0 && send_buffer) {
    const int bytes = atoi(send_buffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  }
  return fd;
}

extern "C" ssize_t send(int fd, const void* buffer, size_t length, int flags) {
  return sendto(fd, buffer, length, flags, nullptr, 0);
}
