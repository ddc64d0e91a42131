#ifndef PEXU_APP_COMMAND_WORDS_H_
#define PEXU_APP_COMMAND_WORDS_H_

// The command words of the command line: matching them to the device's
// commands, the text for a word that is none, and the run's command list.

#include <wx/arrstr.h>
#include <wx/cmdline.h>
#include <wx/string.h>

#include "device/protocol.h"
#include "link/command_loop.h"

namespace pexu {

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

#endif  // PEXU_APP_COMMAND_WORDS_H_
