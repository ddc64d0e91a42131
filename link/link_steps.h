#ifndef PEXU_LINK_LINK_STEPS_H_
#define PEXU_LINK_LINK_STEPS_H_

// The steps of the link on a blocking transport: the key exchange and one
// request/reply transaction, each run to its end by the link machine. Each
// reports what happened as a value; the caller decides what to print or
// count.

#include <cstddef>
#include <cstdint>

#include "device/protocol.h"
#include "link/link_outcome.h"
#include "link/xtea.h"

namespace pexu {

/// A connected byte stream to one device. Each call moves the whole buffer
/// or fails; its time limits are the transport's own.
class Transport {
 public:
  virtual ~Transport() = default;
  /// Sends all `size` bytes; false when they could not all go out.
  virtual bool Send(const uint8_t* bytes, size_t size) = 0;
  /// Receives exactly `size` bytes; false when they did not all come.
  virtual bool Receive(uint8_t* bytes, size_t size) = 0;
};

/// Asks the device for the link key of this connection and deciphers it
/// under the device key into `link_key`.
LinkOutcome RequestLinkKey(Transport& transport, MessageBuffer& buffer,
                           const DeviceKey& device_key, LinkKey& link_key);

/// Sends the request in `buffer` and receives its reply into it, both
/// enciphered under `link_key` unless it is null (plain), and checks that
/// the reply echoes `code`.
LinkOutcome ExchangeMessage(Transport& transport, const LinkKey* link_key,
                            MessageBuffer& buffer, CommandCode code, size_t request_size,
                            size_t reply_size);

}  // namespace pexu

#endif  // PEXU_LINK_LINK_STEPS_H_
