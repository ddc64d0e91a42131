#include "link/xtea.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace pexu {
namespace {

const XteaKey kCountingKey{{0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F}};
const XteaKey kZeroKey{{0, 0, 0, 0}};

struct KnownAnswer {
  XteaKey key;
  uint32_t plain[2];
  uint32_t cipher[2];
};

// Published XTEA test vectors (32 cycles), as 32-bit words.
const KnownAnswer kKnownAnswers[] = {
    {kCountingKey, {0x41424344, 0x45464748}, {0x497DF3D0, 0x72612CB5}},
    {kCountingKey, {0x41414141, 0x41414141}, {0xE78F2D13, 0x744341D8}},
    {kZeroKey, {0x41424344, 0x45464748}, {0xA0390589, 0xF8B8EFA5}},
};

TEST(Xtea, KnownAnswersBothWays) {
  for (const auto& v : kKnownAnswers) {
    uint32_t block[2] = {v.plain[0], v.plain[1]};
    XteaEncipher(32, block, v.key);
    EXPECT_EQ(block[0], v.cipher[0]);
    EXPECT_EQ(block[1], v.cipher[1]);
    XteaDecipher(32, block, v.key);
    EXPECT_EQ(block[0], v.plain[0]);
    EXPECT_EQ(block[1], v.plain[1]);
  }
}

TEST(Xtea, ZeroCyclesLeaveTheBlockAlone) {
  // Each operation on its own: a pair that changed the block and changed it
  // back would pass a round trip.
  for (auto op : {XteaEncipher, XteaDecipher}) {
    uint32_t block[2] = {0x41424344, 0x45464748};
    op(0, block, kCountingKey);
    EXPECT_EQ(block[0], 0x41424344u);
    EXPECT_EQ(block[1], 0x45464748u);
  }
}

TEST(Xtea, BlocksMapBytesLittleEndian) {
  // y is bytes 0-3 and z bytes 4-7, least significant byte first.
  uint8_t bytes[8] = {0x44, 0x43, 0x42, 0x41, 0x48, 0x47, 0x46, 0x45};
  EncipherBlocks(bytes, sizeof bytes, kCountingKey);
  const uint8_t expected[8] = {0xD0, 0xF3, 0x7D, 0x49, 0xB5, 0x2C, 0x61, 0x72};
  EXPECT_EQ(0, memcmp(bytes, expected, 8));
  DecipherBlocks(bytes, sizeof bytes, kCountingKey);
  EXPECT_EQ(bytes[0], 0x44);
  EXPECT_EQ(bytes[7], 0x45);
}

TEST(Xtea, RoundTripEveryMessageSize) {
  std::mt19937 rng(7);
  for (size_t size : {8, 16, 24, 40, 64, 80, 144, 208}) {
    std::vector<uint8_t> plain(size);
    for (auto& b : plain) b = uint8_t(rng());
    XteaKey key{{uint32_t(rng()), uint32_t(rng()), uint32_t(rng()), uint32_t(rng())}};
    auto data = plain;
    EncipherBlocks(data.data(), size, key);
    EXPECT_NE(data, plain) << size;
    DecipherBlocks(data.data(), size, key);
    EXPECT_EQ(data, plain) << size;
  }
}

TEST(Xtea, BlocksAreIndependent) {
  // No chaining: equal blocks give equal cipher blocks, and a change in
  // one block changes only that block.
  uint8_t a[24] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint8_t b[24];
  memcpy(b, a, sizeof a);
  b[16] ^= 0x80;
  EncipherBlocks(a, sizeof a, kCountingKey);
  EncipherBlocks(b, sizeof b, kCountingKey);
  EXPECT_EQ(0, memcmp(a, a + 8, 8));
  EXPECT_EQ(0, memcmp(a, b, 16));
  EXPECT_NE(0, memcmp(a + 16, b + 16, 8));
}

TEST(Xtea, PartialBlockAndZeroLengthAreUntouched) {
  uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EncipherBlocks(data, 0, kCountingKey);
  EXPECT_EQ(data[0], 1);
  EncipherBlocks(data, sizeof data, kCountingKey);
  EXPECT_EQ(data[8], 9);
  EXPECT_EQ(data[11], 12);
}

TEST(Xtea, KeyBytesAreLittleEndianWords) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = uint8_t(i);
  XteaKey key = XteaKeyFromBytes(bytes);
  EXPECT_EQ(key.k[0], 0x03020100u);
  EXPECT_EQ(key.k[3], 0x0F0E0D0Cu);
}

}  // namespace
}  // namespace pexu
