#ifndef PEXU_LINK_TRANSACTION_H_
#define PEXU_LINK_TRANSACTION_H_

#include <cstddef>

#include <wx/socket.h>

#include "app/command_list.h"
#include "device/layouts.h"
#include "link/xtea.h"

namespace pexu {

/// Sends the request in `buffer` and receives its reply into it, both
/// enciphered under `link_key` unless it is null (plain mode), and checks
/// that the reply echoes `code`. Returns false after its error line.
bool RunTransaction(wxSocketBase& socket, const LinkKey* link_key, MessageBuffer& buffer,
                    CommandCode code, size_t request_size, size_t reply_size);

/// Runs every entry of the list in order, one transaction each, and
/// reports each reply; stops at the first failure. True when all completed.
bool RunCommandList(const CommandList& list, bool verbose, wxSocketBase& socket,
                    const LinkKey* link_key, MessageBuffer& buffer);

}  // namespace pexu

#endif  // PEXU_LINK_TRANSACTION_H_
