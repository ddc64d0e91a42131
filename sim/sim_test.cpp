#include "sim/simulator.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/test_client.h"

namespace pexu::sim {
namespace {

using testing::Field;
using testing::MakeRequest;
using testing::TestClient;
using Bytes = std::vector<uint8_t>;

// Test addresses: 127.3.1.* server, 127.3.2.* faults, 127.3.3.* program.
std::unique_ptr<Simulator> StartSim(const std::string& address,
                                    std::function<void(SimOptions&)> adjust = {}) {
  SimOptions options;
  options.listen = address;
  if (adjust) adjust(options);
  auto sim = std::make_unique<Simulator>(options);
  std::string error;
  EXPECT_TRUE(sim->Start(&error)) << error;
  return sim;
}

// A client connected to `address` with the link key agreed under `key_text`.
std::unique_ptr<TestClient> Linked(const std::string& address,
                                   const std::string& key_text = DefaultKeyText()) {
  auto client = std::make_unique<TestClient>();
  EXPECT_TRUE(client->Connect(address));
  EXPECT_TRUE(client->ExchangeKey(key_text));
  return client;
}

// Waits, within a generous bound, until `done` holds.
bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool SameKey(const LinkKey& a, const LinkKey& b) {
  return std::equal(a.k, a.k + 4, b.k);
}

TEST(SimServer, KeyExchangeUnderTheDeviceKey) {
  const std::string other = "Zq7!-pexu-0000-k3y_";
  const struct {
    const char* address;
    std::string sim_key;
    std::string client_key;
    bool agrees;
  } cases[] = {
      {"127.3.1.1", DefaultKeyText(), DefaultKeyText(), true},
      {"127.3.1.2", other, other, true},
      {"127.3.1.3", other, DefaultKeyText(), false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.address);
    auto sim = StartSim(test.address, [&](SimOptions& o) { o.key_text = test.sim_key; });
    auto client = Linked(test.address, test.client_key);
    ASSERT_EQ(sim->LinkKeys().size(), 1u);
    EXPECT_EQ(SameKey(*client->link_key(), sim->LinkKeys()[0]), test.agrees);
    const auto reply = client->Transact(kGetVersion);
    ASSERT_TRUE(reply);
    EXPECT_EQ(Field(*reply, field::kCommand) == kGetVersion, test.agrees);
    if (test.agrees) {
      EXPECT_EQ(Field(*reply, field::version::kInterfaceVersion), 2u);
    }
  }
}

TEST(SimServer, EveryQueryAnswersFromTheDevice) {
  auto sim = StartSim("127.3.1.10");
  auto client = Linked("127.3.1.10");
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
    ASSERT_EQ(reply->size(), FindCommand(test.code)->reply_size);
    EXPECT_EQ(Field(*reply, f::kCommand), test.code);
    for (auto [offset, value] : test.expected) EXPECT_EQ(Field(*reply, offset), value) << offset;
  }
}

TEST(SimServer, ConfigurationWritesShowInQueries) {
  auto sim = StartSim("127.3.1.11");
  auto client = Linked("127.3.1.11");
  namespace f = field;

  Bytes sensor = MakeRequest(kPutConfigSensor, 40);
  WriteField(sensor.data(), f::sensor::kDetectionMode, 4);
  WriteField(sensor.data(), f::sensor::kMinimumAllowedPassingTimeInUs, 123);
  WriteField(sensor.data(), f::sensor::kMaximumAllowedPassingTimeIn100ms, 45);
  WriteField(sensor.data(), f::sensor::kMinimumAllowedSizeIn100um, 6);
  Bytes channels = MakeRequest(kPutConfigChannels, 208);
  WriteField(channels.data(), f::channels::kChannelsCount, 1);
  const size_t arrays[] = {f::channels::kChannelNumber, f::channels::kMinimumSizeIn100um,
                           f::channels::kMinimumAreaInUsX100um, f::channels::kMinimumPassingTimeInUs,
                           f::channels::kGapSuppressionTimeInUs,
                           f::channels::kMinimumExpectedPassingTimeIn100us};
  for (size_t a = 0; a < 6; ++a) WriteField(channels.data(), arrays[a], a == 0 ? 3 : 10 * a);
  Bytes outputs = MakeRequest(kPutConfigOutputs, 80);
  WriteField(outputs.data(), f::outputs::kOutputsCount, 4);
  const uint64_t numbers[] = {4, 1, 2, 3}, quantities[] = {0xFFFFFFFFFFFFFFFF, 7, 0, 9};
  for (size_t slot = 0; slot < kSlots; ++slot) {
    WriteField(outputs.data(), SlotOffset(f::outputs::kOutputNumber, slot), numbers[slot]);
    WriteField(outputs.data(), SlotOffset(f::outputs::kQuantity, slot), quantities[slot]);
  }

  for (const Bytes* write : {&sensor, &channels, &outputs}) {
    const auto reply = client->Transact(*write, 16);
    ASSERT_TRUE(reply);
    EXPECT_EQ(Field(*reply, f::kCommand), Field(*write, 0));
    EXPECT_EQ(Field(*reply, f::result::kResultCode), 0u);
  }

  // A query answers with the write's fields under its own code.
  const struct {
    CommandCode query;
    const Bytes* write;
  } pairs[] = {{kGetConfigSensor, &sensor}, {kGetConfigOutputs, &outputs}};
  for (const auto& pair : pairs) {
    const auto reply = client->Transact(pair.query);
    ASSERT_TRUE(reply);
    Bytes expected = *pair.write;
    WriteField(expected.data(), f::kCommand, pair.query);
    EXPECT_EQ(*reply, expected) << pair.query;
  }
  const auto got = client->Transact(kGetConfigChannels);
  ASSERT_TRUE(got);
  EXPECT_EQ(Field(*got, f::channels::kChannelsCount), 1u);
  for (size_t a = 0; a < 6; ++a) EXPECT_EQ(Field(*got, arrays[a]), a == 0 ? 3 : 10 * a);
  EXPECT_EQ(Field(*got, SlotOffset(f::channels::kChannelNumber, 1)), 2u);  // slot 1 kept

  const DeviceState state = sim->State();
  EXPECT_EQ(state.detection_mode, 4u);
  EXPECT_EQ(state.channels[2][0], 20u);  // area, third array on the wire
  EXPECT_EQ(state.output_number[0], 4u);
  EXPECT_EQ(state.quantity[0], 0xFFFFFFFFFFFFFFFFu);
}

TEST(SimServer, RunningDeviceRefusesWritesAndCounts) {
  auto sim = StartSim("127.3.1.12", [](SimOptions& o) { o.objects_per_second = 1000; });
  auto client = Linked("127.3.1.12");
  const auto result = [&](CommandCode code, size_t size = 8) {
    const auto reply = client->Transact(MakeRequest(code, size), 16);
    return reply ? Field(*reply, field::result::kResultCode) : ~uint64_t(0);
  };
  EXPECT_EQ(result(kStart), 0u);
  EXPECT_EQ(result(kPutConfigSensor, 40), 3u);
  EXPECT_EQ(result(kAutomaticModeRestart), 4u);
  ASSERT_TRUE(Eventually([&] { return sim->State().channel_count[0] > 0; }));
  const auto status = client->Transact(kGetStatus);
  ASSERT_TRUE(status);
  EXPECT_EQ(Field(*status, field::status::kRunning), 1u);
  EXPECT_EQ(result(kStop), 0u);
  EXPECT_FALSE(sim->State().running);
}

TEST(SimServer, UnknownCodeIsInvalidCommandWithoutEcho) {
  auto sim = StartSim("127.3.1.13");
  auto client = Linked("127.3.1.13");
  const auto reply = client->Transact(MakeRequest(99, 8), 16);
  ASSERT_TRUE(reply);
  EXPECT_EQ(Field(*reply, field::kCommand), 0u);
  EXPECT_EQ(Field(*reply, field::result::kResultCode), 1u);
  // The link goes on after it.
  const auto version = client->Transact(kGetVersion);
  ASSERT_TRUE(version);
  EXPECT_EQ(Field(*version, field::kCommand), kGetVersion);
}

TEST(SimServer, PlainModeSpeaksInClear) {
  auto sim = StartSim("127.3.1.14", [](SimOptions& o) { o.plain = true; });
  TestClient client;
  ASSERT_TRUE(client.Connect("127.3.1.14"));
  const Bytes request = MakeRequest(kGetVersion, 8);
  const auto reply = client.Transact(request, 16);
  ASSERT_TRUE(reply);
  EXPECT_EQ(Field(*reply, 0), kGetVersion);
  EXPECT_EQ(Field(*reply, 8), 2u);
  EXPECT_EQ(sim->RawReceived(0), request);
  EXPECT_TRUE(sim->LinkKeys().empty());
}

TEST(SimServer, EachConnectionGetsItsOwnLinkKey) {
  auto sim = StartSim("127.3.1.15");
  for (int i = 0; i < 2; ++i) {
    auto client = Linked("127.3.1.15");
    ASSERT_TRUE(client->Transact(kGetInfo));
  }
  ASSERT_TRUE(Eventually([&] { return sim->ConnectionCount() == 2; }));
  const auto keys = sim->LinkKeys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_FALSE(SameKey(keys[0], keys[1]));
  const auto requests = sim->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].connection, 0u);
  EXPECT_EQ(requests[1].connection, 1u);
  for (size_t c = 0; c < 2; ++c) {
    const Bytes raw = sim->RawReceived(c);
    ASSERT_EQ(raw.size(), 16u);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 8), MakeRequest(kKeyRequest, 8));
  }
}

