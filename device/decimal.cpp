/*
 * Writes unsigned 64-bit values as locale-free decimal digits, into a caller's buffer or a
 * wxString.
 */
#include "device/decimal.h"

#include <charconv>

namespace pexu {

char* PutDecimal(char* at, uint64_t value) {
  return std::to_chars(at, at + kMaxDecimalDigits, value).ptr;
}

wxString Decimal(uint64_t value) {
  char digits[kMaxDecimalDigits];
  return wxString::FromAscii(digits, PutDecimal(digits, value) - digits);
}

}  // namespace pexu
