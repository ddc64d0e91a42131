#ifndef PEXU_LINK_LINK_STEPS_H_
#define PEXU_LINK_LINK_STEPS_H_

// The steps of the link that every program shares, on any transport: the
// key exchange and one request/reply transaction. Each reports what
// happened as a value; the caller decides what to print or count.

#include <cstddef>
#include <cstdint>

#include "device/protocol.h"
#include "link/xtea.h"

namespace pexu {

/// How a step of the link ended.
enum class LinkOutcome {
  kDone,
  kConnectFailed,       // no connection was made
  kKeyRequestNotSent,   // the key request could not be sent
  kKeyNotReceived,      // no whole key reply came in time
  kKeyNotEchoed,        // the key reply did not carry the key exchange code
  kRequestNotSent,      // a request could not be sent
  kReplyNotReceived,    // no whole reply came in time
  kReplyNotEchoed,      // the reply did not echo the request's command code
};

/// The line pexu-remote prints when a step fails ("" for kDone).
const char* FailureLine(LinkOutcome outcome);

/// The name of the part of a probe a failure belongs to: "connect",
/// "key_exchange", "send", "receive" or "corrupt_reply" ("" for kDone).
const char* FailureStep(LinkOutcome outcome);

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
