// Fuzzes the key text: any bytes through HasKeyForm and DeviceKeyFromText,
// and any text through MaskKeyText.
//
// Input: the key text as given after -k/--key. The bytes go to HasKeyForm
// and DeviceKeyFromText as they are, and the way the options take them
// (UTF-8 decoded, then encoded again); the text, decoded as UTF-8 and as
// Latin-1, goes to MaskKeyText.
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
#include "link/device_key.h"
#include "fuzz/fuzz_check.h"

namespace {

bool SameKey(const pexu::DeviceKey& a, const pexu::DeviceKey& b) {
  return std::memcmp(a.k, b.k, sizeof a.k) == 0;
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

void CheckMask(const wxString& text) {
  const wxString masked = pexu::MaskKeyText(text);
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

  const wxString utf8 = wxString::FromUTF8(chars, size);
  CheckMask(utf8);
  // As the options take a key: the text encoded as UTF-8 again.
  const wxScopedCharBuffer encoded = utf8.utf8_str();
  const std::string again(encoded.data(), encoded.length());
  CheckBytes(again);

  CheckMask(wxString(chars, wxConvISO8859_1, size));
  return 0;
}
