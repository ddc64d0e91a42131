/*
 * Drives the device simulator over real loopback sockets and checks it from both ends: what a
 * TestClient receives, and what the Simulator records, such as link keys, deciphered requests, raw
 * wire bytes, accept times, per-device state and request counts. Each test starts a Simulator with
 * tweaked SimOptions, connects one or more clients, usually agrees a link key first, then sends
 * requests built with MakeRequest and WriteField and reads reply fields by byte offset with Field.
 * The simulator is declared before its clients, so the clients close first when a test ends. Tests
 * that run side by side use distinct address variants or subnets so their listeners never collide.
 */
#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/test_client.h"
#include "tests/harness.h"

namespace pexu::sim {
namespace {

using test::Eventually;
using test::Field;
using test_client::FloodingClient;
using test_client::MakeRequest;
using test_client::TestClient;
using Bytes = std::vector<uint8_t>;

// This test's own loopback address, or its `variant`-th one: derived from
// the test's name and the build folder, so that runs in parallel never meet.
std::string Address(int variant = 0) { return test::TestAddress(variant); }

// Starts a simulator listening on `address`, with `adjust` applied last. A failed start is only an
// expectation carrying the error text, so the simulator is still returned and the test's later
// checks show what followed from the failure.
std::unique_ptr<Simulator> StartSim(const std::string& address,
                                    std::function<void(SimOptions&)> adjust = {}) {
  SimOptions options;
  options.listen = address;
  // Runs after `listen` is set, so an adjustment may also replace the address.
  if (adjust) adjust(options);
  auto sim = std::make_unique<Simulator>(options);
  std::string error;
  EXPECT_TRUE(sim->Start(&error)) << error;
  return sim;
}

// A client connected to `address` with the link key agreed under `key_text`.
std::unique_ptr<TestClient> Linked(const std::string& address,
                                   const std::string& key_text = DefaultKeyText()) {
  // Uses expectations rather than assertions because a helper that returns a value cannot use
  // ASSERT. A failed connect or key exchange is recorded, and the client is returned anyway.
  auto client = std::make_unique<TestClient>();
  EXPECT_TRUE(client->Connect(address));
  EXPECT_TRUE(client->ExchangeKey(key_text));
  return client;
}

// Two link keys count as the same when the first four elements of `k` match pairwise.
bool SameKey(const LinkKey& a, const LinkKey& b) {
  return std::equal(a.k, a.k + 4, b.k);
}

// Three cases each get their own address. When the simulator and the client agree on the key text,
// their link keys match and replies decipher correctly. In the third case the key texts differ,
// yet the exchange still yields one recorded key on each side.
TEST(SimServer, KeyExchangeUnderTheDeviceKey) {
  const std::string other = "Zq7!-pexu-0000-k3y_";
  const struct {
    std::string address;
    std::string sim_key;
    std::string client_key;
    bool agrees;
  } cases[] = {
      {Address(0), DefaultKeyText(), DefaultKeyText(), true},
      {Address(1), other, other, true},
      {Address(2), other, DefaultKeyText(), false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.address);
    auto sim = StartSim(test.address, [&](SimOptions& o) { o.key_text = test.sim_key; });
    auto client = Linked(test.address, test.client_key);
    // The simulator records one link key per connection, so a single connection leaves exactly
    // one.
    ASSERT_EQ(sim->LinkKeys().size(), 1u);
    // The outcome for each case depends only on whether the two key texts were equal, and the test
    // checks it both ways.
    EXPECT_EQ(SameKey(*client->link_key(), sim->LinkKeys()[0]), test.agrees);
    const auto reply = client->Transact(kGetVersion);
    ASSERT_TRUE(reply);
    // When the keys differ, the client deciphers the reply with its own key, and the test expects
    // the command field not to come back as kGetVersion.
    EXPECT_EQ(Field(*reply, field::kCommand) == kGetVersion, test.agrees);
    if (test.agrees) {
      // The version is only meaningful when the reply deciphered correctly, so it is checked only
      // for agreeing keys.
      EXPECT_EQ(Field(*reply, field::version::kInterfaceVersion), 2u);
    }
  }
}

// Checks the default profile as the queries report it: serial number 4711, four channels and four
// outputs, output numbers 1 to 4 by slot, and the default sensor and channel settings.
TEST(SimServer, EveryQueryAnswersFromTheDevice) {
  auto sim = StartSim(Address());
  auto client = Linked(Address());
  namespace f = field;
  const struct {
    CommandCode code;
    std::vector<std::pair<size_t, uint64_t>> expected;
  } cases[] = {
      {kGetVersion, {{f::version::kInterfaceVersion, 2}}},
      {kGetInfo, {{f::info::kSerialNumber, 4711}, {f::info::kChannelsCount, 4},
                  {f::info::kOutputsCount, 4}, {SlotOffset(f::info::kOutputNumber, 0), 1},
                  {SlotOffset(f::info::kOutputNumber, 3), 4}}},
      {kGetConfigSensor, {{f::sensor::kDetectionMode, 2}, {f::sensor::kMinimumAllowedPassingTimeInUs, 1000},
                          {f::sensor::kMaximumAllowedPassingTimeIn100ms, 50},
                          {f::sensor::kMinimumAllowedSizeIn100um, 10}}},
      {kGetConfigChannels, {{f::channels::kChannelsCount, 4},
                            {SlotOffset(f::channels::kChannelNumber, 3), 4},
                            {SlotOffset(f::channels::kMinimumAreaInUsX100um, 0), 5000},
                            {SlotOffset(f::channels::kMinimumPassingTimeInUs, 0), 1000},
                            {SlotOffset(f::channels::kMinimumExpectedPassingTimeIn100us, 3), 20}}},
      {kGetConfigOutputs, {{f::outputs::kOutputsCount, 4}, {SlotOffset(f::outputs::kOutputNumber, 2), 3},
                           {SlotOffset(f::outputs::kQuantity, 2), 1}}},
      {kGetStatus, {{f::status::kRunning, 0}, {f::status::kSignalStengthOk, 1},
                    {f::status::kLatestError, 0}, {f::status::kChannelsCount, 4},
                    {SlotOffset(f::status::kChannelCount, 0), 0}, {f::status::kOutputsCount, 4},
                    {SlotOffset(f::status::kOutputNumber, 1), 2}, {SlotOffset(f::status::kCount, 3), 0}}},
      {kGetTimer, {{f::timer::kGeneralPurposeTimerInUs, 0}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.code);
    const auto reply = client->Transact(test.code);
    ASSERT_TRUE(reply);
    // Each reply must be exactly as long as the command table's reply_size for that code, before
    // any field is read.
    ASSERT_EQ(reply->size(), FindCommand(test.code)->reply_size);
    EXPECT_EQ(Field(*reply, f::kCommand), test.code);
    // Each pair is a byte offset into the reply and the value expected there. The offset is
    // streamed into the failure message so a mismatch names its field.
    for (auto [offset, value] : test.expected) EXPECT_EQ(Field(*reply, offset), value) << offset;
  }
}

// Writes sensor, channel and output settings, then reads them back through queries and through the
// simulator's state.
TEST(SimServer, ConfigurationWritesShowInQueries) {
  auto sim = StartSim(Address());
  auto client = Linked(Address());
  namespace f = field;

  // The request sizes used here (40, 208 and 80 bytes) are the full sizes of the three
  // configuration writes, in the same fixed layouts the matching queries return.
  Bytes sensor = MakeRequest(kPutConfigSensor, 40);
  WriteField(sensor.data(), f::sensor::kDetectionMode, 4);
  WriteField(sensor.data(), f::sensor::kMinimumAllowedPassingTimeInUs, 123);
  WriteField(sensor.data(), f::sensor::kMaximumAllowedPassingTimeIn100ms, 45);
  WriteField(sensor.data(), f::sensor::kMinimumAllowedSizeIn100um, 6);
  Bytes channels = MakeRequest(kPutConfigChannels, 208);
  // A count of 1 means only slot 0 of each channel array is taken from this write.
  WriteField(channels.data(), f::channels::kChannelsCount, 1);
  const size_t arrays[] = {f::channels::kChannelNumber, f::channels::kMinimumSizeIn100um,
                           f::channels::kMinimumAreaInUsX100um, f::channels::kMinimumPassingTimeInUs,
                           f::channels::kGapSuppressionTimeInUs,
                           f::channels::kMinimumExpectedPassingTimeIn100us};
  // Slot 0 of the first array, the channel number, gets 3. Each later array gets 10 times its
  // index, so array 2 (area) gets 20 and array 5 gets 50.
  for (size_t a = 0; a < 6; ++a) WriteField(channels.data(), arrays[a], a == 0 ? 3 : 10 * a);
  Bytes outputs = MakeRequest(kPutConfigOutputs, 80);
  WriteField(outputs.data(), f::outputs::kOutputsCount, 4);
  // Slot 0 is renumbered as output 4 and given the largest 64-bit quantity, so a truncated store
  // would show.
  const uint64_t numbers[] = {4, 1, 2, 3}, quantities[] = {0xFFFFFFFFFFFFFFFF, 7, 0, 9};
  // The loop reads `numbers` and `quantities` by slot, and each holds four entries.
  for (size_t slot = 0; slot < kSlots; ++slot) {
    WriteField(outputs.data(), SlotOffset(f::outputs::kOutputNumber, slot), numbers[slot]);
    WriteField(outputs.data(), SlotOffset(f::outputs::kQuantity, slot), quantities[slot]);
  }

  for (const Bytes* write : {&sensor, &channels, &outputs}) {
    // A write is answered with a 16-byte reply: the echoed command code followed by a result code.
    const auto reply = client->Transact(*write, 16);
    ASSERT_TRUE(reply);
    // Offset 0 of the request holds its command code, which the reply must echo.
    EXPECT_EQ(Field(*reply, f::kCommand), Field(*write, 0));
    EXPECT_EQ(Field(*reply, f::result::kResultCode), 0u);
  }

  // A query answers with the write's fields under its own code.
  const struct {
    CommandCode query;
    const Bytes* write;
  } pairs[] = {{kGetConfigSensor, &sensor}, {kGetConfigOutputs, &outputs}};
  // For sensor and outputs, the whole query reply equals the write with only the command field
  // swapped. This shows the query and the write share one layout and that every written field was
  // stored.
  for (const auto& pair : pairs) {
    const auto reply = client->Transact(pair.query);
    ASSERT_TRUE(reply);
    Bytes expected = *pair.write;
    WriteField(expected.data(), f::kCommand, pair.query);
    EXPECT_EQ(*reply, expected) << pair.query;
  }
  // Channels are checked field by field, because the write with count 1 changed only slot 0.
  const auto got = client->Transact(kGetConfigChannels);
  ASSERT_TRUE(got);
  EXPECT_EQ(Field(*got, f::channels::kChannelsCount), 1u);
  for (size_t a = 0; a < 6; ++a) EXPECT_EQ(Field(*got, arrays[a]), a == 0 ? 3 : 10 * a);
  // Slot 1 still holds its default number 2, although the write carried other bytes in that slot.
  EXPECT_EQ(Field(*got, SlotOffset(f::channels::kChannelNumber, 1)), 2u);  // slot 1 kept

  const DeviceState state = sim->State();
  EXPECT_EQ(state.detection_mode, 4u);
  // Array index 2 is the area array, and its slot 0 got 10 × 2 = 20 on the wire.
  EXPECT_EQ(state.channels[2][0], 20u);  // area, third array on the wire
  EXPECT_EQ(state.output_number[0], 4u);
  // The all-ones quantity survives storage unchanged.
  EXPECT_EQ(state.quantity[0], 0xFFFFFFFFFFFFFFFFu);
}

TEST(SimServer, RunningDeviceRefusesWritesAndCounts) {
  // A nonzero object rate makes the channel counts grow while the device runs.
  auto sim = StartSim(Address(), [](SimOptions& o) { o.objects_per_second = 1000; });
  auto client = Linked(Address());
  // Returns the reply's result code, or all ones when no reply came, a value none of these checks
  // expects.
  const auto result = [&](CommandCode code, size_t size = 8) {
    const auto reply = client->Transact(MakeRequest(code, size), 16);
    return reply ? Field(*reply, field::result::kResultCode) : ~uint64_t(0);
  };
  EXPECT_EQ(result(kStart), 0u);
  // While the device runs, a sensor write is refused with 3, and automatic mode restart gets 4.
  EXPECT_EQ(result(kPutConfigSensor, 40), 3u);
  EXPECT_EQ(result(kAutomaticModeRestart), 4u);
  // The counts grow on the simulator's own schedule, so they are polled until channel 0 has
  // counted something.
  ASSERT_TRUE(Eventually([&] { return sim->State().channel_count[0] > 0; }));
  const auto status = client->Transact(kGetStatus);
  ASSERT_TRUE(status);
  EXPECT_EQ(Field(*status, field::status::kRunning), 1u);
  EXPECT_EQ(result(kStop), 0u);
  // After a successful stop, the device state no longer reads as running.
  EXPECT_FALSE(sim->State().running);
}

TEST(SimServer, UnknownCodeIsInvalidCommandWithoutEcho) {
  auto sim = StartSim(Address());
  auto client = Linked(Address());
  // Code 99 is not a command the device knows. The reply's command field is 0 instead of an echo,
  // and its result code is 1.
  const auto reply = client->Transact(MakeRequest(99, 8), 16);
  ASSERT_TRUE(reply);
  EXPECT_EQ(Field(*reply, field::kCommand), 0u);
  EXPECT_EQ(Field(*reply, field::result::kResultCode), 1u);
  // The link goes on after it.
  const auto version = client->Transact(kGetVersion);
  ASSERT_TRUE(version);
  EXPECT_EQ(Field(*version, field::kCommand), kGetVersion);
}

// In plain mode no key is agreed and nothing is enciphered. The first request is sent as is, and
// the simulator's raw record for connection 0 holds exactly those bytes.
TEST(SimServer, PlainModeSpeaksInClear) {
  auto sim = StartSim(Address(), [](SimOptions& o) { o.plain = true; });
  TestClient client;
  ASSERT_TRUE(client.Connect(Address()));
  const Bytes request = MakeRequest(kGetVersion, 8);
  const auto reply = client.Transact(request, 16);
  ASSERT_TRUE(reply);
  EXPECT_EQ(Field(*reply, 0), kGetVersion);
  // Offset 8 of the version reply holds interface version 2.
  EXPECT_EQ(Field(*reply, 8), 2u);
  EXPECT_EQ(sim->RawReceived(0), request);
  // Plain mode records no link key at all.
  EXPECT_TRUE(sim->LinkKeys().empty());
}

TEST(SimServer, EachConnectionGetsItsOwnLinkKey) {
  auto sim = StartSim(Address());
  // Each client is destroyed at the end of its iteration, which frees the device for the next one.
  for (int i = 0; i < 2; ++i) {
    auto client = Linked(Address());
    ASSERT_TRUE(client->Transact(kGetInfo));
  }
  ASSERT_TRUE(Eventually([&] { return sim->ConnectionCount() == 2; }));
  const auto keys = sim->LinkKeys();
  ASSERT_EQ(keys.size(), 2u);
  // Two connections under the same key text still get different link keys.
  EXPECT_FALSE(SameKey(keys[0], keys[1]));
  const auto requests = sim->Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Requests are tagged with their connection's index in accept order. The key request is not
  // among them, so each connection contributes only its GetInfo.
  EXPECT_EQ(requests[0].connection, 0u);
  EXPECT_EQ(requests[1].connection, 1u);
  for (size_t c = 0; c < 2; ++c) {
    const Bytes raw = sim->RawReceived(c);
    // Each connection's raw bytes are the 8-byte key request in clear followed by the 8-byte
    // enciphered GetInfo, 16 bytes in all.
    ASSERT_EQ(raw.size(), 16u);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 8), MakeRequest(kKeyRequest, 8));
  }
}

TEST(SimServer, RecordsDecipheredRequestsAndTheWireBytes) {
  auto sim = StartSim(Address());
  auto client = Linked(Address());
  Bytes request = MakeRequest(kPutConfigChannels, 208);
  // Each field gets its own offset as its value, so any misplaced block would show. The count is
  // then set to 0.
  for (size_t at = 8; at < 208; at += 8) WriteField(request.data(), at, at);
  WriteField(request.data(), field::channels::kChannelsCount, 0);
  ASSERT_TRUE(client->Transact(request, 16));

  const auto requests = sim->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, kPutConfigChannels);
  // The recorded request is the deciphered bytes, equal to what the client built before
  // enciphering.
  EXPECT_EQ(requests[0].bytes, request);
  // Rebuilds the expected wire bytes: the clear key request, then the request enciphered under the
  // client's link key.
  Bytes wire = MakeRequest(kKeyRequest, 8);
  Bytes enciphered = request;
  EncipherBlocks(enciphered.data(), enciphered.size(), *client->link_key());
  wire.insert(wire.end(), enciphered.begin(), enciphered.end());
  EXPECT_EQ(sim->RawReceived(0), wire);
}

