/*
 * Implements XTEA block enciphering and deciphering and applies it in place to each whole 8-byte
 * block of a message, with the 32-bit words read and written little-endian. The block functions
 * take a cycle count, while the buffer functions always use kXteaCycles.
 */
#include "link/xtea.h"

namespace pexu {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;

// Byte 0 is least significant: bytes 44 43 42 41 give 0x41424344.
uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
}

void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Applies a block operation to every whole 8-byte block of a buffer.
template <typename BlockOp>
void ForEachBlock(uint8_t* buffer, size_t length, BlockOp op) {
  // Only whole blocks are touched: with length 12, bytes 0-7 change and bytes 8-11 stay; any
  // length below 8 changes nothing.
  for (size_t at = 0; at + 8 <= length; at += 8) {
    uint32_t block[2] = {LoadLe32(buffer + at), LoadLe32(buffer + at + 4)};
    op(block);
    StoreLe32(buffer + at, block[0]);
    StoreLe32(buffer + at + 4, block[1]);
  }
}

}  // namespace

void XteaEncipher(unsigned cycles, uint32_t block[2], const XteaKey& key) {
  uint32_t y = block[0], z = block[1], sum = 0;
  // Each cycle is two Feistel rounds, one updating y and then one z; the first picks its key word
  // by sum's low two bits, the second by bits 11-12 after the constant is added.
  for (unsigned n = 0; n < cycles; ++n) {
    y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + key.k[sum & 3]);
    sum += kDelta;
    z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + key.k[(sum >> 11) & 3]);
  }
  block[0] = y;
  block[1] = z;
}

void XteaDecipher(unsigned cycles, uint32_t block[2], const XteaKey& key) {
  // Starts from the sum that enciphering ends with, kDelta times cycles modulo 2^32, and runs the
  // rounds backwards, z before y, so each addition is undone in reverse order.
  uint32_t y = block[0], z = block[1], sum = kDelta * cycles;
  for (unsigned n = 0; n < cycles; ++n) {
    z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + key.k[(sum >> 11) & 3]);
    sum -= kDelta;
    y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + key.k[sum & 3]);
  }
  block[0] = y;
  block[1] = z;
}

void EncipherBlocks(uint8_t* buffer, size_t length, const XteaKey& key) {
  ForEachBlock(buffer, length,
               [&key](uint32_t* block) { XteaEncipher(kXteaCycles, block, key); });
}

void DecipherBlocks(uint8_t* buffer, size_t length, const XteaKey& key) {
  ForEachBlock(buffer, length,
               [&key](uint32_t* block) { XteaDecipher(kXteaCycles, block, key); });
}

XteaKey XteaKeyFromBytes(const uint8_t bytes[16]) {
  XteaKey key;
  for (int i = 0; i < 4; ++i) key.k[i] = LoadLe32(bytes + 4 * i);
  return key;
}

}  // namespace pexu
