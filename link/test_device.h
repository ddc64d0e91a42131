#ifndef PEXU_LINK_TEST_DEVICE_H_
#define PEXU_LINK_TEST_DEVICE_H_

// For the link's tests: the keys of a test device and the messages it sends.

#include <cstdint>
#include <vector>

#include "device/protocol.h"
#include "link/xtea.h"

namespace pexu::test {

inline const XteaKey kDeviceKey{{0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u}};
inline const XteaKey kLinkKey{{0xa1a2a3a4u, 0xb1b2b3b4u, 0xc1c2c3c4u, 0xd1d2d3d4u}};

/// A message of these fields, in clear.
inline std::vector<uint8_t> Message(const std::vector<uint64_t>& fields) {
  std::vector<uint8_t> bytes(fields.size() * 8);
  for (size_t i = 0; i < fields.size(); ++i) WriteField(bytes.data(), i * 8, fields[i]);
  return bytes;
}

/// `bytes` enciphered under `key`.
inline std::vector<uint8_t> Enciphered(std::vector<uint8_t> bytes, const XteaKey& key) {
  EncipherBlocks(bytes.data(), bytes.size(), key);
  return bytes;
}

/// The key reply a device sends: `code` (1), then the link key enciphered
/// under the device key.
inline std::vector<uint8_t> KeyReply(uint64_t code = kKeyRequest) {
  std::vector<uint8_t> key(16);
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) key[4 * i + b] = uint8_t(kLinkKey.k[i] >> (8 * b));
  std::vector<uint8_t> reply = Message({code});
  const std::vector<uint8_t> enciphered = Enciphered(key, kDeviceKey);
  reply.insert(reply.end(), enciphered.begin(), enciphered.end());
  return reply;
}

}  // namespace pexu::test

#endif  // PEXU_LINK_TEST_DEVICE_H_
