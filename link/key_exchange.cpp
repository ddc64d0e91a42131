/*
 * Runs the key exchange over a wx socket through the shared link steps and prints the matching
 * failure line when it ends in anything but done.
 */
#include "link/key_exchange.h"

#include "device/output.h"
#include "link/link_steps.h"
#include "link/wx_transport.h"

namespace pexu {

bool ExchangeLinkKey(wxSocketBase& socket, MessageBuffer& buffer,
                     const DeviceKey& device_key, LinkKey& link_key) {
  if (OutputFailed()) return false;  // a lost line: nothing more goes out
  WxTransport transport(socket);
  const LinkOutcome outcome = RequestLinkKey(transport, buffer, device_key, link_key);
  if (outcome == LinkOutcome::kDone) return true;
  Print(FailureLine(outcome));
  return false;
}

}  // namespace pexu
