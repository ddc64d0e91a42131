#include "link/link_steps.h"

#include <cstring>

namespace pexu {
namespace {

// What each outcome is called: the line pexu-remote prints (the device's
// documented spelling "timout" included) and the step of a probe.
struct OutcomeText {
  LinkOutcome outcome;
  const char* line;
  const char* step;
};

const OutcomeText kOutcomeTexts[] = {
    {LinkOutcome::kDone, "", ""},
    {LinkOutcome::kConnectFailed, "ERROR: connecting failed\n", "connect"},
    {LinkOutcome::kKeyRequestNotSent, "ERROR: communication error (send key request)\n",
     "key_exchange"},
    {LinkOutcome::kKeyNotReceived, "ERROR: communication error (receive key timout)\n",
     "key_exchange"},
    {LinkOutcome::kKeyNotEchoed, "ERROR: communication error (key expected)\n",
     "key_exchange"},
    {LinkOutcome::kRequestNotSent, "ERROR: communication error (send command)\n", "send"},
    {LinkOutcome::kReplyNotReceived, "ERROR: communication error (receive reply timout)\n",
     "receive"},
    {LinkOutcome::kReplyNotEchoed, "ERROR: communication error (corrupt reply)\n",
     "corrupt_reply"},
};

const OutcomeText& TextOf(LinkOutcome outcome) {
  for (const OutcomeText& text : kOutcomeTexts)
    if (text.outcome == outcome) return text;
  return kOutcomeTexts[0];
}

}  // namespace

const char* FailureLine(LinkOutcome outcome) { return TextOf(outcome).line; }

const char* FailureStep(LinkOutcome outcome) { return TextOf(outcome).step; }

LinkOutcome RequestLinkKey(Transport& transport, MessageBuffer& buffer,
                           const DeviceKey& device_key, LinkKey& link_key) {
  buffer.SetField(field::kCommand, kKeyRequest);
  if (!transport.Send(buffer.bytes, kKeyRequestSize)) return LinkOutcome::kKeyRequestNotSent;
  if (!transport.Receive(buffer.bytes, kKeyReplySize)) return LinkOutcome::kKeyNotReceived;
  if (buffer.Field(field::kCommand) != kKeyRequest) return LinkOutcome::kKeyNotEchoed;
  uint8_t key_bytes[16];
  memcpy(key_bytes, buffer.bytes + field::key_reply::kLinkKey, sizeof key_bytes);
  DecipherBlocks(key_bytes, sizeof key_bytes, device_key);
  link_key = XteaKeyFromBytes(key_bytes);
  return LinkOutcome::kDone;
}

LinkOutcome ExchangeMessage(Transport& transport, const LinkKey* link_key,
                            MessageBuffer& buffer, CommandCode code, size_t request_size,
                            size_t reply_size) {
  if (link_key) EncipherBlocks(buffer.bytes, request_size, *link_key);
  if (!transport.Send(buffer.bytes, request_size)) return LinkOutcome::kRequestNotSent;
  if (!transport.Receive(buffer.bytes, reply_size)) return LinkOutcome::kReplyNotReceived;
  if (link_key) DecipherBlocks(buffer.bytes, reply_size, *link_key);
  if (buffer.Field(field::kCommand) != code) return LinkOutcome::kReplyNotEchoed;
  return LinkOutcome::kDone;
}

}  // namespace pexu
