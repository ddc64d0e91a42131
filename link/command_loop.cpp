#include "link/command_loop.h"

#include "device/config_write.h"
#include "device/output.h"
#include "device/reports.h"
#include "device/results.h"
#include "link/transaction.h"

namespace pexu {
namespace {

// Entry 0, the implicit get_version, comes from no command-line parameter.
const wxString kNoParameter;

// Builds the request of one entry; false after a bad argument list.
bool PrepareRequest(const CommandInfo& command, const wxString& parameter,
                    MessageBuffer& buffer) {
  buffer.SetField(field::kCommand, command.code);
  if (command.kind != CommandKind::kConfigWrite) return true;
  return PrepareConfigWrite(command.code, parameter, buffer);
}

// Prints what the reply of one entry says; false when the run must stop.
bool ReportReply(const CommandInfo& command, const MessageBuffer& buffer, bool verbose,
                 size_t entry, const wxString& parameter) {
  if (command.kind == CommandKind::kQuery)
    return PrintQueryReport(command.code, buffer, verbose, entry == 0);
  return ReportCommandResult(buffer, verbose, parameter);
}

}  // namespace

bool RunCommandList(const CommandList& list, bool verbose, wxSocketBase& socket,
                    const LinkKey* link_key, MessageBuffer& buffer) {
  for (size_t entry = 0; entry < list.codes.size(); ++entry) {
    const CommandInfo& command = *FindCommand(list.codes[entry]);
    const wxString& parameter = entry > 0 ? list.parameters[entry - 1] : kNoParameter;
    if (verbose) Print(command.announcement);
    if (!PrepareRequest(command, parameter, buffer)) return false;
    if (!RunTransaction(socket, link_key, buffer, command.code, command.request_size,
                        command.reply_size))
      return false;
    if (!ReportReply(command, buffer, verbose, entry, parameter)) return false;
  }
  return true;
}

}  // namespace pexu
