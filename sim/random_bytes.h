#ifndef PEXU_SIM_RANDOM_BYTES_H_
#define PEXU_SIM_RANDOM_BYTES_H_

#include <cstddef>
#include <cstdint>

namespace pexu::sim {

/// Fills `data` from the operating system's random source.
void FillRandom(uint8_t* data, size_t size);

}  // namespace pexu::sim

#endif  // PEXU_SIM_RANDOM_BYTES_H_
