#include "app/command_words.h"

#include <cstring>
#include <iterator>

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

// Whether the first `size` wide characters are those of the ASCII text: the
// word's characters are compared as they are kept, with no conversion of
// the ASCII text to a wxString.
bool SameAsAscii(const wchar_t* chars, const char* ascii, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (chars[i] != wchar_t(static_cast<unsigned char>(ascii[i]))) return false;
  return true;
}

// The length of each command word, in the order of kCommands: most words
// are told apart by their length before any character is compared.
struct CommandWordLengths {
  size_t of[std::size(kCommands)];
  CommandWordLengths() {
    for (size_t i = 0; i < std::size(kCommands); ++i) of[i] = std::strlen(kCommands[i].word);
  }
};

// Matches the list's parameters, which hold the command words, and fills its
// codes: get_version first, then one code for each word.
bool MatchParameters(CommandList& list) {
  list.codes.clear();
  list.codes.reserve(list.parameters.size() + 1);
  list.codes.push_back(kGetVersion);
  for (const wxString& word : list.parameters) {
    const CommandInfo* command = MatchCommandWord(word);
    if (!command) {
      Print(FormatInvalidCommand(word));
      return false;
    }
    list.codes.push_back(command->code);
  }
  return true;
}

}  // namespace

const CommandInfo* MatchCommandWord(const wxString& word) {
  static const CommandWordLengths lengths;
  const size_t size = word.length();
  for (size_t i = 0; i < std::size(kCommands); ++i) {
    // A configuration write's word matches as a prefix, with its numbers
    // after it; any other word matches whole.
    const size_t wanted = lengths.of[i];
    const bool prefix = kCommands[i].kind == CommandKind::kConfigWrite;
    if (prefix ? size < wanted : size != wanted) continue;
    if (SameAsAscii(word.wc_str(), kCommands[i].word, wanted)) return &kCommands[i];
  }
  return nullptr;
}

wxString FormatInvalidCommand(const wxString& word) {
  return "unknown command " + word + "\n" + kValidCommands;
}

bool BuildCommandList(const wxArrayString& words, CommandList& list) {
  list.parameters = words;
  return MatchParameters(list);
}

bool BuildCommandList(const wxCmdLineParser& parser, CommandList& list) {
  // The words go straight into the list: the parser's copy of each is
  // swapped in, not copied again.
  const size_t count = parser.GetParamCount();
  list.parameters.clear();
  list.parameters.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    wxString word = parser.GetParam(i);
    list.parameters.push_back(wxString());
    list.parameters.back().swap(word);
  }
  return MatchParameters(list);
}

}  // namespace pexu
