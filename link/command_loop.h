#ifndef PEXU_LINK_COMMAND_LOOP_H_
#define PEXU_LINK_COMMAND_LOOP_H_

#include <vector>

#include <wx/arrstr.h>
#include <wx/socket.h>

#include "device/protocol.h"
#include "link/xtea.h"

namespace pexu {

/// The commands of one run: entry 0 is always get_version, entry i comes
/// from command-line parameter i - 1, which `parameters` keeps for the
/// configuration writes' arguments and the success lines.
struct CommandList {
  std::vector<CommandCode> codes;
  wxArrayString parameters;
};

/// Runs every entry of the list in order, one transaction each, and
/// reports each reply; stops at the first failure. True when all completed.
bool RunCommandList(const CommandList& list, bool verbose, wxSocketBase& socket,
                    const LinkKey* link_key, MessageBuffer& buffer);

}  // namespace pexu

#endif  // PEXU_LINK_COMMAND_LOOP_H_
