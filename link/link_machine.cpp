/*
 * Drives one key exchange or one transaction over the caller's buffer: a start call readies the
 * request and sizes, Sent moves from sending to receiving, the Received calls count reply bytes
 * until the reply is whole, and CheckReply deciphers it and compares the echoed code. Finish sets
 * the outcome and the final want together. A failure table picks key-exchange or transaction
 * outcomes.
 */
#include "link/link_machine.h"

#include <algorithm>
#include <cstring>

namespace pexu {
namespace {

// The outcome of each way a step can stop short.
struct StepFailures {
  LinkOutcome not_sent;
  LinkOutcome not_received;
  LinkOutcome not_echoed;
};

const StepFailures kTransactionFailures = {
    LinkOutcome::kRequestNotSent, LinkOutcome::kReplyNotReceived, LinkOutcome::kReplyNotEchoed};
const StepFailures kKeyExchangeFailures = {
    LinkOutcome::kKeyRequestNotSent, LinkOutcome::kKeyNotReceived, LinkOutcome::kKeyNotEchoed};

const StepFailures& FailuresOf(bool key_exchange) {
  return key_exchange ? kKeyExchangeFailures : kTransactionFailures;
}

// A message holds at least its command field and fits the buffer.
bool FitsBuffer(size_t size) {
  // A smaller size could not hold the command code that CheckReply compares, and a larger one
  // would let enciphering or receiving write past the buffer.
  return size >= kBareRequestSize && size <= kMessageBufferSize;
}

}  // namespace

void LinkMachine::StartKeyExchange(MessageBuffer& buffer, const DeviceKey& device_key) {
  buffer.SetField(field::kCommand, kKeyRequest);
  key_ = device_key;
  enciphered_ = false;  // the key reply's code comes in clear
  Start(buffer, true, kKeyRequest, kKeyRequestSize, kKeyReplySize);
}

void LinkMachine::StartTransaction(MessageBuffer& buffer, const LinkKey* link_key,
                                   CommandCode code, size_t request_size, size_t reply_size) {
  // Start runs first, so even a rejected step records its sizes and resets the counters before
  // Finish marks it failed; SendSize and ReceiveLeft then give 0.
  Start(buffer, false, code, request_size, reply_size);
  if (!FitsBuffer(request_size) || !FitsBuffer(reply_size))
    return Finish(LinkOutcome::kRequestNotSent);
  enciphered_ = link_key != nullptr;
  if (!enciphered_) return;
  key_ = *link_key;
  // Enciphering works in place: the buffer no longer holds the plain request after this.
  EncipherBlocks(buffer.bytes, request_size, key_);
}

void LinkMachine::Start(MessageBuffer& buffer, bool key_exchange, CommandCode echo,
                        size_t send_size, size_t reply_size) {
  buffer_ = &buffer;
  want_ = Want::kSend;
  outcome_ = LinkOutcome::kDone;
  key_exchange_ = key_exchange;
  echo_ = echo;
  send_size_ = send_size;
  reply_size_ = reply_size;
  received_ = 0;
}

void LinkMachine::Sent(bool whole) {
  // Calls out of turn, such as a second Sent, change nothing.
  if (want_ != Want::kSend) return;
  if (!whole) return Finish(FailuresOf(key_exchange_).not_sent);
  want_ = Want::kReceive;
}

void LinkMachine::Received(size_t n) {
  // ReceiveLeft is 0 outside receiving, so bytes reported early or after the end count for
  // nothing, and a surplus is cut to the reply size.
  received_ += std::min(n, ReceiveLeft());
  if (want_ == Want::kReceive && received_ == reply_size_) CheckReply();
}

size_t LinkMachine::Received(const uint8_t* bytes, size_t n) {
  const size_t taken = std::min(n, ReceiveLeft());
  if (taken > 0) std::memmove(ReceiveAt(), bytes, taken);
  Received(taken);
  return taken;
}

void LinkMachine::ReceiveFailed() {
  if (want_ == Want::kReceive) Finish(FailuresOf(key_exchange_).not_received);
}

void LinkMachine::CheckReply() {
  if (enciphered_) DecipherBlocks(buffer_->bytes, reply_size_, key_);
  if (buffer_->Field(field::kCommand) != echo_)
    return Finish(FailuresOf(key_exchange_).not_echoed);
  if (key_exchange_) TakeLinkKey();
  Finish(LinkOutcome::kDone);
}

void LinkMachine::TakeLinkKey() {
  uint8_t key_bytes[16];
  std::memcpy(key_bytes, buffer_->bytes + field::key_reply::kLinkKey, sizeof key_bytes);
  // Only the 16 link key bytes, copied out of the reply, are deciphered under the device key.
  DecipherBlocks(key_bytes, sizeof key_bytes, key_);
  link_key_ = XteaKeyFromBytes(key_bytes);
}

void LinkMachine::Finish(LinkOutcome outcome) {
  outcome_ = outcome;
  want_ = outcome == LinkOutcome::kDone ? Want::kDone : Want::kFailed;
}

}  // namespace pexu