TEST(SimServer, RecordsDecipheredRequestsAndTheWireBytes) {
  auto sim = StartSim("127.3.1.16");
  auto client = Linked("127.3.1.16");
  Bytes request = MakeRequest(kPutConfigChannels, 208);
  for (size_t at = 8; at < 208; at += 8) WriteField(request.data(), at, at);
  WriteField(request.data(), field::channels::kChannelsCount, 0);
  ASSERT_TRUE(client->Transact(request, 16));

  const auto requests = sim->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, kPutConfigChannels);
  EXPECT_EQ(requests[0].bytes, request);
  Bytes wire = MakeRequest(kKeyRequest, 8);
  Bytes enciphered = request;
  EncipherBlocks(enciphered.data(), enciphered.size(), *client->link_key());
  wire.insert(wire.end(), enciphered.begin(), enciphered.end());
  EXPECT_EQ(sim->RawReceived(0), wire);
}

TEST(SimServer, FirstMessageOtherThanKeyRequestClosesOnlyThatConnection) {
  auto sim = StartSim("127.3.1.17");
  TestClient client;
  ASSERT_TRUE(client.Connect("127.3.1.17"));
  ASSERT_TRUE(client.Send(MakeRequest(kGetVersion, 8)));
  EXPECT_TRUE(client.PeerClosed());
  auto next = Linked("127.3.1.17");
  EXPECT_TRUE(next->Transact(kGetVersion));
}

