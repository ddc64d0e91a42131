#ifndef PEXU_LINK_LINK_MACHINE_H_
#define PEXU_LINK_LINK_MACHINE_H_

// The steps of the link as a state machine that does no I/O of its own:
// it is handed the bytes that came and says what to send next and how many
// bytes it waits for. Blocking callers and event loops drive the same steps.

#include <cstddef>
#include <cstdint>

#include "device/protocol.h"
#include "link/link_outcome.h"
#include "link/xtea.h"

namespace pexu {

/// One step of the link at a time, the key exchange or one transaction, in
/// the caller's message buffer. It never writes past that buffer: a step
/// whose sizes do not fit it fails before anything is sent.
class LinkMachine {
 public:
  enum class Want { kSend, kReceive, kDone, kFailed };

  /// Puts the key request into `buffer` and waits to send it; the reply's
  /// link key is deciphered under `device_key`.
  void StartKeyExchange(MessageBuffer& buffer, const DeviceKey& device_key);

  /// Takes the request already in `buffer`, enciphers it under `link_key`
  /// unless that is null (plain), and waits to send it; the reply must echo
  /// `code`. Sizes below one field or beyond the buffer fail as not sent.
  void StartTransaction(MessageBuffer& buffer, const LinkKey* link_key, CommandCode code,
                        size_t request_size, size_t reply_size);

  Want want() const { return want_; }

  /// The bytes to send whole, when want() is kSend.
  const uint8_t* SendBytes() const { return buffer_ ? buffer_->bytes : nullptr; }
  size_t SendSize() const { return want_ == Want::kSend ? send_size_ : 0; }
  /// The send is over; `whole` is false when not all of it could go out.
  void Sent(bool whole);

  /// Where the next bytes of the reply go and how many are still awaited,
  /// when want() is kReceive (0 otherwise).
  uint8_t* ReceiveAt() { return buffer_ ? buffer_->bytes + received_ : nullptr; }
  size_t ReceiveLeft() const { return want_ == Want::kReceive ? reply_size_ - received_ : 0; }
  /// `n` bytes were put at ReceiveAt(); more than ReceiveLeft() count as
  /// ReceiveLeft().
  void Received(size_t n);
  /// Copies up to ReceiveLeft() of the `n` bytes to ReceiveAt() and returns
  /// how many it took.
  size_t Received(const uint8_t* bytes, size_t n);
  /// The reply will not come whole: a time-out, or the device closed.
  void ReceiveFailed();

  /// The failure the step ended in; kDone when it ended well or still runs.
  LinkOutcome outcome() const { return outcome_; }
  /// The key agreed by the last key exchange that ended in kDone.
  const LinkKey& link_key() const { return link_key_; }

 private:
  // Readies a step whose request is in `buffer`.
  void Start(MessageBuffer& buffer, bool key_exchange, CommandCode echo, size_t send_size,
             size_t reply_size);
  // Deciphers and checks the whole reply.
  void CheckReply();
  // Deciphers the link key that the key reply carries.
  void TakeLinkKey();
  void Finish(LinkOutcome outcome);

  MessageBuffer* buffer_ = nullptr;
  Want want_ = Want::kDone;
  LinkOutcome outcome_ = LinkOutcome::kDone;
  bool key_exchange_ = false;
  bool enciphered_ = false;  // the transaction's messages go under key_
  CommandCode echo_ = 0;     // the code the reply must carry
  size_t send_size_ = 0;
  size_t reply_size_ = 0;
  size_t received_ = 0;
  XteaKey key_{};  // the device key in a key exchange, else the link key
  LinkKey link_key_{};
};

}  // namespace pexu

#endif  // PEXU_LINK_LINK_MACHINE_H_
