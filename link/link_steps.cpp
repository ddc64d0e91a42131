/*
 * Runs a whole link step over a blocking Transport by asking the machine what it wants until it is
 * done or failed. Each send goes out whole, and each receive asks for exactly the bytes still
 * missing.
 */
#include "link/link_steps.h"

#include "link/link_machine.h"

namespace pexu {
namespace {

// Runs the machine's step to its end: each send whole, each receive exactly
// the bytes the machine still waits for.
LinkOutcome RunStep(Transport& transport, LinkMachine& machine) {
  for (;;) {
    switch (machine.want()) {
      case LinkMachine::Want::kSend:
        machine.Sent(transport.Send(machine.SendBytes(), machine.SendSize()));
        break;
      case LinkMachine::Want::kReceive: {
        const size_t size = machine.ReceiveLeft();
        // The transport either fills all the bytes or fails, so any short read ends the step as
        // not received.
        if (transport.Receive(machine.ReceiveAt(), size))
          machine.Received(size);
        else
          machine.ReceiveFailed();
        break;
      }
      default:
        return machine.outcome();
    }
  }
}

}  // namespace

LinkOutcome RequestLinkKey(Transport& transport, MessageBuffer& buffer,
                           const DeviceKey& device_key, LinkKey& link_key) {
  LinkMachine machine;
  machine.StartKeyExchange(buffer, device_key);
  const LinkOutcome outcome = RunStep(transport, machine);
  // On failure the caller's link_key is left as it was.
  if (outcome == LinkOutcome::kDone) link_key = machine.link_key();
  return outcome;
}

LinkOutcome ExchangeMessage(Transport& transport, const LinkKey* link_key,
                            MessageBuffer& buffer, CommandCode code, size_t request_size,
                            size_t reply_size) {
  LinkMachine machine;
  machine.StartTransaction(buffer, link_key, code, request_size, reply_size);
  return RunStep(transport, machine);
}

}  // namespace pexu
