/*
 * Tests the key form check against byte lengths, dash positions and multibyte text, the
 * little-endian packing of each group, and that the build's default key has the form.
 */
#include "link/device_key.h"

#include <gtest/gtest.h>

namespace pexu {
namespace {

TEST(DeviceKey, KeyForm) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Any byte passes inside a group, dashes too; only the length in bytes and the three dash
  // positions decide.
  const Case cases[] = {
      {"7093-5816-9027-6358", true},
      {"abcd-EFGH-ijkl-MNOP", true},
      {"\xC3\xA9\xC3\xA9-bbbb-cccc-dddd", true},   // "éé": 4 bytes, 19 in all
      {"\xC3\xA9" "bcd-bbbb-cccc-dddd", false},     // 19 characters, 20 bytes
      {"7093-5816-9027-635", false},
      {"7093-5816-9027-63588", false},
      {"7093-5816-9027+6358", false},
      {"709305816-9027-6358", false},
      {"7093-581609027-6358", false},
      {"", false},
      {"-------------------", true},
  };
  for (const auto& c : cases) EXPECT_EQ(HasKeyForm(c.text), c.valid) << c.text;
}

TEST(DeviceKey, WordsAreTheCharactersLittleEndian) {
  DeviceKey key = DeviceKeyFromText("7093-5816-9027-6358");
  // The bytes of "7093" are 0x37, 0x30, 0x39 and 0x33, so the first byte lands lowest and the word
  // reads 0x33393037.
  EXPECT_EQ(key.k[0], 0x33393037u);  // "7093": '7' in the low byte
  EXPECT_EQ(key.k[1], 0x36313835u);
  EXPECT_EQ(key.k[2], 0x37323039u);
  EXPECT_EQ(key.k[3], 0x38353336u);
  DeviceKey accented = DeviceKeyFromText("\xC3\xA9\xC3\xA9-bbbb-cccc-dddd");
  EXPECT_EQ(accented.k[0], 0xA9C3A9C3u);
  EXPECT_EQ(accented.k[3], 0x64646464u);
}

TEST(DeviceKey, DefaultKeyHasTheKeyForm) {
  EXPECT_TRUE(HasKeyForm(DefaultKeyText()));
}

}  // namespace
}  // namespace pexu
