// Fuzzes the key text: any bytes through HasKeyForm and DeviceKeyFromText,
// any text through MaskKeyText, and any argument through the decoding of
// the command line and back.
//
// Input: the key text as given after -k/--key. The bytes go to HasKeyForm
// and DeviceKeyFromText as they are, and the way the options take them
// (decoded as an argument, then encoded as strict UTF-8: the same bytes when
// they are valid UTF-8, else nothing); the text, decoded as an argument and
// as Latin-1, goes to MaskKeyText. Every argument must come back byte for
// byte.
//
// Overruns: a std::string of 16 bytes or more keeps its characters in a heap
// block of exactly its size plus the terminator, so AddressSanitizer sees a
// read past it. A shorter string keeps them inside the string object, where
// AddressSanitizer sees nothing; there the functions run on two copies whose
// spare bytes differ, and must give the same answer.

#include <cstdint>
#include <cstring>
#include <string>

#include <wx/strconv.h>

#include "app/options.h"
#include "device/text_bytes.h"
#include "fuzz/fuzz_check.h"
#include "link/device_key.h"

namespace {

bool SameKey(const pexu::DeviceKey& a, const pexu::DeviceKey& b) {
  return std::memcmp(a.k, b.k, sizeof a.k) == 0;
}

// Well-formed UTF-8 by the table of well-formed byte sequences: the ranges
// of the second byte depend on the first, later bytes are 80..BF.
bool WellFormedUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0, n = s.size(); i < n;) {
    const unsigned char b = p[i];
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (b <= 0x7F) { i += 1; continue; }
    if (b >= 0xC2 && b <= 0xDF) length = 2;
    else if (b == 0xE0) length = 3, low = 0xA0;
    else if (b == 0xED) length = 3, high = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) length = 3;
    else if (b == 0xF0) length = 4, low = 0x90;
    else if (b == 0xF4) length = 4, high = 0x8F;
    else if (b >= 0xF1 && b <= 0xF3) length = 4;
    else return false;
    if (i + length > n || p[i + 1] < low || p[i + 1] > high) return false;
    for (size_t k = 2; k < length; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += length;
  }
  return true;
}

bool ExpectedForm(const std::string& s) {
  return s.size() == 19 && s[4] == '-' && s[9] == '-' && s[14] == '-';
}

void CheckBytes(const std::string& bytes) {
  const bool form = pexu::HasKeyForm(bytes);
  FUZZ_CHECK(form == ExpectedForm(bytes), "HasKeyForm says %d for %zu bytes", int(form),
             bytes.size());
  const pexu::DeviceKey key = pexu::DeviceKeyFromText(bytes);
  if (form) {
    for (int j = 0; j < 4; ++j) {
      const auto* g = reinterpret_cast<const unsigned char*>(bytes.data()) + 5 * j;
      const uint32_t expected = uint32_t(g[0]) | uint32_t(g[1]) << 8 | uint32_t(g[2]) << 16 |
                                uint32_t(g[3]) << 24;
      FUZZ_CHECK(key.k[j] == expected, "key word %d is %08x, expected %08x", j, key.k[j],
                 expected);
    }
  }
}

// Short strings: the same text over two different sets of spare bytes.
void CheckShort(const char* data, size_t size) {
  std::string x(15, 'X');
  std::string y(15, '\xA5');
  x.assign(data, size);
  y.assign(data, size);
  FUZZ_CHECK(pexu::HasKeyForm(x) == pexu::HasKeyForm(y),
             "HasKeyForm reads past the end of a %zu-byte text", size);
  FUZZ_CHECK(SameKey(pexu::DeviceKeyFromText(x), pexu::DeviceKeyFromText(y)),
             "DeviceKeyFromText reads past the end of a %zu-byte text", size);
}

// A valid key always shows as the same mask; any other text as one "*" per
// character, its dashes kept.
void CheckMask(const wxString& text, bool valid_key) {
  const wxString masked = pexu::MaskKeyText(text);
  if (valid_key) {
    FUZZ_CHECK(masked == "****-****-****-****", "MaskKeyText shows a valid key as %s",
               static_cast<const char*>(masked.utf8_str()));
    return;
  }
  FUZZ_CHECK(masked.length() == text.length(), "MaskKeyText made %zu characters of %zu",
             masked.length(), text.length());
  auto t = text.begin();
  size_t i = 0;
  for (auto m = masked.begin(); m != masked.end(); ++m, ++t, ++i) {
    const bool dash = *t == '-';
    FUZZ_CHECK(*m == (dash ? '-' : '*'), "MaskKeyText shows U+%04X for U+%04X at %zu",
               unsigned((*m).GetValue()), unsigned((*t).GetValue()), i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* chars = reinterpret_cast<const char*>(data);
  const std::string bytes(chars, size);
  CheckBytes(bytes);
  if (size < 16) CheckShort(chars, size);

  const wxString argument = pexu::TextFromBytes(chars, size);
  CheckMask(argument, WellFormedUtf8(bytes) && pexu::HasKeyForm(bytes));
  FUZZ_CHECK(pexu::BytesFromText(argument) == bytes, "a %zu-byte argument did not come back",
             size);
  // As the options take a key: the text encoded as strict UTF-8 again.
  std::string again;
  const bool valid = WellFormedUtf8(bytes);
  FUZZ_CHECK(pexu::StrictUtf8(argument, &again) == valid,
             "strict UTF-8 of a %zu-byte argument: %s", size, valid ? "refused" : "accepted");
  if (valid) FUZZ_CHECK(again == bytes, "strict UTF-8 changed a %zu-byte argument", size);
  CheckBytes(again);

  const wxString latin1(chars, wxConvISO8859_1, size);
  const wxScopedCharBuffer latin1_utf8 = latin1.utf8_str();
  CheckMask(latin1, pexu::HasKeyForm(std::string(latin1_utf8.data(), latin1_utf8.length())));
  return 0;
}
