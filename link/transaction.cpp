/*
 * Runs one request/reply transaction on the wx socket through ExchangeMessage and turns its
 * outcome into true, or into its printed failure line and false.
 */
#include "link/transaction.h"

#include "device/output.h"
#include "link/link_steps.h"
#include "link/wx_transport.h"

namespace pexu {

bool RunTransaction(wxSocketBase& socket, const LinkKey* link_key, MessageBuffer& buffer,
                    CommandCode code, size_t request_size, size_t reply_size) {
  if (OutputFailed()) return false;  // a lost line: nothing more goes out
  WxTransport transport(socket);
  const LinkOutcome outcome =
      ExchangeMessage(transport, link_key, buffer, code, request_size, reply_size);
  if (outcome == LinkOutcome::kDone) return true;
  // The caller gets only false; the printed line is the sole trace of which step failed.
  Print(FailureLine(outcome));
  return false;
}

}  // namespace pexu
