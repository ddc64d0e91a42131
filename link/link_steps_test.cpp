/*
 * Drives the link's two steps, the key exchange and one transaction, against a scripted in-memory
 * device instead of a socket. It also checks each failure's outcome together with the error line
 * and probe step that FailureLine and FailureStep give for it. Expected bytes are built with the
 * test device's Message and KeyReply and the XTEA block functions, so requests and replies are
 * compared exactly as they cross the transport.
 */
#include "link/link_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/test_device.h"

namespace pexu {
namespace {

using test::KeyReply;
using test::kDeviceKey;
using test::kLinkKey;
using test::Message;

// A device on the other side of a transport: records what was sent and
// hands out the scripted replies, or fails the n-th send or receive.
class ScriptedTransport : public Transport {
 public:
  // Each buffer passed to Send, in call order; a send that fails is not recorded.
  std::vector<std::vector<uint8_t>> sent;
  // Handed out one per Receive, in order; each must be exactly as long as the receive asks for, or
  // that receive fails.
  std::vector<std::vector<uint8_t>> replies;
  // Compared with the number of sends recorded so far, so 0 fails the first send; -1 never
  // matches.
  int fail_send = -1;     // index of the send that fails
  int fail_receive = -1;  // index of the receive that fails

  bool Send(const uint8_t* bytes, size_t size) override {
    // A failed send leaves `sent` as it was, so the count stays at `fail_send` and every later
    // send fails as well.
    if (int(sent.size()) == fail_send) return false;
    sent.emplace_back(bytes, bytes + size);
    return true;
  }
  bool Receive(uint8_t* bytes, size_t size) override {
    // Running out of scripted replies also fails, like a device that stays silent; a failing
    // receive does not advance `received_`.
    if (received_ == fail_receive || received_ >= int(replies.size())) return false;
    const auto& reply = replies[received_++];
    // A length mismatch fails instead of copying part of a reply, so a step that reads another
    // size than scripted is noticed.
    if (reply.size() != size) return false;
    std::copy(reply.begin(), reply.end(), bytes);
    return true;
  }

 private:
  int received_ = 0;
};

TEST(LinkSteps, KeyExchangeYieldsTheDevicesLinkKey) {
  ScriptedTransport device;
  device.replies = {KeyReply()};
  MessageBuffer buffer;
  LinkKey link_key{};
  // The scripted key reply is 24 bytes: code 1, then the link key enciphered under kDeviceKey, so
  // the step must decipher it with kDeviceKey to match kLinkKey.
  EXPECT_EQ(RequestLinkKey(device, buffer, kDeviceKey, link_key), LinkOutcome::kDone);
  // The key request goes out as one 8-byte message holding only its code, in clear.
  EXPECT_EQ(device.sent, std::vector<std::vector<uint8_t>>{Message({kKeyRequest})});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(link_key.k[i], kLinkKey.k[i]) << i;
}

TEST(LinkSteps, EncipheredTransactionRoundTrip) {
  ScriptedTransport device;
  std::vector<uint8_t> reply = Message({kGetVersion, 2});
  // The device enciphers its whole 16-byte reply, echo and interface version, under the link key,
  // as the step expects to decipher it.
  EncipherBlocks(reply.data(), reply.size(), kLinkKey);
  device.replies = {reply};
  MessageBuffer buffer;
  buffer.SetField(field::kCommand, kGetVersion);
  // Request size 8 sends only the command field; reply size 16 reads the echo and one value.
  EXPECT_EQ(ExchangeMessage(device, &kLinkKey, buffer, kGetVersion, 8, 16), LinkOutcome::kDone);
  std::vector<uint8_t> expected_request = Message({kGetVersion});
  // Only the request's 8 bytes are enciphered, so the expected request is a single block.
  EncipherBlocks(expected_request.data(), 8, kLinkKey);
  EXPECT_EQ(device.sent.at(0), expected_request);
  EXPECT_EQ(buffer.Field(field::version::kInterfaceVersion), 2u);
}

// Each way a step can fail, its outcome, the line pexu-remote prints and
// the probe step it counts as.
struct FailureCase {
  const char* name;
  bool key_exchange;
  int fail_send;
  int fail_receive;
  uint64_t echoed;  // code the reply carries
  LinkOutcome outcome;
  const char* line;
  const char* step;
};

// Each row scripts one device: fail_send or fail_receive 0 fails the first send or receive, -1
// none. In the key-echo row the code is 1 plus bit 32, equal to the key request code in its low 32
// bits, so the row fails only when the whole 64-bit field is compared.
const FailureCase kFailures[] = {
    {"key request not sent", true, 0, -1, kKeyRequest, LinkOutcome::kKeyRequestNotSent,
     "ERROR: communication error (send key request)\n", "key_exchange"},
    {"no key reply", true, -1, 0, kKeyRequest, LinkOutcome::kKeyNotReceived,
     "ERROR: communication error (receive key timout)\n", "key_exchange"},
    {"key reply without code 1", true, -1, -1, kKeyRequest | (1ull << 32),
     LinkOutcome::kKeyNotEchoed, "ERROR: communication error (key expected)\n", "key_exchange"},
    {"request not sent", false, 0, -1, kGetTimer, LinkOutcome::kRequestNotSent,
     "ERROR: communication error (send command)\n", "send"},
    {"no reply", false, -1, 0, kGetTimer, LinkOutcome::kReplyNotReceived,
     "ERROR: communication error (receive reply timout)\n", "receive"},
    {"wrong echo", false, -1, -1, kGetStatus, LinkOutcome::kReplyNotEchoed,
     "ERROR: communication error (corrupt reply)\n", "corrupt_reply"},
};

TEST(LinkSteps, EachFailureIsReportedAsItsOutcome) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    ScriptedTransport device;
    device.fail_send = c.fail_send;
    device.fail_receive = c.fail_receive;
    MessageBuffer buffer;
    LinkOutcome outcome;
    if (c.key_exchange) {
      device.replies = {KeyReply(c.echoed)};
      LinkKey link_key{};
      outcome = RequestLinkKey(device, buffer, kDeviceKey, link_key);
    } else {
      // The 24-byte reply, echoed code and two values, matches reply size 24 below, so in the
      // wrong-echo row only the echo can fail.
      device.replies = {Message({c.echoed, 1, 2})};
      buffer.SetField(field::kCommand, kGetTimer);
      // A null link key runs the transaction in plain mode, so the scripted reply needs no
      // enciphering.
      outcome = ExchangeMessage(device, nullptr, buffer, kGetTimer, 8, 24);
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(std::string(FailureLine(outcome)), c.line);
    EXPECT_EQ(std::string(FailureStep(outcome)), c.step);
  }
  // No step tested here yields kConnectFailed, so its line and step are checked on their own;
  // kDone prints an empty line.
  EXPECT_EQ(std::string(FailureLine(LinkOutcome::kConnectFailed)), "ERROR: connecting failed\n");
  EXPECT_EQ(std::string(FailureStep(LinkOutcome::kConnectFailed)), "connect");
  EXPECT_EQ(std::string(FailureLine(LinkOutcome::kDone)), "");
}

}  // namespace
}  // namespace pexu
