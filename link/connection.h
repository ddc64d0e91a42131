#ifndef PEXU_LINK_CONNECTION_H_
#define PEXU_LINK_CONNECTION_H_

#include <wx/socket.h>

namespace pexu {

/// The most one-second waits for a connection attempt.
constexpr int kConnectionWaits = 10;

/// Opens the run's one connection to the device on port 2000, waiting at
/// most ten seconds; the socket then reads and writes whole buffers with a
/// one-second limit per wait. Returns nullptr after "ERROR: connecting
/// failed" when no connection was made (also when the host did not resolve),
/// and at once, without a line, once a write to standard output has failed.
wxSocketClient* ConnectDevice(wxIPV4address& address, bool address_usable, bool verbose);

}  // namespace pexu

#endif  // PEXU_LINK_CONNECTION_H_