TEST(SimServer, FirstMessageOtherThanKeyRequestClosesOnlyThatConnection) {
  auto sim = StartSim(Address());
  TestClient client;
  ASSERT_TRUE(client.Connect(Address()));
  // A first message other than the key request makes the simulator close that connection, while
  // the listener keeps serving new ones.
  ASSERT_TRUE(client.Send(MakeRequest(kGetVersion, 8)));
  EXPECT_TRUE(client.PeerClosed());
  auto next = Linked(Address());
  EXPECT_TRUE(next->Transact(kGetVersion));
}

// A device serves one connection at a time, so the second client's accept is recorded only after
// the first client has gone.
TEST(SimServer, RecordsWhenEachConnectionWasAccepted) {
  using Clock = std::chrono::steady_clock;
  auto sim = StartSim(Address());
  const auto before_first = Clock::now();
  auto first = Linked(Address());
  const auto first_served = Clock::now();
  TestClient second;
  // The second client's key request is sent while the first still holds the device, and the 100 ms
  // sleep lets it arrive before the first closes.
  ASSERT_TRUE(second.Connect(Address()));  // waits for the device
  ASSERT_TRUE(second.Send(MakeRequest(kKeyRequest, 8)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto first_closed = Clock::now();
  first.reset();
  // The 24-byte key reply can come only once the second connection is accepted, which happens
  // after the first one closes.
  ASSERT_EQ(second.Receive(24).size(), 24u);
  const auto second_served = Clock::now();

  const auto accepted = sim->AcceptTimes();
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_EQ(sim->ConnectionCount(), 2u);
  // Each accept time must fall between the moments that bound it: before the first link for the
  // first, and between the first's close and the second's key reply for the second.
  EXPECT_TRUE(before_first <= accepted[0] && accepted[0] <= first_served);
  EXPECT_TRUE(first_closed <= accepted[1] && accepted[1] <= second_served);
}

TEST(SimServer, StopEndsAnOpenConnection) {
  auto sim = StartSim(Address());
  auto client = Linked(Address());
  ASSERT_TRUE(client->Transact(kGetVersion));
  // Stop closes the open connection and the listener, so a client connecting later is refused.
  sim->Stop();
  EXPECT_TRUE(client->PeerClosed());
  TestClient late;
  EXPECT_FALSE(late.Connect(Address()));
}

// A simulator already holds the default address, so the first case reuses it. Every case must fail
// with a non-empty error message that never contains the key text it was given.
TEST(SimServer, StartRefusesWhatItCannotServe) {
  auto running = StartSim(Address());
  const struct {
    const char* name;
    std::string address;
    std::string key;
  } cases[] = {
      {"address in use", Address(), DefaultKeyText()},
      {"not loopback", "198.51.100.7", DefaultKeyText()},
      {"not an address", "localhost", DefaultKeyText()},
      {"the loopback broadcast address", "127.255.255.255", DefaultKeyText()},
      {"key without the key form", Address(1), "sec-ret-text"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    SimOptions options;
    options.listen = test.address;
    options.key_text = test.key;
    Simulator sim(options);
    std::string error;
    EXPECT_FALSE(sim.Start(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("sec-ret-text"), std::string::npos);
  }
}

// One fault and what a client sees of it.
// A sensor write with `mode` and times 111, 22 and 3.
Bytes SensorWrite(uint64_t mode) {
  // The three times are the fixed values 111, 22 and 3, and only the detection mode varies.
  Bytes request = MakeRequest(kPutConfigSensor, 40);
  WriteField(request.data(), field::sensor::kDetectionMode, mode);
  WriteField(request.data(), field::sensor::kMinimumAllowedPassingTimeInUs, 111);
  WriteField(request.data(), field::sensor::kMaximumAllowedPassingTimeIn100ms, 22);
  WriteField(request.data(), field::sensor::kMinimumAllowedSizeIn100um, 3);
  return request;
}

// An outputs write of one slot: output `number` with `quantity`.
Bytes OutputsWrite(uint64_t number, uint64_t quantity) {
  Bytes request = MakeRequest(kPutConfigOutputs, 80);
  // A count of 1 makes only slot 0, which is set here, part of the write.
  WriteField(request.data(), field::outputs::kOutputsCount, 1);
  WriteField(request.data(), field::outputs::kOutputNumber, number);
  WriteField(request.data(), field::outputs::kQuantity, quantity);
  return request;
}

// The result of a write or control command, or all ones when no reply came.
uint64_t WriteResult(TestClient& client, Bytes request) {
  // Uses the same all-ones convention for a missing reply as the lambda in the running-device
  // test.
  const auto reply = client.Transact(std::move(request), 16);
  return reply ? Field(*reply, field::result::kResultCode) : ~uint64_t(0);
}

// `set` changes the options before the simulator starts. `check` gets a connected client that has
// not agreed a key, so each check begins with its own key exchange or raw send.
struct FaultCase {
  const char* name;
  std::function<void(SimOptions&)> set;
  std::function<void(TestClient&, Simulator&)> check;
};

TEST(SimFaults, EachFaultShowsOnTheWire) {
  const Bytes surplus = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04};
  const FaultCase cases[] = {
      {"silent after request 2", [](SimOptions& o) { o.faults.silent_after_request = 2; },
       [](TestClient& c, Simulator& sim) {
         // The key request is not one of the counted requests, so GetVersion is request 1 and the
         // second GetVersion is request 2.
         ASSERT_TRUE(c.ExchangeKey(DefaultKeyText()));
         EXPECT_TRUE(c.Transact(kGetVersion));
         // Request 2 is recorded but never answered, and a short timeout keeps the wait brief. The
         // connection also stays open.
         EXPECT_FALSE(c.Transact(kGetVersion, 300));
         EXPECT_TRUE(Eventually([&] { return sim.Requests().size() == 2; }));
         EXPECT_FALSE(c.PeerClosed(50));
       }},
      {"close after request 2, unanswered",
       [](SimOptions& o) { o.faults.close_after_request = 2; },
       [](TestClient& c, Simulator& sim) {
         ASSERT_TRUE(c.ExchangeKey(DefaultKeyText()));
         EXPECT_TRUE(c.Transact(kGetVersion));
         // Request 2 is recorded, and then the connection closes without a reply.
         EXPECT_FALSE(c.Transact(kGetStatus));
         EXPECT_TRUE(c.PeerClosed());
         ASSERT_EQ(sim.Requests().size(), 2u);
         EXPECT_EQ(sim.Requests()[1].code, kGetStatus);
       }},
      {"close after the reply to request 2",
       [](SimOptions& o) { o.faults.close_after_reply = 2; },
       [](TestClient& c, Simulator& sim) {
         ASSERT_TRUE(c.ExchangeKey(DefaultKeyText()));
         EXPECT_TRUE(c.Transact(kGetVersion));
         // With close_after_reply, request 2 is answered in full first, and only then is the link
         // closed.
         const auto status = c.Transact(kGetStatus);
         ASSERT_TRUE(status);
         EXPECT_EQ(Field(*status, field::kCommand), kGetStatus);
         EXPECT_TRUE(c.PeerClosed());
         EXPECT_EQ(sim.Requests().size(), 2u);
       }},
      {"close after key request", [](SimOptions& o) { o.faults.close_after_key_request = true; },
       [](TestClient& c, Simulator&) {
         // A raw key request is used because the closing happens before any key reply.
         ASSERT_TRUE(c.Send(MakeRequest(kKeyRequest, 8)));
         EXPECT_TRUE(c.PeerClosed());
       }},
      {"key reply cut to 16 bytes", [](SimOptions& o) { o.faults.key_reply_bytes = 16; },
       [](TestClient& c, Simulator&) {
         ASSERT_TRUE(c.Send(MakeRequest(kKeyRequest, 8)));
         // The 24-byte key reply is cut to 16 bytes. Receive returns what came within 300 ms, and
         // the link stays open.
         const Bytes reply = c.Receive(24, 300);
         EXPECT_EQ(reply.size(), 16u);
         EXPECT_EQ(Field(reply, 0), kKeyRequest);
         EXPECT_FALSE(c.PeerClosed(50));
       }},
      {"key reply code", [](SimOptions& o) { o.faults.key_reply_code = 0x100000001; },
       [](TestClient& c, Simulator&) {
         ASSERT_TRUE(c.Send(MakeRequest(kKeyRequest, 8)));
         const Bytes reply = c.Receive(24);
         ASSERT_EQ(reply.size(), 24u);
         // The forced code needs more than 32 bits, so the check shows the whole 64-bit field is
         // sent.
         EXPECT_EQ(Field(reply, 0), 0x100000001u);
       }},
      {"echo", [](SimOptions& o) { o.faults.echo[kGetVersion] = 0x100000002; },
       [](TestClient& c, Simulator&) {
         ASSERT_TRUE(c.ExchangeKey(DefaultKeyText()));
         const auto reply = c.Transact(kGetVersion);
         ASSERT_TRUE(reply);
         // The echo map replaces only the GetVersion echo. The rest of that reply and the GetInfo
         // reply are unchanged.
         EXPECT_EQ(Field(*reply, 0), 0x100000002u);
         EXPECT_EQ(Field(*reply, 8), 2u);
         EXPECT_EQ(Field(*c.Transact(kGetInfo), 0), kGetInfo);
       }},
      {"surplus after request 1",
       [&](SimOptions& o) {
         o.faults.surplus_after_request = 1;
         o.faults.surplus = surplus;
       },
       [&](TestClient& c, Simulator&) {
         ASSERT_TRUE(c.ExchangeKey(DefaultKeyText()));
         EXPECT_TRUE(c.Transact(kGetVersion));
         // The 8 surplus bytes follow the reply to request 1 only. The second GetVersion brings
         // nothing extra, so a 100 ms read finds nothing.
         EXPECT_EQ(c.Receive(8), surplus);  // raw, not enciphered
         EXPECT_TRUE(c.Transact(kGetVersion));
         EXPECT_TRUE(c.Receive(1, 100).empty());
       }},
      {"split replies",
       [](SimOptions& o) {
         o.faults.split_piece_bytes = 8;
         o.faults.split_gap_ms = 150;
       },
       [](TestClient& c, Simulator&) {
         ASSERT_TRUE(c.ExchangeKey(DefaultKeyText()));
         Bytes request = MakeRequest(kGetVersion, 8);
         // The request is enciphered by hand so Send and Receive can time the raw arrival. The
         // 16-byte reply goes out as two 8-byte pieces with 150 ms between them.
         EncipherBlocks(request.data(), 8, *c.link_key());
         // Two pieces with a gap between them: the whole reply cannot be
         // there before the gap has passed, however busy the machine is.
         const auto sent = std::chrono::steady_clock::now();
         ASSERT_TRUE(c.Send(request));
         Bytes reply = c.Receive(16);
         // Allows 140 ms rather than 150 to leave room for clock granularity.
         EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(140));
         ASSERT_EQ(reply.size(), 16u);
         DecipherBlocks(reply.data(), 16, *c.link_key());
         EXPECT_EQ(Field(reply, 0), kGetVersion);
         EXPECT_EQ(Field(reply, 8), 2u);
       }},
      {"overrides",
       [](SimOptions& o) {
         // Overrides set chosen fields in one command's replies, and they may even replace the
         // command field. Fields they do not name, such as the outputs count of 4, keep their real
         // values.
         o.faults.overrides = {{kGetStatus, field::status::kRunning, 5},
                               {kGetStatus, field::status::kChannelsCount, 9},
                               {kGetTimer, field::kCommand, 7}};
       },
       [](TestClient& c, Simulator&) {
         ASSERT_TRUE(c.ExchangeKey(DefaultKeyText()));
         const auto status = c.Transact(kGetStatus);
         ASSERT_TRUE(status);
         EXPECT_EQ(Field(*status, field::status::kRunning), 5u);
         EXPECT_EQ(Field(*status, field::status::kChannelsCount), 9u);
         EXPECT_EQ(Field(*status, field::status::kOutputsCount), 4u);
         EXPECT_EQ(Field(*c.Transact(kGetTimer), field::kCommand), 7u);
       }},
      {"forced result", [](SimOptions& o) { o.faults.result_codes[kStart] = 3; },
       [](TestClient& c, Simulator& sim) {
         ASSERT_TRUE(c.ExchangeKey(DefaultKeyText()));
         const auto reply = c.Transact(kStart);
         ASSERT_TRUE(reply);
         EXPECT_EQ(Field(*reply, 0), kStart);
         EXPECT_EQ(Field(*reply, 8), 3u);
         // A forced result only changes the reply, and the start does not take effect.
         EXPECT_FALSE(sim.State().running);
       }},
      {"ignored sensor write",
       [](SimOptions& o) { o.faults.ignored_writes = {kPutConfigSensor}; },
       [](TestClient& c, Simulator& sim) {
         ASSERT_TRUE(c.ExchangeKey(DefaultKeyText()));
         // Checked as the device checks it, answered, and forgotten.
         EXPECT_EQ(WriteResult(c, SensorWrite(kStatic)), 0u);
         EXPECT_EQ(WriteResult(c, SensorWrite(7)), uint64_t(kResultInvalidParameter));
         EXPECT_EQ(sim.State().detection_mode, uint64_t(kLeaving));
         EXPECT_EQ(sim.State().sensor[0], 1000u);
         // The other writes are stored.
         EXPECT_EQ(WriteResult(c, OutputsWrite(1, 99)), 0u);
         EXPECT_EQ(sim.State().quantity[0], 99u);
         // Counted by fate: the outputs write is stored, the valid sensor write is answered but
         // not stored, and the invalid one is refused.
         const RequestCounts counts = sim.Counts();
         EXPECT_EQ(counts.writes_stored, 1u);
         EXPECT_EQ(counts.writes_not_stored, 1u);
         EXPECT_EQ(counts.writes_refused, 1u);
       }},
      {"close on accept", [](SimOptions& o) { o.faults.close_on_accept = true; },
       [](TestClient& c, Simulator& sim) {
         // A connection closed at once on accept is still counted.
         EXPECT_TRUE(c.PeerClosed());
         EXPECT_EQ(sim.ConnectionCount(), 1u);
       }},
      {"hostile", [](SimOptions& o) { o.faults.hostile = true; },
       [](TestClient& c, Simulator&) {
         ASSERT_TRUE(c.ExchangeKey(DefaultKeyText()));
         const auto info = c.Transact(kGetInfo);
         ASSERT_TRUE(info);
         EXPECT_EQ(Field(*info, 0), kGetInfo);
         // These are the honest GetInfo values from the default profile, in the seven fields after
         // the command. In hostile mode the command is still echoed, but at least one of these
         // fields must differ.
         const uint64_t honest[] = {4711, 4, 4, 1, 2, 3, 4};
         bool differs = false;
         for (size_t i = 0; i < 7; ++i) differs |= Field(*info, 8 + 8 * i) != honest[i];
         EXPECT_TRUE(differs);
       }},
  };
  // Incremented before use, so the cases take address variants 1 upward, each with its own
  // simulator.
  int host = 0;
  for (const FaultCase& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string address = Address(++host);
    auto sim = StartSim(address, test.set);
    TestClient client;
    ASSERT_TRUE(client.Connect(address));
    test.check(client, *sim);
  }
}


// The time from `from` to now, in milliseconds.
long long MillisecondsSince(std::chrono::steady_clock::time_point from) {
  // The duration_cast truncates toward zero, so 249.9 ms reads as 249.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - from).count();
}

TEST(SimProfile, CountsAndSlotsFollowTheProfile) {
  auto sim = StartSim(Address(), [](SimOptions& o) {
    // Serial number 99, two channels and one output, as the expected query values show.
    o.profile = {99, 2, 1};
  });
  auto client = Linked(Address());
  namespace f = field;
  const struct {
    CommandCode code;
    std::vector<std::pair<size_t, uint64_t>> expected;
  } queries[] = {
      {kGetInfo, {{f::info::kSerialNumber, 99}, {f::info::kChannelsCount, 2},
                  {f::info::kOutputsCount, 1}, {SlotOffset(f::info::kOutputNumber, 0), 1},
                  {SlotOffset(f::info::kOutputNumber, 1), 0},
                  {SlotOffset(f::info::kOutputNumber, 3), 0}}},
      {kGetConfigChannels, {{f::channels::kChannelsCount, 2},
                            {SlotOffset(f::channels::kChannelNumber, 1), 2},
                            {SlotOffset(f::channels::kChannelNumber, 2), 0},
                            {SlotOffset(f::channels::kMinimumSizeIn100um, 1), 10},
                            {SlotOffset(f::channels::kMinimumSizeIn100um, 2), 0}}},
      {kGetConfigOutputs, {{f::outputs::kOutputsCount, 1}, {SlotOffset(f::outputs::kOutputNumber, 0), 1},
                           {SlotOffset(f::outputs::kOutputNumber, 1), 0},
                           {SlotOffset(f::outputs::kQuantity, 1), 0}}},
      {kGetStatus, {{f::status::kChannelsCount, 2}, {f::status::kOutputsCount, 1},
                    {SlotOffset(f::status::kOutputNumber, 0), 1},
                    {SlotOffset(f::status::kOutputNumber, 1), 0}}},
  };
  for (const auto& test : queries) {
    SCOPED_TRACE(test.code);
    const auto reply = client->Transact(test.code);
    ASSERT_TRUE(reply);
    for (auto [offset, value] : test.expected) EXPECT_EQ(Field(*reply, offset), value) << offset;
  }

  // Writes: a count or a number beyond what the unit has is refused with 2.
  const auto channels = [](uint64_t count, std::vector<uint64_t> numbers) {
    Bytes request = MakeRequest(kPutConfigChannels, 208);
    WriteField(request.data(), f::channels::kChannelsCount, count);
    for (size_t slot = 0; slot < numbers.size(); ++slot)
      WriteField(request.data(), SlotOffset(f::channels::kChannelNumber, slot), numbers[slot]);
    return request;
  };
  const auto outputs = [](uint64_t count, uint64_t number) {
    Bytes request = MakeRequest(kPutConfigOutputs, 80);
    WriteField(request.data(), f::outputs::kOutputsCount, count);
    WriteField(request.data(), f::outputs::kOutputNumber, number);
    return request;
  };
  const struct {
    const char* name;
    Bytes request;
    ResultCode expected;
  } writes[] = {
      {"three channels", channels(3, {1, 2, 3}), kResultInvalidParameter},
      {"channel number 3", channels(2, {1, 3}), kResultInvalidParameter},
      {"two channels", channels(2, {2, 1}), kResultOk},
      {"two outputs", outputs(2, 1), kResultInvalidParameter},
      {"output number 2", outputs(1, 2), kResultInvalidParameter},
      {"one output", outputs(1, 1), kResultOk},
  };
  for (const auto& test : writes) {
    SCOPED_TRACE(test.name);
    const auto reply = client->Transact(test.request, 16);
    ASSERT_TRUE(reply);
    EXPECT_EQ(Field(*reply, field::result::kResultCode), test.expected);
  }
}

TEST(SimFaults, HostileDeviceKeepsItsVersionUnlessOverridden) {
  const struct {
    std::string address;
    std::vector<FieldOverride> overrides;
    uint64_t version;
  } cases[] = {
      {Address(1), {}, kRequiredInterfaceVersion},
      {Address(2), {{kGetVersion, field::version::kInterfaceVersion, 7}}, 7},
  };
  // Hostile mode alters data fields, yet the version reply keeps the required interface version
  // unless an override sets it. Twenty repeats let any change between replies show.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.address);
    auto sim = StartSim(test.address, [&](SimOptions& o) {
      o.faults.hostile = true;
      o.faults.overrides = test.overrides;
    });
    auto client = Linked(test.address);
    for (int i = 0; i < 20; ++i) {
      const auto reply = client->Transact(kGetVersion);
      ASSERT_TRUE(reply);
      EXPECT_EQ(Field(*reply, field::kCommand), kGetVersion);
      EXPECT_EQ(Field(*reply, field::version::kInterfaceVersion), test.version);
    }
  }
}

TEST(SimLatency, EveryReplyWaitsThenArrivesWhole) {
  constexpr int kLatencyMs = 250;
  auto sim = StartSim(Address(), [](SimOptions& o) { o.latency_ms = kLatencyMs; });
  TestClient client;
  ASSERT_TRUE(client.Connect(Address()));
  auto started = std::chrono::steady_clock::now();
  // The latency also applies to the key reply. The 5 ms slack absorbs clock granularity.
  ASSERT_TRUE(client.ExchangeKey(DefaultKeyText()));  // the key reply waits too
  EXPECT_GE(MillisecondsSince(started), kLatencyMs - 5);
  // A query, a larger query and a control command all wait the full latency and then arrive
  // complete.
  for (CommandCode code : {kGetVersion, kGetConfigChannels, kStop}) {
    SCOPED_TRACE(code);
    started = std::chrono::steady_clock::now();
    const auto reply = client.Transact(code);
    ASSERT_TRUE(reply);
    EXPECT_GE(MillisecondsSince(started), kLatencyMs - 5);
    EXPECT_EQ(Field(*reply, field::kCommand), code);
  }
}

TEST(SimLatency, AClientThatClosesWhileItsReplyWaitsFreesTheDeviceAtOnce) {
  constexpr int kLatencyMs = 3000;
  // Plain mode skips the key exchange, so the first request can be sent right after connecting.
  auto sim = StartSim(Address(), [](SimOptions& o) {
    o.latency_ms = kLatencyMs;
    o.plain = true;
  });
  auto leaving = std::make_unique<TestClient>();
  ASSERT_TRUE(leaving->Connect(Address()));
  ASSERT_TRUE(leaving->Send(MakeRequest(kGetVersion, 8)));
  // Waiting until the request is recorded ensures its delayed reply is pending when the client
  // closes.
  ASSERT_TRUE(Eventually([&] { return sim->Requests().size() == 1; }));
  const auto closed = std::chrono::steady_clock::now();
  leaving.reset();  // its reply is still waiting for its time
  TestClient next;
  ASSERT_TRUE(next.Connect(Address()));
  ASSERT_TRUE(next.Send(MakeRequest(kGetVersion, 8)));
  ASSERT_TRUE(Eventually([&] { return sim->AcceptTimes().size() == 2; }));
  // The next accept comes within half the latency of the close, so the device was not held until
  // the abandoned reply was due.
  const auto waited = sim->AcceptTimes()[1] - closed;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(),
            kLatencyMs / 2);
  // The second client's reply still waits out its own latency, so the timeout allows twice that.
  const auto reply = next.Receive(16, 2 * kLatencyMs);
  ASSERT_EQ(reply.size(), 16u);
  EXPECT_EQ(Field(reply, field::kCommand), kGetVersion);
}