TEST(SimServer, StopEndsAnOpenConnection) {
  auto sim = StartSim("127.3.1.18");
  auto client = Linked("127.3.1.18");
  ASSERT_TRUE(client->Transact(kGetVersion));
  sim->Stop();
  EXPECT_TRUE(client->PeerClosed());
  TestClient late;
  EXPECT_FALSE(late.Connect("127.3.1.18"));
}

TEST(SimServer, StartRefusesWhatItCannotServe) {
  auto running = StartSim("127.3.1.19");
  const struct {
    const char* name;
    std::string address;
    std::string key;
  } cases[] = {
      {"address in use", "127.3.1.19", DefaultKeyText()},
      {"not loopback", "198.51.100.7", DefaultKeyText()},
      {"not an address", "localhost", DefaultKeyText()},
      {"key without the key form", "127.3.1.20", "sec-ret-text"},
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
         ASSERT_TRUE(c.ExchangeKey(DefaultKeyText()));
         EXPECT_TRUE(c.Transact(kGetVersion));
         EXPECT_FALSE(c.Transact(kGetVersion, 300));
         EXPECT_TRUE(Eventually([&] { return sim.Requests().size() == 2; }));
         EXPECT_FALSE(c.PeerClosed(50));
       }},
      {"close after key request", [](SimOptions& o) { o.faults.close_after_key_request = true; },
       [](TestClient& c, Simulator&) {
         ASSERT_TRUE(c.Send(MakeRequest(kKeyRequest, 8)));
         EXPECT_TRUE(c.PeerClosed());
       }},
      {"key reply cut to 16 bytes", [](SimOptions& o) { o.faults.key_reply_bytes = 16; },
       [](TestClient& c, Simulator&) {
         ASSERT_TRUE(c.Send(MakeRequest(kKeyRequest, 8)));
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
         EXPECT_EQ(Field(reply, 0), 0x100000001u);
       }},
      {"echo", [](SimOptions& o) { o.faults.echo[kGetVersion] = 0x100000002; },
       [](TestClient& c, Simulator&) {
         ASSERT_TRUE(c.ExchangeKey(DefaultKeyText()));
         const auto reply = c.Transact(kGetVersion);
         ASSERT_TRUE(reply);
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
         EncipherBlocks(request.data(), 8, *c.link_key());
         // Two pieces with a gap between them: the whole reply cannot be
         // there before the gap has passed, however busy the machine is.
         const auto sent = std::chrono::steady_clock::now();
         ASSERT_TRUE(c.Send(request));
         Bytes reply = c.Receive(16);
         EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(140));
         ASSERT_EQ(reply.size(), 16u);
         DecipherBlocks(reply.data(), 16, *c.link_key());
         EXPECT_EQ(Field(reply, 0), kGetVersion);
         EXPECT_EQ(Field(reply, 8), 2u);
       }},
      {"overrides",
       [](SimOptions& o) {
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
         EXPECT_FALSE(sim.State().running);
       }},
      {"close on accept", [](SimOptions& o) { o.faults.close_on_accept = true; },
       [](TestClient& c, Simulator& sim) {
         EXPECT_TRUE(c.PeerClosed());
         EXPECT_EQ(sim.ConnectionCount(), 1u);
       }},
      {"hostile", [](SimOptions& o) { o.faults.hostile = true; },
       [](TestClient& c, Simulator&) {
         ASSERT_TRUE(c.ExchangeKey(DefaultKeyText()));
         const auto info = c.Transact(kGetInfo);
         ASSERT_TRUE(info);
         EXPECT_EQ(Field(*info, 0), kGetInfo);
         const uint64_t honest[] = {4711, 4, 4, 1, 2, 3, 4};
         bool differs = false;
         for (size_t i = 0; i < 7; ++i) differs |= Field(*info, 8 + 8 * i) != honest[i];
         EXPECT_TRUE(differs);
       }},
  };
  int host = 0;
  for (const FaultCase& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string address = "127.3.2." + std::to_string(++host);
    auto sim = StartSim(address, test.set);
    TestClient client;
    ASSERT_TRUE(client.Connect(address));
    test.check(client, *sim);
  }
}

