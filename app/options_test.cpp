#include "app/options.h"

#include <gtest/gtest.h>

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
      {"abc", "***"},
      {"--x--", "--*--"},
      {"\xC3\xA9\xC3\xA9-bb", "**-**"},  // one asterisk per character
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MaskKeyText(wxString::FromUTF8(c.key)), c.masked) << c.key;
}

}  // namespace
}  // namespace pexu