TEST(SimFleet, EveryDeviceAnswersConcurrently) {
  constexpr size_t kDevices = 120;
  constexpr int kLatencyMs = 400;
  const std::string subnet = test::TestSubnet();
  // Devices take consecutive addresses from the given one, so device d ends in 1 + d, and device
  // 119 ends in 120.
  auto sim = StartSim(subnet + "1", [](SimOptions& o) {
    o.devices = kDevices;
    o.latency_ms = kLatencyMs;
  });
  ASSERT_EQ(sim->Address(kDevices - 1), subnet + "120");
  // All devices at once: the replies are delayed, yet they overlap, so the
  // whole fleet answers in far less than one delay per device.
  std::vector<std::unique_ptr<TestClient>> clients(kDevices);
  const auto started = std::chrono::steady_clock::now();
  for (size_t d = 0; d < kDevices; ++d) {
    clients[d] = std::make_unique<TestClient>();
    ASSERT_TRUE(clients[d]->Connect(sim->Address(d)));
    // All key requests go out before any reply is read, so the replies can overlap.
    ASSERT_TRUE(clients[d]->Send(MakeRequest(kKeyRequest, 8)));
  }
  for (size_t d = 0; d < kDevices; ++d) ASSERT_EQ(clients[d]->Receive(24).size(), 24u) << d;
  // One after another, 120 replies at 400 ms would take 48 s, and the bound is 2 s.
  EXPECT_LT(MillisecondsSince(started), 5 * kLatencyMs);
}