#ifdef PEXU_SIM_PATH

// A running pexu-sim child process with its stderr on a pipe.
struct Child {
  pid_t pid = -1;
  int err = -1;

  explicit Child(std::vector<std::string> args) {
    args.insert(args.begin(), PEXU_SIM_PATH);
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], STDERR_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    err = fds[0];
  }
  ~Child() {
    if (err >= 0) ::close(err);
  }

  // Reads stderr until `text` appears, the pipe closes, or 10 s pass.
  std::string ReadUntil(const std::string& text) {
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd wait = {err, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t got = ::read(err, buffer, sizeof buffer);
      if (got <= 0) break;
      seen.append(buffer, size_t(got));
    }
    return seen;
  }

  // The exit status, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
};

TEST(SimProgram, ServesUntilSigtermThenExitsZero) {
  Child child({"--listen", "127.3.3.1", "--verbose"});
  ASSERT_GT(child.pid, 0);
  const std::string seen = child.ReadUntil("\n");
  ASSERT_NE(seen.find("pexu-sim listening on 127.3.3.1:2000"), std::string::npos) << seen;
  {
    auto client = Linked("127.3.3.1");
    const auto reply = client->Transact(kGetInfo);
    ASSERT_TRUE(reply);
    EXPECT_EQ(Field(*reply, field::info::kSerialNumber), 4711u);
  }
  const std::string log = child.ReadUntil("ended");
  EXPECT_NE(log.find("code 3 get_info"), std::string::npos) << log;
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(child.Wait(), 0);
}

TEST(SimProgram, BadCommandLineExitsTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--port", "x"},
      {"--key", "sec-ret-text"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    Child child(args);
    ASSERT_GT(child.pid, 0);
    const std::string seen = child.ReadUntil("\x04");  // all of it, up to the close
    EXPECT_EQ(child.Wait(), 2);
    EXPECT_NE(seen.find("pexu-sim: "), std::string::npos);
    EXPECT_EQ(seen.find("sec-ret-text"), std::string::npos);
  }
}

#endif  // PEXU_SIM_PATH

}  // namespace
}  // namespace pexu::sim
