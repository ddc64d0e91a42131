// Fuzzes the simulator's side of a connection after the key exchange: any
// byte stream through its request assembler, device model and request log.
//
// Input: byte 0 picks the link: its value modulo 3 is 0 for a plain link,
// 1 for an enciphered link that deciphers the stream as it comes, 2 for an
// enciphered link whose stream this target enciphers first (so the
// fuzzer's bytes are what the device deciphers). The rest is the byte
// stream a client sends.
//
// The stream goes, in pieces of varying size, into the request assembler,
// which must take no byte beyond the request it gathers. Every
// request must have the size its code implies and must consume exactly
// that many bytes; the model gets an exact-size heap copy of it (reading
// past it is an AddressSanitizer report) and its reply must have the size
// the code implies, with nothing written past it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/protocol.h"
#include "fuzz/fuzz_check.h"
#include "link/xtea.h"
#include "sim/device_model.h"
#include "sim/request_text.h"
#include "sim/request_assembler.h"

namespace {

using pexu::CommandCode;
using pexu::sim::DeviceModel;

// More than any useful stream.
constexpr size_t kMaxStream = 16384;

// Sizes from the command table; an unknown code is taken as an 8-byte
// request and answered by a 16-byte result.
size_t RequestSize(CommandCode code) {
  const pexu::CommandInfo* info = pexu::FindCommand(code);
  return info ? info->request_size : 8;
}

size_t ReplySize(CommandCode code) {
  const pexu::CommandInfo* info = pexu::FindCommand(code);
  return info ? info->reply_size : 16;
}

bool Known(CommandCode code) { return pexu::FindCommand(code) != nullptr; }

const pexu::LinkKey& FixedKey() {
  static const pexu::LinkKey key = [] {
    const uint8_t bytes[16] = {0x13, 0x57, 0x9b, 0xdf, 0x02, 0x46, 0x8a, 0xce,
                               0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    return pexu::XteaKeyFromBytes(bytes);
  }();
  return key;
}

// Hands the stream from `*at` on to the assembler in pieces of varying
// size, as a socket might, until a request is whole; false when the stream
// ends first.
bool NextRequest(pexu::sim::RequestAssembler& assembler, const std::vector<uint8_t>& stream,
                 size_t* at, const pexu::LinkKey* key, std::vector<uint8_t>* request) {
  assembler.ExpectRequest(key);
  while (!assembler.Complete()) {
    if (*at == stream.size()) return false;
    const size_t piece = 1 + stream[*at] % 13;
    const size_t n = std::min({assembler.Wanted(), stream.size() - *at, piece});
    std::memcpy(assembler.Space(), stream.data() + *at, n);
    assembler.Received(n);
    *at += n;
  }
  request->assign(assembler.Message(), assembler.Message() + assembler.Size());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  std::vector<uint8_t> stream(data + 1, data + (size < kMaxStream ? size : kMaxStream));
  const pexu::LinkKey* key = mode == 0 ? nullptr : &FixedKey();
  // What the device sees after deciphering, block by block.
  std::vector<uint8_t> clear = stream;
  if (mode == 2)
    pexu::EncipherBlocks(stream.data(), stream.size(), *key);
  else if (mode == 1)
    pexu::DecipherBlocks(clear.data(), clear.size(), *key);

  size_t received = 0;
  pexu::sim::RequestAssembler assembler;
  const auto power_on = DeviceModel::Clock::time_point(std::chrono::hours(1));
  DeviceModel model(3.0, power_on);
  static uint8_t* const reply = new uint8_t[pexu::kMessageBufferSize];

  size_t consumed = 0;
  for (int number = 1;; ++number) {
    std::vector<uint8_t> request;
    if (!NextRequest(assembler, stream, &received, key, &request)) {
      FUZZ_CHECK(received == stream.size(), "the assembler left %zu bytes unread before the end",
                 stream.size() - received);
      // Only an incomplete request may be left when the stream ends.
      const size_t left = stream.size() - consumed;
      const CommandCode code = left >= 8 ? pexu::ReadField(clear.data() + consumed, 0) : 0;
      FUZZ_CHECK(left < 8 || left < RequestSize(code),
                 "a complete request of %zu bytes was left unread", left);
      break;
    }
    FUZZ_CHECK(request.size() >= 8, "a request of %zu bytes", request.size());
    const CommandCode code = pexu::ReadField(request.data(), 0);
    const unsigned long long c = code;
    FUZZ_CHECK(request.size() == RequestSize(code), "request %d with code %llu has %zu bytes",
               number, c, request.size());
    FUZZ_CHECK(consumed + request.size() <= stream.size(), "request %d runs past the stream",
               number);
    consumed += request.size();
    FUZZ_CHECK(received == consumed,
               "request %d (code %llu): the assembler took %zu bytes for %zu of requests", number,
               c, received, consumed);
    FUZZ_CHECK(std::memcmp(request.data(), clear.data() + consumed - request.size(),
                           request.size()) == 0,
               "request %d (code %llu) is not the bytes of the stream", number, c);

    // Exact-size heap copies: a read past the request is a heap overflow.
    const size_t request_size = request.size();
    std::unique_ptr<uint8_t[]> exact(new uint8_t[request_size]);
    std::memcpy(exact.get(), request.data(), request_size);
    const std::vector<uint8_t> logged(request.begin(), request.end());
    const std::string line = pexu::sim::DescribeRequest(logged);
    FUZZ_CHECK(line.rfind("code " + std::to_string(code) + " ", 0) == 0,
               "request %d (code %llu) logged as '%s'", number, c, line.c_str());
    // A request cut short, as the model and the log might be handed one:
    // both must stay within the bytes they are given.
    const size_t cut = request[request_size - 1] % request_size;
    const std::vector<uint8_t> cut_log(request.begin(), request.begin() + cut);
    (void)pexu::sim::DescribeRequest(cut_log);
    if (cut >= 8) {
      std::unique_ptr<uint8_t[]> cut_request(new uint8_t[cut]);
      std::memcpy(cut_request.get(), request.data(), cut);
      const size_t cut_reply = model.Handle(cut_request.get(), cut, reply, power_on);
      FUZZ_CHECK(cut_reply == 16 && pexu::ReadField(reply, 0) == 0 &&
                     pexu::ReadField(reply, 8) == 1,
                 "code %llu: a request of %zu bytes of %zu was not refused", c, cut,
                 request_size);
    }

    const auto now = power_on + std::chrono::milliseconds(137) * number;
    const size_t reply_size = model.Handle(exact.get(), request_size, reply, now);
    FUZZ_CHECK(reply_size == ReplySize(code), "code %llu: reply of %zu bytes, expected %zu", c,
               reply_size, ReplySize(code));
    for (size_t i = reply_size; i < pexu::kMessageBufferSize; ++i)
      FUZZ_CHECK(reply[i] == 0, "code %llu: reply byte %zu past the reply is set", c, i);
    const uint64_t echo = pexu::ReadField(reply, 0);
    FUZZ_CHECK(echo == (Known(code) ? code : 0), "code %llu echoed as %llu", c,
               (unsigned long long)echo);
    if (!Known(code) || code >= 20)
      FUZZ_CHECK(pexu::ReadField(reply, 8) <= 4, "code %llu: result %llu", c,
                 (unsigned long long)pexu::ReadField(reply, 8));
    if (!Known(code))
      FUZZ_CHECK(pexu::ReadField(reply, 8) == 1, "unknown code %llu not refused", c);
    if (key) {
      // As the simulator sends it: enciphered in place, and back.
      uint8_t sent[pexu::kMessageBufferSize];
      std::memcpy(sent, reply, reply_size);
      pexu::EncipherBlocks(sent, reply_size, *key);
      pexu::DecipherBlocks(sent, reply_size, *key);
      FUZZ_CHECK(std::memcmp(sent, reply, reply_size) == 0, "the cipher lost a reply");
    }
  }
  // Nothing of the model's state may be out of its ranges.
  const pexu::sim::DeviceState state = model.Snapshot(power_on + std::chrono::hours(1));
  FUZZ_CHECK(state.channels_count <= 4 && state.outputs_count <= 4 && state.detection_mode <= 4,
             "state out of range: channels %llu, outputs %llu, mode %llu",
             (unsigned long long)state.channels_count, (unsigned long long)state.outputs_count,
             (unsigned long long)state.detection_mode);
  return 0;
}
