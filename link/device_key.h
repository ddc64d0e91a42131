#ifndef PEXU_LINK_DEVICE_KEY_H_
#define PEXU_LINK_DEVICE_KEY_H_

#include <string>

#include "link/xtea.h"

namespace pexu {

/// Length in bytes of a key text: four groups of four bytes joined by dashes.
constexpr size_t kKeyTextBytes = 19;

/// The key text the programs use when none is given (a build setting).
const char* DefaultKeyText();

/// True when the UTF-8 text is 19 bytes with "-" at bytes 4, 9 and 14.
bool HasKeyForm(const std::string& utf8);

/// The device key of a key text: k[j] is bytes 5j to 5j+3, little-endian.
/// The text must have the key form.
DeviceKey DeviceKeyFromText(const std::string& utf8);

}  // namespace pexu

#endif  // PEXU_LINK_DEVICE_KEY_H_
