#ifndef PEXU_SIM_REQUEST_READER_H_
#define PEXU_SIM_REQUEST_READER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/layouts.h"
#include "link/xtea.h"
#include "sim/socket_io.h"

namespace pexu::sim {

/// Bytes of the request a device expects after the code `code`; 8 for a
/// code it does not know.
size_t RequestSizeOf(CommandCode code);

/// Bytes of the reply to `code`; 16 (a result) for a code it does not know.
size_t ReplySizeOf(CommandCode code);

/// Reads one request: the first block tells the code, the code the size.
/// `link_key` is null on a plain link. On kOk `request` holds it deciphered.
IoStatus ReadRequest(Connection& connection, const LinkKey* link_key,
                     std::vector<uint8_t>* request);

}  // namespace pexu::sim

#endif  // PEXU_SIM_REQUEST_READER_H_