TEST(SimFleet, EachDeviceHasItsOwnStateAndSerialNumber) {
  constexpr size_t kDevices = 50;
  auto sim = StartSim(test::TestSubnet() + "130", [](SimOptions& o) {
    o.devices = kDevices;
    // Serial numbers count up from 1000 by device index, so device d reports 1000 + d.
    o.profile.serial_number = 1000;
  });
  auto fifth = Linked(sim->Address(5));
  ASSERT_TRUE(fifth->Transact(kStart));
  for (size_t d : {size_t(0), size_t(4), size_t(5), kDevices - 1}) {
    SCOPED_TRACE(d);
    // Device 5 reuses the client that started it, since a second connection would wait behind that
    // one.
    auto client = d == 5 ? std::move(fifth) : Linked(sim->Address(d));
    const auto info = client->Transact(kGetInfo);
    ASSERT_TRUE(info);
    EXPECT_EQ(Field(*info, field::info::kSerialNumber), 1000 + d);
    // Only device 5 was started, so the running state is kept per device.
    EXPECT_EQ(sim->State(d).running, d == 5);
  }
}

TEST(SimFleet, EachDeviceTakesOneConnectionAtATime) {
  const std::string subnet = test::TestSubnet();
  auto sim = StartSim(subnet + "201", [](SimOptions& o) { o.devices = 2; });
  auto first = Linked(subnet + "201");
  TestClient second;
  ASSERT_TRUE(second.Connect(subnet + "201"));
  ASSERT_TRUE(second.Send(MakeRequest(kKeyRequest, 8)));
  // The second connection to the same device gets no key reply within 300 ms while the first holds
  // it.
  EXPECT_TRUE(second.Receive(24, 300).empty());  // waits for the first
  // The device at .202 is separate and answers even while .201 is busy.
  auto neighbour = Linked(subnet + "202");       // another device is free
  EXPECT_TRUE(neighbour->Transact(kGetVersion));
  first.reset();
  EXPECT_EQ(second.Receive(24).size(), 24u);
}

