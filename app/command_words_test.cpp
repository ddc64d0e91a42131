/*
 * Checks how command-line words are matched to commands, the exact invalid-command text, the order
 * of a built command list, and that the invalid-command text names each command exactly once. A
 * word that matches nothing is expected to give code 0.
 */
#include "app/command_words.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace pexu {
namespace {

TEST(CommandWords, Matching) {
  struct Case {
    const char* word;
    CommandCode code;  // 0: not a command word
  };
  // These cases show that only configuration writes match as a prefix, and that their prefix
  // includes the "=". So "put_config_sensor" alone fails, while "start=1" and "get_info=" fail
  // because their words must match whole. Case and surrounding spaces are never ignored.
  const Case cases[] = {
      {"get_version", 2},
      {"get_info", 3},
      {"get_config_sensor", 4},
      {"get_config_channels", 5},
      {"get_config_outputs", 6},
      {"get_status", 7},
      {"get_timer", 8},
      {"put_config_sensor=", 20},
      {"put_config_sensor=1 2 3 4", 20},
      {"put_config_channels=0", 21},
      {"put_config_outputs=1 1 5", 22},
      {"start", 30},
      {"stop", 31},
      {"reset_counters", 32},
      {"automatic_mode_restart", 33},
      {"GET_INFO", 0},
      {"Get_info", 0},
      {"put_config_sensor", 0},
      {"put_config_sensor 1", 0},
      {"Put_config_sensor=1", 0},
      {"start=1", 0},
      {"get_info=", 0},
      {"get_status1", 0},
      {"stop ", 0},
      {" stop", 0},
      {"get_inf", 0},
      {"reset", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    const CommandInfo* info = MatchCommandWord(wxString::FromUTF8(c.word));
    EXPECT_EQ(info ? info->code : 0, c.code) << '"' << c.word << '"';
  }
}

TEST(CommandWords, InvalidCommandText) {
  EXPECT_EQ(FormatInvalidCommand("Start=1"),
            "unknown command Start=1\n"
            "valid commands are: get_version, get_info, get_config_sensor,\n"
            "                    get_config_channels, get_config_outputs,\n"
            "                    get_status, get_timer,\n"
            "                    put_config_sensor, put_config_channels,\n"
            "                    put_config_outputs, start, stop,\n"
            "                    reset_counters, automatic_mode_restart");
}

TEST(CommandList, EntryZeroIsGetVersionAndWordsKeepTheirOrder) {
  wxArrayString words;
  for (const char* w : {"get_info", "stop", "get_info", "get_version", "put_config_outputs=0"})
    words.push_back(w);
  CommandList list;
  ASSERT_TRUE(BuildCommandList(words, list));
  // The first 2 is the get_version that BuildCommandList always puts first. The second 2 comes
  // from the word itself, so repeated words, such as the two get_info, are kept rather than
  // merged.
  EXPECT_EQ(list.codes, (std::vector<CommandCode>{2, 3, 31, 3, 2, 22}));
  // Parameter i becomes code i + 1, so parameter 4 holds the word behind code 22, kept with its
  // text after the "=".
  EXPECT_EQ(list.parameters[4], "put_config_outputs=0");
}

}  // namespace
}  // namespace pexu

namespace pexu {
namespace {

TEST(CommandWords, InvalidCommandTextNamesEveryCommand) {
  std::set<std::string> commands;
  for (const CommandInfo& command : kCommands) commands.insert(CommandName(command));
  const auto listed =
      test::ListedCommandNames(std::string(FormatInvalidCommand("x").utf8_str()));
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), commands);
  // The set comparison alone would hide a name listed twice; comparing the sizes catches that.
  EXPECT_EQ(listed.size(), commands.size());
}

}  // namespace
}  // namespace pexu
