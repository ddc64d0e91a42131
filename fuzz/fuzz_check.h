#ifndef PEXU_FUZZ_FUZZ_CHECK_H_
#define PEXU_FUZZ_FUZZ_CHECK_H_

// Helpers shared by the fuzz targets: an invariant check that stops the run
// with a readable message, and a guard that makes the bytes of a buffer past
// a message's size unreadable while the code under test runs.

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

/// Aborts with the failed condition and a description; libFuzzer then saves
/// the input that led here as a crash.
#define FUZZ_CHECK(condition, ...)                                           \
  do {                                                                       \
    if (!(condition)) {                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n  ", __FILE__,      \
                   __LINE__, #condition);                                    \
      std::fprintf(stderr, __VA_ARGS__);                                     \
      std::fprintf(stderr, "\n");                                            \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

namespace pexu::fuzz {

/// Poisons `bytes[size, capacity)` for its lifetime: any access there is an
/// AddressSanitizer report. `bytes` and `size` should be multiples of 8
/// (shadow granularity); every message size is.
class PoisonTail {
 public:
  PoisonTail(void* bytes, size_t size, size_t capacity)
      : tail_(static_cast<char*>(bytes) + size), length_(capacity - size) {
    ASAN_POISON_MEMORY_REGION(tail_, length_);
  }
  ~PoisonTail() { ASAN_UNPOISON_MEMORY_REGION(tail_, length_); }
  PoisonTail(const PoisonTail&) = delete;
  PoisonTail& operator=(const PoisonTail&) = delete;

 private:
  char* tail_;
  size_t length_;
};

}  // namespace pexu::fuzz

#endif  // PEXU_FUZZ_FUZZ_CHECK_H_