TEST(SimFleet, ConnectionsThatWaitedForTheirDeviceAreCounted) {
  auto sim = StartSim(Address());
  // Each temporary client closes before the next connects, so neither waits.
  Linked(Address()).reset();  // one after another: no wait
  Linked(Address()).reset();
  EXPECT_EQ(sim->WaitedCount(), 0u);
  auto first = Linked(Address());
  TestClient second;
  ASSERT_TRUE(second.Connect(Address()));  // queued behind the first
  // The second connection waits behind the first, and that wait is counted once it is detected.
  EXPECT_TRUE(Eventually([&] { return sim->WaitedCount() == 1; }));
  first.reset();
  ASSERT_TRUE(second.ExchangeKey(DefaultKeyText()));
  EXPECT_EQ(sim->WaitedCount(), 1u);
  // Four connections were accepted: two in sequence, then the first and the second.
  EXPECT_EQ(sim->ConnectionCount(), 4u);
}

TEST(SimFleet, APickedPortIsTheFleetsOnePort) {
  constexpr size_t kDevices = 4;
  auto sim = StartSim(test::TestSubnet() + "1", [](SimOptions& o) {
    o.devices = kDevices;
    // A port of 0 lets the system pick one, and that one port is shared by every device.
    o.port = 0;
  });
  const uint16_t port = sim->Port(0);
  ASSERT_NE(port, 0);
  for (size_t d = 0; d < kDevices; ++d) {
    SCOPED_TRACE(d);
    EXPECT_EQ(sim->Port(d), port);
    TestClient client;
    ASSERT_TRUE(client.Connect(sim->Address(d), port));
    EXPECT_TRUE(client.ExchangeKey(DefaultKeyText()));
  }
}

