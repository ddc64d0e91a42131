// Fuzzes the link machine as any driver could call it: steps of any sizes,
// then any calls in any order, with bytes handed over in place or copied,
// in any amounts.
//
// Input: a list of actions, one byte each, some followed by arguments:
//   0 start a key exchange under a fixed device key
//   1 start a transaction: a flags byte (bit 0: enciphered under the key of
//     the last exchange; bit 1: the request size, bit 2: the reply size is
//     SIZE_MAX less its number), a code byte, then two 16-bit little-endian
//     sizes
//   2 Sent(true)   3 Sent(false)   4 ReceiveFailed()
//   5 a count byte n: min(n, ReceiveLeft()) bytes of the input written at
//     ReceiveAt(), then Received(n)
//   6 a count byte n: Received(bytes, n) from the input (zeros past its end)
// Other values are taken modulo 7.
//
// The message buffer is a heap object of its own size, so a write past it
// is an AddressSanitizer report. After every action the machine's state is
// checked: the send and receive windows lie inside the buffer, the state
// agrees with the outcome, a finished step stays finished, and a step that
// ended well holds its echo.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "device/protocol.h"
#include "fuzz/fuzz_check.h"
#include "link/link_machine.h"

namespace {

using pexu::CommandCode;
using pexu::LinkMachine;
using pexu::LinkOutcome;
using pexu::MessageBuffer;
using Want = LinkMachine::Want;

const pexu::DeviceKey kDeviceKey{{0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u}};

// The input, read from the front; zeros once it is used up.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  size_t Size16() { return Byte() | size_t(Byte()) << 8; }
  // Up to `n` bytes of the input, zeros past its end.
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> bytes(n, 0);
    for (size_t i = 0; i < n && at_ < size_; ++i) bytes[i] = data_[at_++];
    return bytes;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The driver and what it knows of the step under way.
struct Run {
  std::unique_ptr<MessageBuffer> buffer = std::make_unique<MessageBuffer>();
  LinkMachine machine;
  CommandCode echo = 0;        // the code a reply must carry
  bool key_exchange = false;  // the step under way is a key exchange
  bool linked = false;        // a key exchange has ended well
};

void StartTransaction(Run& run, Input& input) {
  const uint8_t flags = input.Byte();
  run.echo = input.Byte();
  size_t request_size = input.Size16();
  size_t reply_size = input.Size16();
  if (flags & 2) request_size = SIZE_MAX - request_size;
  if (flags & 4) reply_size = SIZE_MAX - reply_size;
  const bool enciphered = (flags & 1) && run.linked;
  run.key_exchange = false;
  run.buffer->SetField(pexu::field::kCommand, run.echo);
  run.machine.StartTransaction(*run.buffer, enciphered ? &run.machine.link_key() : nullptr,
                               run.echo, request_size, reply_size);
  const bool fits = request_size >= 8 && request_size <= pexu::kMessageBufferSize &&
                    reply_size >= 8 && reply_size <= pexu::kMessageBufferSize;
  FUZZ_CHECK(fits == (run.machine.want() == Want::kSend), "sizes %zu, %zu", request_size,
             reply_size);
}

void ReceiveInPlace(Run& run, Input& input) {
  const size_t n = input.Byte();
  const size_t fits = std::min(n, run.machine.ReceiveLeft());
  const std::vector<uint8_t> bytes = input.Bytes(fits);
  if (fits > 0) std::memcpy(run.machine.ReceiveAt(), bytes.data(), fits);
  run.machine.Received(n);
}

void ReceiveCopied(Run& run, Input& input) {
  const size_t n = input.Byte();
  const size_t left = run.machine.ReceiveLeft();
  const std::vector<uint8_t> bytes = input.Bytes(n);
  FUZZ_CHECK(run.machine.Received(bytes.data(), n) == std::min(n, left), "took more than left");
}

// The machine's state agrees with itself and with the buffer.
void CheckState(Run& run, Want before) {
  LinkMachine& machine = run.machine;
  const Want want = machine.want();
  FUZZ_CHECK((want == Want::kFailed) == (machine.outcome() != LinkOutcome::kDone),
             "want %d, outcome %d", int(want), int(machine.outcome()));
  if (before == Want::kDone || before == Want::kFailed)
    FUZZ_CHECK(want == before, "a finished step moved on");
  FUZZ_CHECK(machine.SendSize() <= pexu::kMessageBufferSize, "send size %zu", machine.SendSize());
  if (want == Want::kSend) FUZZ_CHECK(machine.SendBytes() == run.buffer->bytes, "send window");
  if (want == Want::kReceive) {
    const size_t at = size_t(machine.ReceiveAt() - run.buffer->bytes);
    FUZZ_CHECK(at + machine.ReceiveLeft() <= pexu::kMessageBufferSize && machine.ReceiveLeft() > 0,
               "receive window %zu + %zu", at, machine.ReceiveLeft());
  } else {
    FUZZ_CHECK(machine.ReceiveLeft() == 0, "awaits bytes when not receiving");
  }
  if (want == Want::kDone && before == Want::kReceive)
    FUZZ_CHECK(run.buffer->Field(pexu::field::kCommand) == run.echo, "done without the echo");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  Run run;
  while (!input.empty()) {
    const Want before = run.machine.want();
    const uint8_t action = input.Byte() % 7;
    bool started = false;
    switch (action) {
      case 0:
        run.machine.StartKeyExchange(*run.buffer, kDeviceKey);
        run.echo = pexu::kKeyRequest;
        run.key_exchange = true;
        started = true;
        FUZZ_CHECK(run.machine.want() == Want::kSend && run.machine.SendSize() == 8, "key request");
        break;
      case 1:
        StartTransaction(run, input);
        started = true;
        break;
      case 2: run.machine.Sent(true); break;
      case 3: run.machine.Sent(false); break;
      case 4: run.machine.ReceiveFailed(); break;
      case 5: ReceiveInPlace(run, input); break;
      default: ReceiveCopied(run, input); break;
    }
    if (!started) CheckState(run, before);
    if (run.key_exchange && run.machine.want() == Want::kDone) run.linked = true;
  }
  return 0;
}
