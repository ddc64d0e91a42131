/*
 * Feeds RequestAssembler requests, plain or enciphered under a fixed key, in pieces of a fixed
 * size with foreign bytes after each. It checks that the assembler takes exactly the message's
 * bytes and yields the message in clear.
 */
#include "sim/request_assembler.h"

#include <gtest/gtest.h>

#include <vector>

namespace pexu::sim {
namespace {

const LinkKey kKey = [] {
  const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  return XteaKeyFromBytes(bytes);
}();

// A request of `size` bytes with `code` and a recognisable body.
std::vector<uint8_t> Request(CommandCode code, size_t size) {
  std::vector<uint8_t> request(size);
  // Bytes from 8 on hold their own index, so a misplaced or undeciphered byte shows in the
  // comparison.
  for (size_t at = 8; at < size; ++at) request[at] = uint8_t(at);
  WriteField(request.data(), field::kCommand, code);
  return request;
}

TEST(SimRequestAssembler, TakesExactlyOneMessageInAnyPieces) {
  const struct {
    const char* name;
    bool key_request;
    bool enciphered;
    CommandCode code;
    size_t size;     // the message's size, taken from its code
    size_t pieces;   // bytes handed over at a time
  } cases[] = {
      {"key request", true, false, kKeyRequest, 8, 3},
      {"bare plain request", false, false, kGetStatus, 8, 8},
      {"plain write byte by byte", false, false, kPutConfigOutputs, 80, 1},
      {"enciphered write in 7s", false, true, kPutConfigChannels, 208, 7},
      {"enciphered sensor write whole", false, true, kPutConfigSensor, 40, 200},
      {"unknown code as 8 bytes", false, true, 99, 8, 5},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::vector<uint8_t> clear = Request(test.code, test.size);
    std::vector<uint8_t> wire = clear;
    if (test.enciphered) EncipherBlocks(wire.data(), wire.size(), kKey);
    wire.resize(wire.size() + 16, 0xEE);  // the next message's bytes must stay unread

    RequestAssembler assembler;
    if (test.key_request)
      assembler.ExpectKeyRequest();
    else
      assembler.ExpectRequest(test.enciphered ? &kKey : nullptr);
    size_t taken = 0;
    while (!assembler.Complete()) {
      // Ends a loop that would take more than the message's size.
      ASSERT_LT(taken, test.size);
      // Never hands over more than Wanted(). A 208-byte request in 7s goes 7, then 1 to finish the
      // first block, whose code gives 208, then 28 pieces of 7 and a last piece of 4. The unknown
      // code 99 goes 5 then 3.
      const size_t n = std::min(test.pieces, assembler.Wanted());
      std::copy(wire.begin() + taken, wire.begin() + taken + n, assembler.Space());
      assembler.Received(n);
      taken += n;
    }
    EXPECT_EQ(taken, test.size);
    ASSERT_EQ(assembler.Size(), test.size);
    EXPECT_EQ(std::vector<uint8_t>(assembler.Message(), assembler.Message() + test.size), clear);
  }
}

}  // namespace
}  // namespace pexu::sim
