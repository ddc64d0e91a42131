#ifndef PEXU_SIM_REQUEST_READER_H_
#define PEXU_SIM_REQUEST_READER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/protocol.h"
#include "link/xtea.h"
#include "sim/socket_io.h"

namespace pexu::sim {

/// Reads one request: the first block tells the code, the code the size.
/// `link_key` is null on a plain link. On kOk `request` holds it deciphered.
IoStatus ReadRequest(Connection& connection, const LinkKey* link_key,
                     std::vector<uint8_t>* request);

}  // namespace pexu::sim

#endif  // PEXU_SIM_REQUEST_READER_H_
