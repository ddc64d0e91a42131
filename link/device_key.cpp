/*
 * Checks a key text's shape only by its byte length and dash positions, and packs its four groups
 * into the words of a device key.
 */
#include "link/device_key.h"

#include "build_settings.h"

namespace pexu {

const char* DefaultKeyText() { return kDefaultKeyText; }

bool HasKeyForm(const std::string& utf8) {
  return utf8.size() == kKeyTextBytes && utf8[4] == '-' && utf8[9] == '-' &&
         utf8[14] == '-';
}

DeviceKey DeviceKeyFromText(const std::string& utf8) {
  DeviceKey key;
  // A text too short for four groups is never read; the key comes back as default-constructed.
  if (utf8.size() < kKeyTextBytes) return key;
  for (int j = 0; j < 4; ++j) {
    // Group j starts at byte 5j, past j groups and j dashes: bytes 0, 5, 10 and 15.
    const auto* group = reinterpret_cast<const unsigned char*>(utf8.data()) + 5 * j;
    key.k[j] = uint32_t(group[0]) | uint32_t(group[1]) << 8 |
               uint32_t(group[2]) << 16 | uint32_t(group[3]) << 24;
  }
  return key;
}

}  // namespace pexu
