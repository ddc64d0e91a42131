#include "link/link_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/test_device.h"

namespace pexu {
namespace {

using test::Enciphered;
using test::KeyReply;
using test::kDeviceKey;
using test::kLinkKey;
using test::Message;
using Bytes = std::vector<uint8_t>;
using Want = LinkMachine::Want;

// How the bytes of a reply reach the machine: in pieces of these sizes,
// each put in place at ReceiveAt() or handed over to be copied.
struct Feed {
  std::vector<size_t> pieces;
  bool copying;
};

// Every way to hand over `size` bytes: at once, byte by byte and in every
// split into two pieces, each both in place and copied.
std::vector<Feed> EveryFeed(size_t size) {
  std::vector<std::vector<size_t>> splits = {{size}, std::vector<size_t>(size, 1)};
  for (size_t first = 1; first < size; ++first) splits.push_back({first, size - first});
  std::vector<Feed> feeds;
  for (const auto& pieces : splits)
    for (bool copying : {false, true}) feeds.push_back({pieces, copying});
  return feeds;
}

std::string Describe(const Feed& feed) {
  std::string text = feed.copying ? "copied:" : "in place:";
  for (size_t piece : feed.pieces) text += " " + std::to_string(piece);
  return text;
}

// What the device does with one request: whether it takes it, and the
// bytes it sends back before it falls silent or closes.
struct Turn {
  bool takes_request = true;
  Bytes reply;
};
using Device = std::function<Turn(const Bytes& request)>;

// Hands `bytes` to the machine as `feed` says, checking that it waits for
// each piece and for no more than the reply.
void HandOver(LinkMachine& machine, const Bytes& bytes, const Feed& feed) {
  const size_t awaited = machine.ReceiveLeft();
  size_t at = 0;
  for (size_t piece : feed.pieces) {
    ASSERT_EQ(machine.want(), Want::kReceive) << "after " << at << " bytes";
    ASSERT_EQ(machine.ReceiveLeft(), awaited - at);
    if (feed.copying) {
      EXPECT_EQ(machine.Received(bytes.data() + at, piece), piece);
    } else {
      if (piece > 0) std::memcpy(machine.ReceiveAt(), bytes.data() + at, piece);
      machine.Received(piece);
    }
    at += piece;
  }
}

// Plays the machine's step against the device: the request goes to the
// device, its reply comes back as `feed` says, and a reply that stops short
// ends in ReceiveFailed(). Returns the request the machine sent.
Bytes Play(LinkMachine& machine, const Device& device, const Feed& feed) {
  if (machine.want() != Want::kSend) return {};
  const Bytes request(machine.SendBytes(), machine.SendBytes() + machine.SendSize());
  const Turn turn = device(request);
  machine.Sent(turn.takes_request);
  if (machine.want() == Want::kReceive) HandOver(machine, turn.reply, feed);
  if (machine.want() == Want::kReceive) machine.ReceiveFailed();
  EXPECT_EQ(machine.want(), machine.outcome() == LinkOutcome::kDone ? Want::kDone : Want::kFailed);
  return request;
}

constexpr size_t kWhole = ~size_t{0};

// One step against a device that answers with `echoed` at its head; its
// outcome, from each way the exchange can go.
struct StepCase {
  const char* name;
  bool key_exchange;
  bool takes_request;
  uint64_t echoed;  // the code heading the reply, in clear
  size_t arrives;   // bytes of the reply that come before the device stops
  LinkOutcome outcome;
};

const StepCase kStepCases[] = {
    {"key exchange", true, true, kKeyRequest, kWhole, LinkOutcome::kDone},
    {"key request not sent", true, false, kKeyRequest, 0, LinkOutcome::kKeyRequestNotSent},
    {"closed before the key reply", true, true, kKeyRequest, 0, LinkOutcome::kKeyNotReceived},
    {"16 bytes of the key reply", true, true, kKeyRequest, 16, LinkOutcome::kKeyNotReceived},
    {"key reply a byte short", true, true, kKeyRequest, 23, LinkOutcome::kKeyNotReceived},
    {"key reply with another code", true, true, kGetVersion, kWhole, LinkOutcome::kKeyNotEchoed},
    {"key code with bit 32 set", true, true, kKeyRequest | 1ull << 32, kWhole,
     LinkOutcome::kKeyNotEchoed},
    {"key code with bit 63 set", true, true, kKeyRequest | 1ull << 63, kWhole,
     LinkOutcome::kKeyNotEchoed},
    {"transaction", false, true, kGetTimer, kWhole, LinkOutcome::kDone},
    {"request not sent", false, false, kGetTimer, 0, LinkOutcome::kRequestNotSent},
    {"closed before the reply", false, true, kGetTimer, 0, LinkOutcome::kReplyNotReceived},
    {"16 bytes of the reply", false, true, kGetTimer, 16, LinkOutcome::kReplyNotReceived},
    {"reply a byte short", false, true, kGetTimer, 23, LinkOutcome::kReplyNotReceived},
    {"reply with another code", false, true, kGetStatus, kWhole, LinkOutcome::kReplyNotEchoed},
    {"reply code with bit 32 set", false, true, kGetTimer | 1ull << 32, kWhole,
     LinkOutcome::kReplyNotEchoed},
    {"reply code with bit 63 set", false, true, kGetTimer | 1ull << 63, kWhole,
     LinkOutcome::kReplyNotEchoed},
};

// The request the machine must send for the case, and the device's turn.
struct Scene {
  Bytes request;
  Bytes reply_in_clear;  // of a transaction
  Turn turn;
};

Scene SceneOf(const StepCase& c, bool enciphered) {
  Scene scene;
  if (c.key_exchange) {
    scene.request = Message({kKeyRequest});
    scene.turn.reply = KeyReply(c.echoed);
  } else {
    scene.request = Message({kGetTimer});
    scene.reply_in_clear = Message({c.echoed, 0x1122334455667788u, 42});
    scene.turn.reply = scene.reply_in_clear;
    if (enciphered) {
      scene.request = Enciphered(scene.request, kLinkKey);
      scene.turn.reply = Enciphered(scene.turn.reply, kLinkKey);
    }
  }
  scene.turn.takes_request = c.takes_request;
  scene.turn.reply.resize(std::min(c.arrives, scene.turn.reply.size()));
  return scene;
}

void StartStep(LinkMachine& machine, MessageBuffer& buffer, const StepCase& c, bool enciphered) {
  if (c.key_exchange) return machine.StartKeyExchange(buffer, kDeviceKey);
  buffer.SetField(field::kCommand, kGetTimer);
  machine.StartTransaction(buffer, enciphered ? &kLinkKey : nullptr, kGetTimer, kBareRequestSize,
                           ReplySizeOf(kGetTimer));
}

TEST(LinkMachine, EachStepEndsAsTheDeviceAnswersInEverySplit) {
  for (const StepCase& c : kStepCases) {
    for (bool enciphered : {false, true}) {
      if (c.key_exchange && !enciphered) continue;  // plain links exchange no key
      const Scene scene = SceneOf(c, enciphered);
      for (const Feed& feed : EveryFeed(scene.turn.reply.size())) {
        SCOPED_TRACE(std::string(c.name) + (enciphered ? ", enciphered, " : ", plain, ") +
                     Describe(feed));
        LinkMachine machine;
        MessageBuffer buffer;
        StartStep(machine, buffer, c, enciphered);
        const Bytes sent = Play(machine, [&](const Bytes&) { return scene.turn; }, feed);
        EXPECT_EQ(sent, scene.request);
        ASSERT_EQ(machine.outcome(), c.outcome);
        if (c.outcome != LinkOutcome::kDone) continue;
        if (c.key_exchange) {
          for (int i = 0; i < 4; ++i) EXPECT_EQ(machine.link_key().k[i], kLinkKey.k[i]) << i;
        } else {
          EXPECT_EQ(Bytes(buffer.bytes, buffer.bytes + scene.reply_in_clear.size()),
                    scene.reply_in_clear);
        }
      }
    }
  }
}

// A device as a probe meets it: the key reply to the key request, then to
// each request the reply of its command's size, echoing its code and
// numbered by it; it keeps the codes it was asked for.
class ScriptedDevice {
 public:
  explicit ScriptedDevice(bool enciphered) : enciphered_(enciphered) {}

