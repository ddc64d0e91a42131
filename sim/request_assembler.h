#ifndef PEXU_SIM_REQUEST_ASSEMBLER_H_
#define PEXU_SIM_REQUEST_ASSEMBLER_H_

#include <cstddef>
#include <cstdint>

#include "device/protocol.h"
#include "link/xtea.h"

namespace pexu::sim {

/// Gathers one message from a byte stream as it arrives, taking no byte
/// beyond its end: a request's first block, deciphered under the link key
/// if there is one, tells the code, and the code the size.
class RequestAssembler {
 public:
  /// Waits for a request; `link_key` is null on a plain link and must
  /// outlive the assembler's use of it.
  void ExpectRequest(const LinkKey* link_key);
  /// Waits for the key request: 8 bytes in clear.
  void ExpectKeyRequest();

  /// Where the next bytes go, and at most how many are still wanted.
  uint8_t* Space() { return bytes_ + have_; }
  size_t Wanted() const { return want_ - have_; }
  /// Takes `size` bytes just placed at Space() (at most Wanted()).
  void Received(size_t size);

  /// True once the whole message is in; then Message() holds it in clear.
  bool Complete() const { return have_ == want_; }
  const uint8_t* Message() const { return bytes_; }
  size_t Size() const { return want_; }

 private:
  uint8_t bytes_[kMessageBufferSize] = {};
  size_t have_ = 0;
  size_t want_ = kKeyRequestSize;
  bool sized_by_code_ = false;
  const LinkKey* link_key_ = nullptr;
};

}  // namespace pexu::sim

#endif  // PEXU_SIM_REQUEST_ASSEMBLER_H_
