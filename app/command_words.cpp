#include "app/command_words.h"

#include "device/output.h"

namespace pexu {
namespace {

// Names all fourteen commands, in an order and grouping of its own. The
// usage text's logo has a list of its own that differs on purpose (twelve
// names, another order): neither is to be made like the other.
const char kValidCommands[] =
    "valid commands are: get_version, get_info, get_config_sensor,\n"
    "                    get_config_channels, get_config_outputs,\n"
    "                    get_status, get_timer,\n"
    "                    put_config_sensor, put_config_channels,\n"
    "                    put_config_outputs, start, stop,\n"
    "                    reset_counters, automatic_mode_restart";

// Compares the word exactly, character by character, with an ASCII command
// word; with `prefix`, a longer word that starts with it matches too. No
// conversion of the ASCII text to a wxString is needed.
bool MatchesAscii(const wxString& word, const char* ascii, bool prefix) {
  auto at = word.begin();
  for (; *ascii != '\0'; ++ascii, ++at)
    if (at == word.end() || *at != wxUniChar(*ascii)) return false;
  return prefix || at == word.end();
}

}  // namespace

const CommandInfo* MatchCommandWord(const wxString& word) {
  for (const auto& command : kCommands) {
    if (MatchesAscii(word, command.word, command.kind == CommandKind::kConfigWrite))
      return &command;
  }
  return nullptr;
}

wxString FormatInvalidCommand(const wxString& word) {
  return "unknown command " + word + "\n" + kValidCommands;
}

bool BuildCommandList(const wxArrayString& words, CommandList& list) {
  list.codes.assign(1, kGetVersion);
  list.parameters = words;
  for (const wxString& word : words) {
    const CommandInfo* command = MatchCommandWord(word);
    if (!command) {
      Print(FormatInvalidCommand(word));
      return false;
    }
    list.codes.push_back(command->code);
  }
  return true;
}

bool BuildCommandList(const wxCmdLineParser& parser, CommandList& list) {
  wxArrayString words;
  for (size_t i = 0; i < parser.GetParamCount(); ++i) words.push_back(parser.GetParam(i));
  return BuildCommandList(words, list);
}

}  // namespace pexu