  Turn Answer(Bytes request) {
    if (enciphered_ && !keyed_) {
      keyed_ = true;
      asked.push_back(ReadField(request.data(), field::kCommand));
      return {true, KeyReply()};
    }
    if (enciphered_) DecipherBlocks(request.data(), request.size(), kLinkKey);
    const CommandCode code = ReadField(request.data(), field::kCommand);
    asked.push_back(code);
    const Bytes reply = ReplyInClear(code);
    return {true, enciphered_ ? Enciphered(reply, kLinkKey) : reply};
  }

  static Bytes ReplyInClear(CommandCode code) {
    std::vector<uint64_t> fields(ReplySizeOf(code) / 8);
    for (size_t i = 0; i < fields.size(); ++i) fields[i] = code * 1000 + i;
    fields[0] = code;
    return Message(fields);
  }

  std::vector<CommandCode> asked;

 private:
  bool enciphered_;
  bool keyed_ = false;
};

// Ways to hand over each reply of a conversation.
const std::pair<const char*, std::vector<size_t> (*)(size_t)> kSplits[] = {
    {"at once", [](size_t size) { return std::vector<size_t>{size}; }},
    {"byte by byte", [](size_t size) { return std::vector<size_t>(size, 1); }},
    {"in halves", [](size_t size) { return std::vector<size_t>{size / 2, size - size / 2}; }},
};

TEST(LinkMachine, KeyExchangeThenQueriesAsAProbeRunsThem) {
  const CommandCode kQueries[] = {kGetVersion, kGetInfo, kGetConfigChannels, kGetStatus,
                                  kGetTimer};
  for (bool enciphered : {false, true}) {
    for (const auto& [split_name, split] : kSplits) {
      for (bool copying : {false, true}) {
        SCOPED_TRACE(std::string(enciphered ? "enciphered, " : "plain, ") + split_name +
                     (copying ? ", copied" : ", in place"));
        ScriptedDevice device(enciphered);
        const Device answer = [&](const Bytes& request) { return device.Answer(request); };
        const auto feed = [&](size_t size) { return Feed{split(size), copying}; };
        LinkMachine machine;
        MessageBuffer buffer;
        if (enciphered) {
          machine.StartKeyExchange(buffer, kDeviceKey);
          Play(machine, answer, feed(kKeyReplySize));
          ASSERT_EQ(machine.outcome(), LinkOutcome::kDone);
        }
        for (CommandCode code : kQueries) {
          std::memset(buffer.bytes, 0, sizeof buffer.bytes);
          buffer.SetField(field::kCommand, code);
          machine.StartTransaction(buffer, enciphered ? &machine.link_key() : nullptr, code,
                                   RequestSizeOf(code), ReplySizeOf(code));
          Play(machine, answer, feed(ReplySizeOf(code)));
          ASSERT_EQ(machine.outcome(), LinkOutcome::kDone) << code;
          EXPECT_EQ(Bytes(buffer.bytes, buffer.bytes + ReplySizeOf(code)),
                    ScriptedDevice::ReplyInClear(code));
        }
        std::vector<CommandCode> expected(std::begin(kQueries), std::end(kQueries));
        if (enciphered) expected.insert(expected.begin(), kKeyRequest);
        EXPECT_EQ(device.asked, expected);
      }
    }
  }
}

// A message buffer with bytes behind it that the machine must never touch.
struct GuardedBuffer {
  MessageBuffer buffer;
  uint8_t guard[64];
  GuardedBuffer() {
    std::memset(buffer.bytes, 0x5a, sizeof buffer.bytes);
    std::memset(guard, 0xa5, sizeof guard);
  }
  bool GuardIntact() const {
    return std::all_of(std::begin(guard), std::end(guard), [](uint8_t b) { return b == 0xa5; });
  }
};

TEST(LinkMachine, SizesThatDoNotFitTheBufferFailBeforeAnythingIsSent) {
  const struct {
    size_t request_size;
    size_t reply_size;
  } kSizes[] = {{209, 16}, {8, 209}, {kWhole, 16}, {8, kWhole}, {0, 16}, {8, 0}, {8, 7}};
  for (const auto& sizes : kSizes) {
    SCOPED_TRACE(std::to_string(sizes.request_size) + " / " + std::to_string(sizes.reply_size));
    GuardedBuffer guarded;
    LinkMachine machine;
    machine.StartTransaction(guarded.buffer, &kLinkKey, kGetStatus, sizes.request_size,
                             sizes.reply_size);
    EXPECT_EQ(machine.want(), Want::kFailed);
    EXPECT_EQ(machine.outcome(), LinkOutcome::kRequestNotSent);
    EXPECT_EQ(machine.SendSize(), 0u);
    EXPECT_EQ(machine.ReceiveLeft(), 0u);
    EXPECT_EQ(guarded.buffer.Field(field::kCommand), 0x5a5a5a5a5a5a5a5au) << "enciphered";
    EXPECT_TRUE(guarded.GuardIntact());
  }
}

TEST(LinkMachine, TakesNoMoreThanTheReplyWhateverTheDriverHandsOver) {
  const Bytes reply = ScriptedDevice::ReplyInClear(kGetConfigChannels);  // the largest
  Bytes surplus = reply;
  surplus.resize(kMessageBufferSize + 100, 0xee);
  for (bool copying : {false, true}) {
    SCOPED_TRACE(copying ? "copied" : "in place");
    GuardedBuffer guarded;
    guarded.buffer.SetField(field::kCommand, kGetConfigChannels);
    LinkMachine machine;
    machine.StartTransaction(guarded.buffer, nullptr, kGetConfigChannels, kMessageBufferSize,
                             kMessageBufferSize);
    machine.Sent(true);
    ASSERT_EQ(machine.ReceiveLeft(), kMessageBufferSize);
    if (copying) {
      EXPECT_EQ(machine.Received(surplus.data(), surplus.size()), kMessageBufferSize);
    } else {
      std::memcpy(machine.ReceiveAt(), reply.data(), reply.size());
      machine.Received(surplus.size());
    }
    EXPECT_EQ(machine.outcome(), LinkOutcome::kDone);
    EXPECT_EQ(Bytes(guarded.buffer.bytes, guarded.buffer.bytes + kMessageBufferSize), reply);
    EXPECT_TRUE(guarded.GuardIntact());
    EXPECT_EQ(machine.Received(surplus.data(), surplus.size()), 0u) << "after the end";
  }
}

TEST(LinkMachine, CallsOutOfTurnChangeNothing) {
  MessageBuffer buffer;
  LinkMachine machine;
  machine.StartKeyExchange(buffer, kDeviceKey);
  machine.Received(8);  // nothing is awaited before the request went out
  machine.ReceiveFailed();
  ASSERT_EQ(machine.want(), Want::kSend);
  machine.Sent(true);
  machine.Sent(false);  // already sent
  ASSERT_EQ(machine.want(), Want::kReceive);
  EXPECT_EQ(machine.Received(KeyReply().data(), kKeyReplySize), kKeyReplySize);
  ASSERT_EQ(machine.outcome(), LinkOutcome::kDone);
  machine.ReceiveFailed();  // after the end
  machine.Sent(false);
  EXPECT_EQ(machine.want(), Want::kDone);
  EXPECT_EQ(machine.outcome(), LinkOutcome::kDone);
}

}  // namespace
}  // namespace pexu
