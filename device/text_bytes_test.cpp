#include "device/text_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace pexu {
namespace {

TEST(TextBytes, EveryArgumentComesBackByteForByte) {
  const struct {
    const char* what;
    std::string bytes;
    size_t characters;  // what the parser and the key mask count
    bool strict;        // whether UTF-8 can encode the text
  } cases[] = {
      {"ASCII", "get_status", 10, true},
      {"empty", "", 0, true},
      {"two-byte letters", "Gr\xC3\xBC\xC3\x9F" "e", 5, true},
      {"three and four bytes", "\xE2\x82\xAC\xF0\x9F\x98\x80", 2, true},
      {"a lone Latin-1 byte", "st\xE9p", 4, false},
      {"only an invalid byte", "\xFF", 1, false},
      {"a cut sequence", "ab\xE2\x82", 4, false},
      {"an overlong slash", "\xC0\xAF", 2, false},
      {"an encoded surrogate", "\xED\xA0\x80", 3, false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 4, false},
      {"a continuation byte alone", "\x80x", 2, false},
      {"bytes that look like escapes", "\xED\xB2\x80", 3, false},
      {"valid after invalid", "\xFF\xC3\xA9", 2, false},
      // Texts are decoded in pieces of 64 characters and encoded with ASCII
      // apart: characters on and across the pieces' borders.
      {"a long ASCII word", std::string(200, 'w'), 200, true},
      {"a letter at the border", std::string(63, 'a') + "\xC3\xA9" + std::string(70, 'b'),
       134, true},
      {"four bytes after the border", std::string(64, 'a') + "\xF0\x9F\x98\x80x", 66, true},
      {"an invalid byte after the border", std::string(65, 'a') + "\xFF" + std::string(64, 'c'),
       130, false},
      {"ASCII after a letter", "\xC3\xA9" + std::string(100, 'z'), 101, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const wxString text = TextFromBytes(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(text.length(), c.characters);
    EXPECT_EQ(BytesFromText(text), c.bytes);
    std::string utf8 = "untouched";
    EXPECT_EQ(StrictUtf8(text, &utf8), c.strict);
    EXPECT_EQ(utf8, c.strict ? c.bytes : "untouched");
  }
}

TEST(TextBytes, InvalidBytesNeverMatchASCII) {
  // An escaped byte is not the character of the same number.
  const wxString text = TextFromBytes("\xE9", 1);
  EXPECT_NE(text, wxString(wxUniChar(0xE9)));
  EXPECT_NE(text[0].GetValue(), 0xE9u);
}

TEST(TextBytes, TextsMadeByTheProgramEncodeAsUtf8) {
  wxString text = "x";
  text += wxUniChar(0xE9);
  text += wxUniChar(0xD800);  // a lone surrogate not made from a byte
  EXPECT_EQ(BytesFromText(text), "x\xC3\xA9\xEF\xBF\xBD");
  std::string utf8;
  EXPECT_FALSE(StrictUtf8(text, &utf8));
}

}  // namespace
}  // namespace pexu
