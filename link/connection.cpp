#include "link/connection.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include "device/output.h"
#include "device/protocol.h"
#include "link/link_steps.h"

namespace pexu {
namespace {

// Waits for the started attempt; true once the socket is connected. A line
// that could not be written ends the waiting: nothing more is sent.
bool AwaitConnection(wxSocketClient& socket, bool verbose) {
  for (int wait = 0; wait < kConnectionWaits; ++wait) {
    if (socket.WaitOnConnect()) return socket.IsConnected();
    if (verbose && !Print("still trying to connect...\n")) return false;
  }
  return false;
}

// Once connected, the socket blocks in the kernel, which ends a send or a
// receive after one second without progress; wx then only takes a look
// (no second wait) before it reports the time-out. The program runs no event
// loop, so wx keeps no event registration to switch around each transfer.
// Windows keeps the socket that wx made: there wx's sockets stay
// non-blocking, and wx's own one-second waits keep the limits.
void BlockWithKernelTimeouts(wxSocketClient& socket) {
#if defined(_WIN32)
  (void)socket;
#else
  socket.SetFlags(wxSOCKET_WAITALL | wxSOCKET_BLOCK);
  const timeval one_second{1, 0};
  setsockopt(socket.GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &one_second, sizeof one_second);
  setsockopt(socket.GetSocket(), SOL_SOCKET, SO_SNDTIMEO, &one_second, sizeof one_second);
  socket.SetTimeout(0);
#endif
}

}  // namespace

wxSocketClient* ConnectDevice(wxIPV4address& address, bool address_usable, bool verbose) {
  address.Service(kDevicePort);
  auto* socket = new wxSocketClient(wxSOCKET_NONE);
  socket->SetFlags(wxSOCKET_WAITALL);
  socket->SetTimeout(1);
  if (verbose) Print("connecting...\n");
  if (address_usable && !OutputFailed()) {  // a lost line: contact nothing
    socket->Connect(address, false);
    if (AwaitConnection(*socket, verbose)) {
      BlockWithKernelTimeouts(*socket);
      if (verbose) Print("connection established\n");
      return socket;
    }
  }
  if (!OutputFailed()) Print(FailureLine(LinkOutcome::kConnectFailed));
  delete socket;  // never connected: nothing to keep open
  return nullptr;
}

}  // namespace pexu