TEST(SimFleet, FaultsApplyOnlyToTheFaultyDevices) {
  constexpr size_t kDevices = 5;
  auto sim = StartSim(test::TestSubnet() + "1", [](SimOptions& o) {
    o.devices = kDevices;
    // The ranges count devices from 1 and include both ends, so the faulty zero-based indices are
    // 1, 2 and 4, as in `faulty`.
    o.faulty_devices = {{2, 3}, {5, 5}};
    o.faults.ignored_writes = {kPutConfigSensor};
    o.faults.result_codes[kPutConfigOutputs] = kResultNotStopped;
    o.faults.result_codes[kStart] = kResultInvalidCommand;
  });
  const bool faulty[kDevices] = {false, true, true, false, true};
  for (size_t d = 0; d < kDevices; ++d) {
    SCOPED_TRACE(d);
    auto client = Linked(sim->Address(d));
    // The sensor write returns 0 on every device, but on faulty devices it is ignored.
    EXPECT_EQ(WriteResult(*client, SensorWrite(kEntering)), 0u);
    EXPECT_EQ(WriteResult(*client, OutputsWrite(2, 5)),
              faulty[d] ? uint64_t(kResultNotStopped) : 0u);
    EXPECT_EQ(WriteResult(*client, MakeRequest(kStart, 8)),
              faulty[d] ? uint64_t(kResultInvalidCommand) : 0u);
    const DeviceState state = sim->State(d);
    EXPECT_EQ(state.detection_mode, faulty[d] ? uint64_t(kLeaving) : uint64_t(kEntering));
    // A faulty device keeps its defaults: kLeaving, a quantity of 1, and not running.
    EXPECT_EQ(state.quantity[0], faulty[d] ? 1u : 5u);
    EXPECT_EQ(state.running, !faulty[d]);
    const RequestCounts counts = sim->Counts(d);
    // A healthy device stores both writes. A faulty one has its sensor write not stored and its
    // outputs write refused.
    EXPECT_EQ(counts.writes_stored, faulty[d] ? 0u : 2u);
    EXPECT_EQ(counts.writes_not_stored, faulty[d] ? 1u : 0u);
    EXPECT_EQ(counts.writes_refused, faulty[d] ? 1u : 0u);
    EXPECT_EQ(counts.controls[0], 1u);  // start, refused or not
  }
  const RequestCounts fleet = sim->Counts();
  // Two writes went to each of five devices. Only the two healthy devices stored theirs, 2 × 2 =
  // 4, yet every device counts as written to and commanded.
  EXPECT_EQ(fleet.Writes(), 2 * kDevices);
  EXPECT_EQ(fleet.writes_stored, 4u);
  EXPECT_EQ(fleet.devices_written, kDevices);
  EXPECT_EQ(fleet.devices_commanded, kDevices);
}

