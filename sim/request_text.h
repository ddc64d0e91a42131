#ifndef PEXU_SIM_REQUEST_TEXT_H_
#define PEXU_SIM_REQUEST_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pexu::sim {

/// One line describing a deciphered request: code, command word and the
/// named fields it carries, arrays as [slot0 slot1 slot2 slot3].
std::string DescribeRequest(const std::vector<uint8_t>& request);

}  // namespace pexu::sim

#endif  // PEXU_SIM_REQUEST_TEXT_H_
