#include "sim/request_assembler.h"

namespace pexu::sim {

void RequestAssembler::ExpectRequest(const LinkKey* link_key) {
  have_ = 0;
  want_ = kBareRequestSize;
  sized_by_code_ = true;
  link_key_ = link_key;
}

void RequestAssembler::ExpectKeyRequest() {
  have_ = 0;
  want_ = kKeyRequestSize;
  sized_by_code_ = false;
  link_key_ = nullptr;
}

void RequestAssembler::Received(size_t size) {
  const bool head_was_in = have_ >= kBareRequestSize;
  have_ += size;
  // The first block of a request is in: decipher it and learn the size from its code.
  if (sized_by_code_ && !head_was_in && have_ >= kBareRequestSize) {
    if (link_key_) DecipherBlocks(bytes_, kBareRequestSize, *link_key_);
    want_ = RequestSizeOf(ReadField(bytes_, field::kCommand));
  }
  // The whole request is in: decipher the blocks after the first.
  if (Complete() && link_key_ && want_ > kBareRequestSize)
    DecipherBlocks(bytes_ + kBareRequestSize, want_ - kBareRequestSize, *link_key_);
}

}  // namespace pexu::sim
