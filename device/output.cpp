#include "device/output.h"

#include <cerrno>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include "device/text_bytes.h"

namespace pexu {
namespace {

int g_output_error = 0;

// The platform's text convention: a line ends in CR LF on Windows.
std::string PlatformLineEnds(std::string bytes) {
#if defined(_WIN32)
  std::string crlf;
  crlf.reserve(bytes.size() + 8);
  for (char c : bytes) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
#else
  return bytes;
#endif
}

#if !defined(_WIN32)
// True when the failed write only found a full non-blocking descriptor and
// it can take more now: a slow reader is no error.
bool AwaitedRoom(int fd) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd room{fd, POLLOUT, 0};
  while (poll(&room, 1, -1) < 0)
    if (errno != EINTR) return false;
  return true;
}
#endif

// Writes all bytes to `fd`; the error number on failure, 0 on success.
int WriteAll(int fd, const std::string& bytes) {
#if defined(_WIN32)
  // The line ends are made above: the descriptor must not add its own.
  static const bool binary = _setmode(1, _O_BINARY) != -1 && _setmode(2, _O_BINARY) != -1;
  (void)binary;
#endif
  size_t done = 0;
  while (done < bytes.size()) {
#if defined(_WIN32)
    const int written = _write(fd, bytes.data() + done, unsigned(bytes.size() - done));
#else
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
#endif
    if (written < 0 && errno == EINTR) continue;
#if !defined(_WIN32)
    if (written < 0 && AwaitedRoom(fd)) continue;
#endif
    if (written <= 0) return written < 0 ? errno : EIO;
    done += size_t(written);
  }
  return 0;
}

}  // namespace

bool Print(const wxString& text) {
  if (text.empty()) return g_output_error == 0;
  const int error = WriteAll(1, PlatformLineEnds(BytesFromText(text)));
  if (error != 0 && g_output_error == 0) g_output_error = error;
  return error == 0;
}

int OutputError() { return g_output_error; }

bool OpenStandardDescriptors() {
#if !defined(_WIN32)
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: those below it are open.
    if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
    if (fd == 1) g_output_error = EBADF;
  }
#endif
  return true;
}

void PrintError(const wxString& text) {
  std::string bytes = BytesFromText(text);
  if (bytes.empty() || bytes.back() != '\n') bytes += '\n';
  WriteAll(2, PlatformLineEnds(std::move(bytes)));
}

}  // namespace pexu
