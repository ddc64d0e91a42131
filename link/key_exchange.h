#ifndef PEXU_LINK_KEY_EXCHANGE_H_
#define PEXU_LINK_KEY_EXCHANGE_H_

#include <wx/socket.h>

#include "device/protocol.h"
#include "link/xtea.h"

namespace pexu {

/// Asks the device for the link key of this connection and deciphers it
/// under the device key. Returns false after its error line, or at once,
/// sending nothing, once a write to standard output has failed.
bool ExchangeLinkKey(wxSocketBase& socket, MessageBuffer& buffer,
                     const DeviceKey& device_key, LinkKey& link_key);

}  // namespace pexu

#endif  // PEXU_LINK_KEY_EXCHANGE_H_
