#include "link/connection.h"

#include "device/output.h"
#include "device/protocol.h"

namespace pexu {
namespace {

// Waits for the started attempt; true once the socket is connected.
bool AwaitConnection(wxSocketClient& socket, bool verbose) {
  for (int wait = 0; wait < kConnectionWaits; ++wait) {
    if (socket.WaitOnConnect()) return socket.IsConnected();
    if (verbose) Print("still trying to connect...\n");
  }
  return false;
}

}  // namespace

wxSocketClient* ConnectDevice(wxIPV4address& address, bool address_usable, bool verbose) {
  address.Service(kDevicePort);
  auto* socket = new wxSocketClient(wxSOCKET_NONE);
  socket->SetFlags(wxSOCKET_WAITALL);
  socket->SetTimeout(1);
  if (verbose) Print("connecting...\n");
  if (address_usable) {
    socket->Connect(address, false);
    if (AwaitConnection(*socket, verbose)) {
      if (verbose) Print("connection established\n");
      return socket;
    }
  }
  Print("ERROR: connecting failed\n");
  delete socket;  // never connected: nothing to keep open
  return nullptr;
}

}  // namespace pexu
