#ifndef PEXU_LINK_XTEA_H_
#define PEXU_LINK_XTEA_H_

#include <cstddef>
#include <cstdint>

namespace pexu {

/// A 128-bit XTEA key as four 32-bit words k[0] to k[3].
struct XteaKey {
  uint32_t k[4] = {0, 0, 0, 0};
};

/// The key that deciphers the link key; taken from the key text.
using DeviceKey = XteaKey;
/// The key agreed with the device for one connection.
using LinkKey = XteaKey;

/// Number of XTEA cycles used on the link (64 Feistel rounds).
constexpr unsigned kXteaCycles = 32;

/// Enciphers one block, y = block[0] and z = block[1], in place.
void XteaEncipher(unsigned cycles, uint32_t block[2], const XteaKey& key);

/// Deciphers one block in place; undoes XteaEncipher with the same key.
void XteaDecipher(unsigned cycles, uint32_t block[2], const XteaKey& key);

/// Enciphers each whole 8-byte block of the first `length` bytes in place.
/// Each block holds y in bytes 0-3 and z in bytes 4-7, little-endian.
void EncipherBlocks(uint8_t* buffer, size_t length, const XteaKey& key);

/// Deciphers each whole 8-byte block of the first `length` bytes in place.
void DecipherBlocks(uint8_t* buffer, size_t length, const XteaKey& key);

/// Reads 16 bytes as a key: k[i] is bytes 4i to 4i+3, little-endian.
XteaKey XteaKeyFromBytes(const uint8_t bytes[16]);

}  // namespace pexu

#endif  // PEXU_LINK_XTEA_H_
