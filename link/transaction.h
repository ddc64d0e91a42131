#ifndef PEXU_LINK_TRANSACTION_H_
#define PEXU_LINK_TRANSACTION_H_

#include <cstddef>

#include <wx/socket.h>

#include "device/protocol.h"
#include "link/xtea.h"

namespace pexu {

/// Sends the request in `buffer` and receives its reply into it, both
/// enciphered under `link_key` unless it is null (plain mode), and checks
/// that the reply echoes `code`. Returns false after its error line, or at
/// once, sending nothing, once a write to standard output has failed.
bool RunTransaction(wxSocketBase& socket, const LinkKey* link_key, MessageBuffer& buffer,
                    CommandCode code, size_t request_size, size_t reply_size);

}  // namespace pexu

#endif  // PEXU_LINK_TRANSACTION_H_
