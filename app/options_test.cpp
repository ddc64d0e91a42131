#include "app/options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "device/protocol.h"
#include "tests/harness.h"

namespace pexu {
namespace {

TEST(Options, LogoHasSevenLinesAndNoLineEnd) {
  EXPECT_EQ(FormatLogo(),
            "PEXU Remote Control\n"
            "Software Version V2.1, Interface Version 2\n"
            "valid commands are: get_version, get_info, get_config_sensor,\n"
            "                    get_config_channels, get_config_outputs,\n"
            "                    put_config_sensor, put_config_channels,\n"
            "                    put_config_outputs, get_status, start, stop,\n"
            "                    reset_counters");
}

TEST(Options, MaskedKeyShowsOnlyDashes) {
  struct Case {
    const char* key;
    const char* masked;
  };
  const Case cases[] = {
      {"7093-5816-9027-6358", "****-****-****-****"},
      // Every valid key shows the same: neither multi-byte characters nor
      // dashes among the key bytes show through.
      {"\xC3\xA9\xC3\xA9-CDEF-GHIJ-KLMN", "****-****-****-****"},
      {"\xE2\x82\xAC" "a-bbbb-cccc-dddd", "****-****-****-****"},
      {"a-b--c-d--e-f--g-hi", "****-****-****-****"},
      // Any other text: one asterisk per character, its dashes kept.
      {"abc", "***"},
      {"--x--", "--*--"},
      {"\xC3\xA9\xC3\xA9-bb", "**-**"},
      {"7093-5816-9027-63589", "****-****-****-*****"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MaskKeyText(wxString::FromUTF8(c.key)), c.masked) << c.key;
}

}  // namespace
}  // namespace pexu

namespace pexu {
namespace {

TEST(Options, LogoNamesTheCommandsButTwo) {
  // The logo's list is its own: every name in it is a command, and only
  // get_timer and automatic_mode_restart are left out.
  const auto names = test::ListedCommandNames(std::string(FormatLogo().utf8_str()));
  const std::set<std::string> listed(names.begin(), names.end());
  std::set<std::string> commands;
  for (const CommandInfo& command : kCommands) commands.insert(CommandName(command));
  for (const char* left_out : {"get_timer", "automatic_mode_restart"}) commands.erase(left_out);
  EXPECT_EQ(listed, commands);
}

}  // namespace
}  // namespace pexu