TEST(SimCounts, EveryWriteAndControlCommandIsCountedByWhatBecameOfIt) {
  // The 7th request, counted after the key exchange, goes unanswered, and that is the final sensor
  // write.
  auto sim = StartSim(Address(), [](SimOptions& o) { o.faults.silent_after_request = 7; });
  auto client = Linked(Address());
  EXPECT_EQ(WriteResult(*client, SensorWrite(kStatic)), 0u);          // stored
  EXPECT_TRUE(client->Transact(kGetConfigSensor));                    // a query: not counted
  EXPECT_EQ(WriteResult(*client, MakeRequest(kStart, 8)), 0u);
  EXPECT_EQ(WriteResult(*client, SensorWrite(kEntering)), 3u);        // refused: running
  EXPECT_EQ(WriteResult(*client, MakeRequest(kStop, 8)), 0u);
  EXPECT_EQ(WriteResult(*client, MakeRequest(kAutomaticModeRestart, 8)), 4u);
  // The unanswered write is counted apart from stored, not stored and refused, so the three writes
  // add up to Writes() = 3 while stored plus refused is 2.
  EXPECT_FALSE(client->Transact(SensorWrite(kStatic), 16, 300));     // request 7: unanswered
  ASSERT_TRUE(Eventually([&] { return sim->Counts().writes_unanswered == 1; }));
  const RequestCounts counts = sim->Counts(0);
  EXPECT_EQ(counts.writes_stored, 1u);
  EXPECT_EQ(counts.writes_not_stored, 0u);
  EXPECT_EQ(counts.writes_refused, 1u);
  EXPECT_EQ(counts.Writes(), 3u);
  // The expected count for each control-command index. Three of the four control commands were
  // each sent once, whatever their result.
  const uint64_t controls[kControlCommandCount] = {1, 1, 0, 1};
  for (size_t i = 0; i < kControlCommandCount; ++i) EXPECT_EQ(counts.controls[i], controls[i]) << i;
}

