// Fuzzes the arguments of the three configuration writes: any argument text
// through FillConfigWrite (and PrepareConfigWrite) for codes 20, 21 and 22,
// and every short prefix of it through ConvertArgument.
//
// Input: the argument text, the characters after the "=" of the write. It is
// tried as UTF-8 (when it is valid UTF-8) and as Latin-1 (always).
//
// The request buffer starts filled with 0xAB and its bytes past the request
// size are poisoned. The outcome is compared with the rules of the writes
// worked out here independently: which token counts are accepted, which
// error line a refusal prints, the value of every field of an accepted
// request, and zeros in every byte after the command field that no argument
// filled.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include <wx/strconv.h>

#include "device/config_write.h"
#include "device/protocol.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/show_text.h"

namespace {

using pexu::CommandCode;
using pexu::MessageBuffer;

const char kCountError[] = "ERROR: invalid parameter count\n";
const char kSlotError[] = "ERROR: invalid challes count\n";

struct Write {
  CommandCode code;
  const char* word;
  size_t request_size;
  uint32_t per_slot;                  // 0 for the sensor write
  std::vector<size_t> arrays;         // wire offsets in argument order
};

const Write kWrites[] = {
    {20, "put_config_sensor=", 40, 0, {8, 16, 24, 32}},
    {21, "put_config_channels=", 208, 6, {16, 48, 112, 80, 144, 176}},
    {22, "put_config_outputs=", 80, 2, {16, 48}},
};

bool IsDelimiter(wxUniChar::value_type c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::vector<wxString> Tokens(const wxString& text) {
  std::vector<wxString> tokens;
  wxString current;
  for (wxUniChar c : text) {
    if (IsDelimiter(c.GetValue())) {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

// The decimal conversion of a token: leading white space, a sign, digits,
// clamped to 32 bits.
int32_t Reference(const wxString& token) {
  auto it = token.begin();
  auto is_space = [](wxUniChar::value_type c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (it != token.end() && is_space((*it).GetValue())) ++it;
  bool negative = false;
  if (it != token.end() && ((*it).GetValue() == '+' || (*it).GetValue() == '-')) {
    negative = (*it).GetValue() == '-';
    ++it;
  }
  int64_t value = 0;
  for (; it != token.end() && (*it).GetValue() >= '0' && (*it).GetValue() <= '9'; ++it)
    if (value <= INT64_C(1) << 40) value = value * 10 + ((*it).GetValue() - '0');
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}

// For plain ASCII without NUL the C runtime itself is the oracle.
void CheckAgainstRuntime(const wxString& token, int32_t converted) {
  std::string ascii;
  for (wxUniChar c : token) {
    if (c.GetValue() == 0 || c.GetValue() >= 0x80) return;
    ascii += char(c.GetValue());
  }
  errno = 0;
  long value = std::strtol(ascii.c_str(), nullptr, 10);
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  FUZZ_CHECK(converted == int32_t(value), "'%s' converts to %d, strtol says %ld", ascii.c_str(),
             converted, value);
}

void CheckConvert(const wxString& token) {
  const int32_t converted = pexu::ConvertArgument(token);
  const int32_t expected = Reference(token);
  FUZZ_CHECK(converted == expected, "'%s' converts to %d, expected %d",
             pexu::fuzz::Show(token).c_str(), converted, expected);
  CheckAgainstRuntime(token, converted);
}

uint64_t Widen(int32_t v) { return uint64_t(int64_t(v)); }

void CheckWrite(const Write& w, const wxString& text) {
  static MessageBuffer* const buffer = new MessageBuffer;
  std::memset(buffer->bytes, 0xAB, sizeof buffer->bytes);
  buffer->SetField(0, w.code);
  wxString error;
  bool filled;
  {
    pexu::fuzz::PoisonTail guard(buffer->bytes, w.request_size, sizeof buffer->bytes);
    filled = pexu::FillConfigWrite(w.code, text, *buffer, error);
  }
  const std::string shown = pexu::fuzz::Show(text);
  const unsigned long long code = w.code;
  FUZZ_CHECK(buffer->Field(0) == w.code, "code %llu: the command field was changed", code);
  for (size_t i = w.request_size; i < sizeof buffer->bytes; ++i)
    FUZZ_CHECK(buffer->bytes[i] == 0xAB, "code %llu: byte %zu past the request was written",
               code, i);

  const std::vector<wxString> tokens = Tokens(text);
  const uint32_t c = uint32_t(tokens.size());
  // What the write should do: n slots, or the error line it must print.
  const char* refusal = nullptr;
  uint32_t n = 0;
  if (w.per_slot == 0) {
    if (c != 4) refusal = kCountError;
  } else {
    n = (c - 1u) / w.per_slot;
    if (n > 4 || c != w.per_slot * n + 1u)
      refusal = kCountError;
    else if (Widen(Reference(tokens[0])) != n)
      refusal = kSlotError;
  }
  if (refusal) {
    FUZZ_CHECK(!filled && error == refusal, "code %llu, text '%s': %s, error '%s', expected '%s'",
               code, shown.c_str(), filled ? "filled" : "refused",
               pexu::fuzz::Show(error).c_str(), refusal);
    return;
  }
  FUZZ_CHECK(filled && error.empty(), "code %llu, text '%s': refused with '%s'", code,
             shown.c_str(), pexu::fuzz::Show(error).c_str());

  // Every field after the command: the argument that goes there, else zero.
  std::vector<uint64_t> expected(w.request_size / 8, 0);
  expected[0] = w.code;
  if (w.per_slot == 0) {
    for (size_t k = 0; k < 4; ++k) expected[w.arrays[k] / 8] = Widen(Reference(tokens[k]));
  } else {
    expected[1] = n;
    size_t token = 1;
    for (size_t slot = 0; slot < n; ++slot)
      for (size_t k = 0; k < w.per_slot; ++k)
        expected[(w.arrays[k] + 8 * slot) / 8] = Widen(Reference(tokens[token++]));
  }
  for (size_t f = 1; f < expected.size(); ++f)
    FUZZ_CHECK(buffer->Field(8 * f) == expected[f],
               "code %llu, text '%s': field at %zu is %llu, expected %llu", code, shown.c_str(),
               8 * f, (unsigned long long)buffer->Field(8 * f),
               (unsigned long long)expected[f]);

  // The whole parameter takes the same way and fills the same request.
  static MessageBuffer* const again = new MessageBuffer;
  std::memset(again->bytes, 0xCD, sizeof again->bytes);
  again->SetField(0, w.code);
  bool prepared;
  {
    pexu::fuzz::PoisonTail guard(again->bytes, w.request_size, sizeof again->bytes);
    prepared = pexu::PrepareConfigWrite(w.code, wxString(w.word) + text, *again);
  }
  FUZZ_CHECK(prepared && std::memcmp(again->bytes, buffer->bytes, w.request_size) == 0,
             "code %llu, text '%s': PrepareConfigWrite differs from FillConfigWrite", code,
             shown.c_str());
}

void CheckText(const wxString& text) {
  for (const Write& w : kWrites) CheckWrite(w, text);
  for (const wxString& token : Tokens(text)) CheckConvert(token);
  // Prefixes as long as a token is likely to be, whatever their content.
  const size_t longest = text.length() < 24 ? text.length() : 24;
  for (size_t i = 0; i <= longest; ++i) CheckConvert(text.Left(i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // PrepareConfigWrite prints its error lines on standard output.
  const int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* chars = reinterpret_cast<const char*>(data);
  const wxString utf8 = wxString::FromUTF8(chars, size);
  if (!utf8.empty() || size == 0) CheckText(utf8);
  CheckText(wxString(chars, wxConvISO8859_1, size));
  return 0;
}
