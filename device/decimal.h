#ifndef PEXU_DEVICE_DECIMAL_H_
#define PEXU_DEVICE_DECIMAL_H_

#include <cstddef>
#include <cstdint>

#include <wx/string.h>

namespace pexu {

/// Longest decimal text of an unsigned 64-bit value.
constexpr size_t kMaxDecimalDigits = 20;

/// Writes the decimal digits of `value` at `at`, which has room for
/// kMaxDecimalDigits; returns the end.
char* PutDecimal(char* at, uint64_t value);

/// The decimal text of an unsigned 64-bit value: digits only, no sign, no
/// leading zeros, whatever the locale. The reports' one way to print a number.
wxString Decimal(uint64_t value);

}  // namespace pexu

#endif  // PEXU_DEVICE_DECIMAL_H_
