#ifndef PEXU_APP_COMMAND_LIST_H_
#define PEXU_APP_COMMAND_LIST_H_

#include <vector>

#include <wx/arrstr.h>
#include <wx/cmdline.h>
#include <wx/string.h>

#include "device/layouts.h"

namespace pexu {

/// The commands of one run: entry 0 is always get_version, entry i comes
/// from command-line parameter i - 1, which `parameters` keeps for the
/// configuration writes' arguments and the success lines.
struct CommandList {
  std::vector<CommandCode> codes;
  wxArrayString parameters;
};

/// The command a command-line word names, or nullptr. Words match exactly;
/// a configuration write matches by its word with the "=".
const CommandInfo* MatchCommandWord(const wxString& word);

/// The text printed for a word that is not a command word; its last line
/// has no line end.
wxString FormatInvalidCommand(const wxString& word);

/// Builds the list from the given words; prints the invalid-command text
/// for the first word that is not a command word and returns false.
bool BuildCommandList(const wxArrayString& words, CommandList& list);

/// Builds the list from the parser's "command" parameters.
bool BuildCommandList(const wxCmdLineParser& parser, CommandList& list);

}  // namespace pexu

#endif  // PEXU_APP_COMMAND_LIST_H_