TEST(SimFleet, StopClosesEveryDevice) {
  const std::string subnet = test::TestSubnet();
  auto sim = StartSim(subnet + "210", [](SimOptions& o) { o.devices = 3; });
  std::vector<std::unique_ptr<TestClient>> clients;
  for (size_t d = 0; d < 3; ++d) clients.push_back(Linked(sim->Address(d)));
  sim->Stop();
  for (auto& client : clients) EXPECT_TRUE(client->PeerClosed());
  TestClient late;
  // After Stop, the third device's address no longer accepts connections.
  EXPECT_FALSE(late.Connect(subnet + "212"));
}

TEST(SimFairness, AFloodingClientDoesNotHoldUpAnotherDevice) {
  const struct {
    const char* name;
    bool reads_replies;
  } cases[] = {
      {"a flood that reads its replies", true},
      {"a flood that never reads them", false},
  };
  int variant = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string first = test::TestSubnet(variant++) + "1";
    auto sim = StartSim(first, [](SimOptions& o) {
      o.devices = 2;
      // Recording is off because the flood's requests would otherwise fill the record.
      o.record = false;  // the flood's requests would fill the record
    });
    // The flood targets device 0. In the second case it never reads its replies, so they pile up
    // on that connection.
    FloodingClient flood(sim->Address(0), test.reads_replies);
    ASSERT_TRUE(flood.ok());
    // Well under way: the device has taken a megabyte of requests.
    ASSERT_TRUE(Eventually([&] { return flood.BytesSent() > (1u << 20); }));
    const auto started = std::chrono::steady_clock::now();
    // Device 1 must agree a key and answer a status query within 3 s while device 0 is flooded.
    auto neighbour = Linked(sim->Address(1));
    ASSERT_TRUE(neighbour->link_key());
    EXPECT_TRUE(neighbour->Transact(kGetStatus));
    EXPECT_LT(MillisecondsSince(started), 3000);
  }
}

}  // namespace
}  // namespace pexu::sim
