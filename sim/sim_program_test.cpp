// End-to-end tests of the pexu-sim program: started as a child process,
// talked to over a loopback address of the test's own, stopped by a signal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "link/device_key.h"
#include "sim/device_model.h"
#include "sim/sim_options.h"
#include "sim/test_client.h"
#include "tests/harness.h"

#ifndef PEXU_SIM_PATH
#error "PEXU_SIM_PATH must name the pexu-sim program under test"
#endif

namespace pexu::sim {
namespace {

using test::ChildProcess;
using test::ProcessResult;
using test_client::Contents;
using test::Eventually;
using test::Field;
using test_client::FloodingClient;
using test_client::TestClient;
using test_client::TestFile;

// A running pexu-sim with `args`; killed and waited for when it goes.
std::unique_ptr<ChildProcess> StartProgram(std::vector<std::string> args) {
  // The program path becomes argv[0], ahead of the caller's arguments.
  args.insert(args.begin(), PEXU_SIM_PATH);
  return std::make_unique<ChildProcess>(args);
}

// pexu-sim run to its end with `args`.
ProcessResult RunProgram(std::vector<std::string> args) {
  args.insert(args.begin(), PEXU_SIM_PATH);
  return test::RunProcess(args);
}

// True when the process `pid` (a child) ends within `seconds`; it is left
// for Wait to collect.
bool ExitsWithin(pid_t pid, double seconds) {
  // WNOHANG makes each poll return at once, and si_pid stays 0 while the child still runs. WNOWAIT
  // leaves the child unreaped, so the status is still there for Wait.
  return Eventually([pid] {
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  }, seconds);
}

// Kills the process `pid` when the test leaves, whatever happened: a
// simulator gone into the background is no child of the test and would
// outlive it.
struct KillAtEnd {
  explicit KillAtEnd(pid_t pid) : pid(pid) {}
  ~KillAtEnd() {
    // A pid of 0 or below would signal a process group or every process. A failed atoi gives 0,
    // which is skipped here.
    if (pid > 0) ::kill(pid, SIGKILL);
  }
  pid_t pid;
};

// True when nothing exists at `path`.
bool Missing(const std::string& path) { return ::access(path.c_str(), F_OK) != 0; }

// The ways a log could show a key: its bytes in hex, each word in hex and
// in decimal, each half as a 64-bit field in decimal. Short renderings that
// small numbers of the log could hold by chance are left out.
std::vector<std::string> Renderings(const XteaKey& key) {
  std::vector<std::string> shown;
  uint8_t bytes[16];
  // Each 32-bit word gives four bytes, lowest first: the low byte of k[0] is bytes[0], and the
  // high byte of k[3] is bytes[15].
  for (size_t i = 0; i < 16; ++i) bytes[i] = uint8_t(key.k[i / 4] >> (8 * (i % 4)));
  char text[64];
  for (const char* digits : {"%02x", "%02X"}) {
    std::string hex;
    for (uint8_t byte : bytes) {
      std::snprintf(text, sizeof text, digits, byte);
      hex += text;
    }
    shown.push_back(hex);
  }
  for (uint32_t word : key.k) {
    for (const char* form : {"%08x", "%08X", "%x", "%X"}) {
      std::snprintf(text, sizeof text, form, word);
      // A hex rendering made only of decimal digits could match an ordinary number in the log, so
      // only renderings holding a letter are kept.
      if (std::string(text).find_first_not_of("0123456789") != std::string::npos)
        shown.push_back(text);
    }
    // Smaller decimals are too likely to occur in the log by chance.
    if (word >= 1000000) shown.push_back(std::to_string(word));
  }
  for (size_t half = 0; half < 2; ++half) {
    uint64_t field = 0;
    // Bytes 0–7 and 8–15 are each read lowest byte first.
    for (size_t i = 0; i < 8; ++i) field |= uint64_t(bytes[8 * half + i]) << (8 * i);
    if (field >= 1000000) shown.push_back(std::to_string(field));
  }
  return shown;
}

// A client linked to `address` under the default key.
std::unique_ptr<TestClient> Linked(const std::string& address) {
  auto client = std::make_unique<TestClient>();
  // EXPECT rather than ASSERT, because fatal assertions only work in functions that return void.
  EXPECT_TRUE(client->Connect(address));
  EXPECT_TRUE(client->ExchangeKey(DefaultKeyText()));
  return client;
}

TEST(SimProgram, ServesUntilSigtermThenExitsZero) {
  const std::string address = test::TestAddress();
  auto child = StartProgram({"--listen", address, "--verbose"});
  // The first line on standard error is the readiness line. Without --port, the port is 2000.
  const std::string seen = child->ReadErrorUntil("\n");
  ASSERT_EQ(seen, "pexu-sim listening on " + address + ":2000\n");
  {
    auto client = Linked(address);
    const auto reply = client->Transact(kGetInfo);
    ASSERT_TRUE(reply);
    EXPECT_EQ(Field(*reply, field::info::kSerialNumber), kDefaultSerialNumber);
  }
  // Reading up to the end-of-connection line ensures that this connection's log lines have been
  // written before they are searched.
  const std::string log = child->ReadErrorUntil("ended");
  EXPECT_NE(log.find("code 3 get_info"), std::string::npos) << log;
  // SIGTERM must end the program with status 0.
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  EXPECT_EQ(child->Wait(10).status, 0);
}

TEST(SimProgram, FleetNamesItsRangeAndStopsOnSigint) {
  // From the end of one block of addresses into the next.
  const std::string block = test::TestSubnet(), next = test::TestSubnet(0, 1);
  // Ten devices from .250 cross the block's end: .250 to .255 are six devices, then 0 to 3 in the
  // next block. The chosen addresses are devices 1, 6, 7 and 10, hence serials 100, 105, 106 and
  // 109.
  auto child = StartProgram({"--listen", block + "250", "--devices", "10", "--serial", "100"});
  ASSERT_EQ(child->ReadErrorUntil("\n"),
            "pexu-sim listening on " + block + "250-" + next + "3:2000 (10 devices)\n");
  std::vector<std::unique_ptr<TestClient>> clients;
  for (const std::string& address : {block + "250", block + "255", next + "0", next + "3"})
    clients.push_back(Linked(address));
  const uint64_t serials[] = {100, 105, 106, 109};
  for (size_t i = 0; i < clients.size(); ++i) {
    const auto info = clients[i]->Transact(kGetInfo);
    ASSERT_TRUE(info) << i;
    EXPECT_EQ(Field(*info, field::info::kSerialNumber), serials[i]);
  }
  // SIGINT stops the program just as SIGTERM does, and every open connection must be closed by the
  // peer.
  ASSERT_EQ(::kill(child->pid(), SIGINT), 0);
  EXPECT_EQ(child->Wait(10).status, 0);
  for (auto& client : clients) EXPECT_TRUE(client->PeerClosed());
}

TEST(SimProgram, APickedPortServesTheWholeFleet) {
  const std::string block = test::TestSubnet();
  // Port 0 lets the system pick a port, which the readiness line reports and which every address
  // of the fleet shares.
  auto child = StartProgram({"--listen", block + "1", "--devices", "4", "--port", "0"});
  const std::string ready = child->ReadErrorUntil("\n");
  const std::string head = "pexu-sim listening on " + block + "1-" + block + "4:";
  ASSERT_EQ(ready.rfind(head, 0), 0u) << ready;
  // atoi stops at the space before "(4 devices)".
  const int port = std::atoi(ready.c_str() + head.size());
  ASSERT_GT(port, 0) << ready;
  EXPECT_EQ(ready, head + std::to_string(port) + " (4 devices)\n");
  for (const std::string& address : {block + "1", block + "4"}) {
    TestClient client;
    // The picked port must be given, since Connect would otherwise use the default port.
    ASSERT_TRUE(client.Connect(address, uint16_t(port))) << address;
    EXPECT_TRUE(client.ExchangeKey(DefaultKeyText())) << address;
  }
}

TEST(SimProgram, AFleetStartsOnlyWhenItsDescriptorsAreThere) {
  // 2 descriptors per device and 64 more: 1000 devices need 2064.
  const std::string refused =
      "pexu-sim: 1000 devices need 2064 open files (2 per device and 64 more), but the "
      "limit is 1100 (ulimit -n; -Hn is the most it may be raised to): raise it or serve "
      "fewer devices\n";
  const struct {
    const char* limit;  // the shell's ulimit arguments
    int status;         // -1: serving
    std::string err;
  } cases[] = {
      {"-n 1100", 1, refused},
      {"-S -n 256", -1, ""},  // a soft limit it raises by itself
  };
  // Each case gets a block of its own, so the second fleet's addresses do not clash with the
  // first.
  int variant = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.limit);
    const std::string block = test::TestSubnet(variant++);
    // The shell sets the limit and then execs the simulator in its own place, so the child is the
    // simulator under that limit. $0 is the program path and "$@" its arguments.
    const std::string shell = std::string("ulimit ") + test.limit + " && exec \"$0\" \"$@\"";
    auto child = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c", shell, PEXU_SIM_PATH, "--listen", block + "1", "--devices", "1000"});
    // Without -S, the shell sets both the soft and the hard limit to 1100, which cannot then be
    // raised, so the program exits 1. The -S case lowers only the soft limit.
    if (test.status >= 0) {
      const ProcessResult result = child->Wait(10);
      EXPECT_EQ(result.status, test.status);
      EXPECT_EQ(result.err, test.err);
      continue;
    }
    // Its 1000 listeners alone are more than 256 descriptors.
    ASSERT_NE(child->ReadErrorUntil("\n").find("(1000 devices)"), std::string::npos);
    std::vector<std::unique_ptr<TestClient>> clients;
    // Every 111th device from index 0 to 999: ten clients spread across the fleet, the last on the
    // final device.
    for (int d = 0; d < 1000; d += 111) {
      clients.push_back(std::make_unique<TestClient>());
      // The same address arithmetic that the program checks gives each device's address.
      const std::string address = sim::LoopbackAddressAfter(block + "1", uint64_t(d));
      ASSERT_TRUE(clients.back()->Connect(address)) << address;
      EXPECT_TRUE(clients.back()->ExchangeKey(DefaultKeyText())) << address;
    }
  }
}

TEST(SimProgram, AVerboseLogThatNobodyReadsHoldsUpNeitherServingNorStopping) {
  const std::string address = test::TestAddress();
  auto child = StartProgram({"--listen", address, "--verbose"});
  ASSERT_NE(child->ReadErrorUntil("\n").find("listening"), std::string::npos);
  // From here on nobody reads its standard error, a pipe of 64 KiB: 20000
  // requests answered log far more than that.
  {
    FloodingClient flood(address, true);
    ASSERT_TRUE(flood.ok());
    // More bytes than 20000 version replies means that many requests were answered while no one
    // drained the log pipe.
    EXPECT_TRUE(Eventually([&] { return flood.BytesRead() > 20000 * ReplySizeOf(kGetVersion); }));
  }
  // A fresh client must still be served after the flood.
  auto client = Linked(address);
  EXPECT_TRUE(client->Transact(kGetStatus));
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  // This checks that the program stops in time without reaping it, so Wait still gets the status.
  EXPECT_TRUE(ExitsWithin(child->pid(), 5));
  EXPECT_EQ(child->Wait(10).status, 0);
}

TEST(SimProgram, BackgroundReturnsOnceEveryDeviceListens) {
  // Each time a client calls at once, with no retry: the race that a
  // simulator started with & leaves to its caller is not there.
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    // Each run gets its own block, so a late listener from an earlier run cannot answer.
    const std::string block = test::TestSubnet(run);
    const std::string pid_file = TestFile("pid");
    const ProcessResult started = RunProgram(
        {"--background", "--pid-file", pid_file, "--listen", block + "1", "--devices", "50"});
    // The guard is built before any assertion, so a failed check still kills the detached
    // simulator. An unparsable output gives 0, which the guard skips.
    const KillAtEnd guard(std::atoi(started.out.c_str()));
    EXPECT_EQ(started.status, 0);
    EXPECT_EQ(started.err,
              "pexu-sim listening on " + block + "1-" + block + "50:2000 (50 devices)\n");
    ASSERT_GT(guard.pid, 0) << started.out;
    EXPECT_EQ(started.out, std::to_string(guard.pid) + "\n");
    // The PID file holds the same line as standard output.
    EXPECT_EQ(Contents(pid_file), started.out);
    for (const std::string& address : {block + "1", block + "50"}) {
      TestClient client;
      ASSERT_TRUE(client.Connect(address)) << address;
      EXPECT_TRUE(client.ExchangeKey(DefaultKeyText())) << address;
    }
    ASSERT_EQ(::kill(guard.pid, SIGTERM), 0);
    EXPECT_TRUE(Eventually([&] { return Missing(pid_file); }));  // removed as it ends
    TestClient late;
    // Once the PID file is gone, the listener is expected to be closed too.
    EXPECT_FALSE(late.Connect(block + "1"));
  }
}

TEST(SimProgram, BackgroundFailsWithTheReasonWhenItCannotServe) {
  const std::string address = test::TestAddress();
  // Holding the address makes the simulator's bind fail with "Address already in use".
  const test::Listener taken(address);
  ASSERT_TRUE(taken.ok());
  // The folder does not exist, so the PID file cannot be created.
  const std::string missing_folder = TestFile("missing") + "/sim.pid";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--listen", address},
       "pexu-sim: cannot bind " + address + ":2000: Address already in use\n"},
      {{"--listen", test::TestAddress(1), "--pid-file", missing_folder},
       "pexu-sim: cannot write the PID file " + missing_folder + ": No such file or directory\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.err);
    std::vector<std::string> args = {"--background"};
    args.insert(args.end(), test.args.begin(), test.args.end());
    const ProcessResult result = RunProgram(args);
    // When the program cannot serve, it exits 1 and prints no PID.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, test.err);
  }
  TestClient late;  // the one that could not write its PID file is gone
  EXPECT_FALSE(late.Connect(test::TestAddress(1)));
}

TEST(SimProgram, BackgroundKeepsLoggingOnTheCallersStandardError) {
  const std::string address = test::TestAddress();
  ChildProcess child({PEXU_SIM_PATH, "--background", "--verbose", "--listen", address});
  // Wait only collects the foreground process; the detached simulator keeps writing to the same
  // standard error pipe, which the reads below drain.
  const ProcessResult started = child.Wait(10);
  const KillAtEnd guard(std::atoi(started.out.c_str()));
  ASSERT_EQ(started.status, 0);
  EXPECT_EQ(started.err, "pexu-sim listening on " + address + ":2000\n");
  {
    auto client = Linked(address);
    EXPECT_TRUE(client->Transact(kGetInfo));
  }
  const std::string log = child.ReadErrorUntil("ended");
  // Connections are numbered from 0 and requests from 1.
  EXPECT_NE(log.find("connection 0 request 1: code 3 get_info"), std::string::npos) << log;
  ASSERT_EQ(::kill(guard.pid, SIGTERM), 0);  // its counts too, as it stops
  // The counts line is the last thing written as it stops.
  EXPECT_NE(child.ReadErrorUntil("their device\n").find(
                "pexu-sim: 1 connections, 0 waited for their device\n"),
            std::string::npos);
}

TEST(SimProgram, PidFileNamesTheProcessWhileItServes) {
  const std::string address = test::TestAddress();
  const std::string pid_file = TestFile("pid");
  auto child = StartProgram({"--listen", address, "--pid-file", pid_file});
  ASSERT_NE(child->ReadErrorUntil("\n").find("listening"), std::string::npos);
  EXPECT_EQ(Contents(pid_file), std::to_string(child->pid()) + "\n");
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  EXPECT_EQ(child->Wait(10).status, 0);
  EXPECT_TRUE(Missing(pid_file));
}

TEST(SimProgram, StoppingTellsHowManyConnectionsWaitedForTheirDevice) {
  const std::string address = test::TestAddress();
  auto child = StartProgram({"--listen", address, "--verbose"});
  ASSERT_NE(child->ReadErrorUntil("\n").find("listening"), std::string::npos);
  // Connection 0 links and closes at once, so it never holds the device while another client
  // waits.
  Linked(address).reset();
  auto first = Linked(address);
  TestClient second;
  ASSERT_TRUE(second.Connect(address));  // queued behind the first
  // The server logs the wait only once the second client is queued; reading up to that line makes
  // sure the wait happened.
  std::string log = child->ReadErrorUntil("holds it\n");
  // Releasing the first client lets the queued second one link.
  first.reset();
  ASSERT_TRUE(second.ExchangeKey(DefaultKeyText()));
  second.Close();
  log += child->ReadErrorUntil("connection 2 ended");
  // SIGUSR1 reports the counts so far, here three connections of which one waited, without
  // stopping.
  ASSERT_EQ(::kill(child->pid(), SIGUSR1), 0);  // told, and serving on
  EXPECT_NE(child->ReadErrorUntil("their device\n").find(
                "pexu-sim: 3 connections, 1 waited for their device\n"),
            std::string::npos);
  // A fourth connection shows that it still serves. The final count becomes four, with still only
  // one wait.
  Linked(address).reset();
  log += child->ReadErrorUntil("connection 3 ended");
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  const ProcessResult stopped = child->Wait(10);
  EXPECT_EQ(stopped.status, 0);
  log += stopped.err;
  EXPECT_NE(log.find("a client waits for the device while connection 1 holds it"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("while connection 0 holds it"), std::string::npos) << log;
  const std::string last = "pexu-sim: 4 connections, 1 waited for their device\n";
  ASSERT_GE(log.size(), last.size());
  // The final counts must be the very last line.
  EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

TEST(SimProgram, ItsCountsTellWhatTheFleetWasToldToChange) {
  const std::string subnet = test::TestSubnet();
  // Only device 2 has faults, so only it ignores the sensor write: device 1 stores the write,
  // device 2 answers success without storing it.
  auto child = StartProgram({"--listen", subnet + "1", "--devices", "3", "--faulty-devices", "2",
                             "--ignore-write", "put_config_sensor", "--verbose"});
  ASSERT_NE(child->ReadErrorUntil("\n").find("listening"), std::string::npos);
  std::vector<uint8_t> sensor = test_client::MakeRequest(kPutConfigSensor, 40);
  WriteField(sensor.data(), field::sensor::kDetectionMode, kStatic);
  std::string log;
  for (const char* device : {"1", "2"}) {
    auto client = Linked(subnet + device);
    EXPECT_TRUE(client->Transact(sensor, 16));
    EXPECT_TRUE(client->Transact(kStop));
    client.reset();
    log += child->ReadErrorUntil(subnet + device + " connection " +
                                 std::to_string(device[0] - '1') + " ended");
  }
  const std::string report =
      "pexu-sim: 2 configuration writes to 2 devices: 1 stored, 1 answered success but not "
      "stored, 0 refused, 0 unanswered\n"
      "pexu-sim: 2 control commands to 2 devices: 0 start, 2 stop, 0 reset_counters, 0 "
      "automatic_mode_restart\n"
      "pexu-sim: 2 connections, 0 waited for their device\n";
  ASSERT_EQ(::kill(child->pid(), SIGUSR1), 0);  // told, and serving on
  EXPECT_NE(child->ReadErrorUntil("their device\n").find(report), std::string::npos);
  // The reply is not checked; only the connection count changes.
  Linked(subnet + "3")->Transact(kGetStatus);  // a query: no count but the connection's
  log += child->ReadErrorUntil(subnet + "3 connection 2 ended");
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  const ProcessResult stopped = child->Wait(10);
  EXPECT_EQ(stopped.status, 0);
  // The write and control lines are unchanged, and the connection count rises to 3.
  const std::string last = report.substr(0, report.rfind("pexu-sim: 2 conn")) +
                           "pexu-sim: 3 connections, 0 waited for their device\n";
  ASSERT_GE(stopped.err.size(), last.size());
  EXPECT_EQ(stopped.err.substr(stopped.err.size() - last.size()), last) << stopped.err;
  for (const std::string& line :
       {subnet + "1 connection 0 request 1: configuration write 1 to this device, stored\n",
        subnet + "2 connection 1 request 1: result 0\n",
        subnet + "2 connection 1 request 1: configuration write 1 to this device, answered "
                 "success but not stored\n",
        subnet + "2 connection 1 request 2: control command 1 to this device, answered\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(SimProgram, VerboseLogNeverShowsAKey) {
  const std::string key = "Zq7!-pexu-0000-k3y_";
  const std::string address = test::TestAddress();
  auto child = StartProgram({"--listen", address, "--verbose", "--key", key});
  std::string log = child->ReadErrorUntil("\n");
  ASSERT_NE(log.find("listening"), std::string::npos);
  // Besides the device key, each connection's link key is collected, so no key the program held
  // may appear.
  std::vector<XteaKey> keys = {DeviceKeyFromText(key)};
  for (int connection = 0; connection < 2; ++connection) {
    TestClient client;
    ASSERT_TRUE(client.Connect(address));
    ASSERT_TRUE(client.ExchangeKey(key));
    keys.push_back(*client.link_key());
    std::vector<uint8_t> outputs = test_client::MakeRequest(kPutConfigOutputs, 80);
    WriteField(outputs.data(), field::outputs::kOutputsCount, 1);
    WriteField(outputs.data(), field::outputs::kOutputNumber, 1);
    EXPECT_TRUE(client.Transact(outputs, 16));
    for (CommandCode code : {kGetVersion, kGetInfo, kGetStatus, kStart, kStop})
      EXPECT_TRUE(client.Transact(code)) << code;
  }
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  const ProcessResult stopped = child->Wait(10);
  EXPECT_EQ(stopped.status, 0);
  log += stopped.err;
  // The log did show the exchanges and the requests.
  for (const char* line : {"connection 1: link key sent", "connection 1 request 6: result 0",
                           "put_config_outputs outputs_count=1", "received, stopping"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // The middle groups are not searched, since text such as the program's own name could hold them.
  for (const std::string& part : {key, std::string("Zq7!"), std::string("k3y_")})
    EXPECT_EQ(log.find(part), std::string::npos) << part;
  for (const XteaKey& shown : keys)
    for (const std::string& text : Renderings(shown))
      EXPECT_EQ(log.find(text), std::string::npos) << text << "\n" << log;
}

TEST(SimProgram, VerboseLogShowsTheResultAsSent) {
  // The logged result is the one on the wire: an override of offset 8 in the stop reply wins even
  // over a --result value.
  const struct {
    std::vector<std::string> faults;
    std::string logged;
  } cases[] = {
      {{}, "request 1: result 0\n"},
      {{"--override", "stop:8=5"}, "request 1: result 5\n"},
      {{"--result", "stop=3", "--override", "stop:8=6"}, "request 1: result 6\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.logged);
    const std::string address = test::TestAddress();
    std::vector<std::string> args = {"--listen", address, "-v"};
    args.insert(args.end(), test.faults.begin(), test.faults.end());
    auto child = StartProgram(args);
    ASSERT_NE(child->ReadErrorUntil("\n").find("listening"), std::string::npos);
    auto client = Linked(address);
    ASSERT_TRUE(client->Transact(kStop));
    client.reset();
    const std::string log = child->ReadErrorUntil("ended");
    EXPECT_NE(log.find(test.logged), std::string::npos) << log;
  }
}

TEST(SimProgram, KeyTextIsHiddenFromTheProcessList) {
  const std::string good = "Zq7!-secr-etxt-k3y_";
  // Separate, joined with =, attached to -k, and bundled after -v: every spelling must be hidden.
  const std::vector<std::vector<std::string>> cases = {
      {"-k", good},
      {"--key", good},
      {"--key=" + good},
      {"-k" + good},
      {"-vk", good},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    const std::string address = test::TestAddress();
    std::vector<std::string> all = {"--listen", address};
    all.insert(all.end(), args.begin(), args.end());
    auto child = StartProgram(all);
    ASSERT_NE(child->ReadErrorUntil("\n").find("listening"), std::string::npos);
    // The command line as other processes see it must still show the address but no part of the
    // key.
    const std::string shown = test::CommandLineOf(child->pid());
    EXPECT_NE(shown.find(address), std::string::npos) << shown;
    EXPECT_EQ(shown.find("secr"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("k3y_"), std::string::npos) << shown;
  }
}

TEST(SimProgram, VersionPrintsTheReleaseNumberAndExitsZero) {
  const ProcessResult result = RunProgram({"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "pexu-sim 2.1.0\n");
  EXPECT_EQ(result.err, "");
}

TEST(SimProgram, BadCommandLineExitsTwoWithoutRepeatingAKey) {
  const std::string help = "Try 'pexu-sim --help' for the options.\n";
  const struct {
    std::vector<std::string> args;
    std::string err;  // the first line; empty: any reason
  } cases[] = {
      {{"--bogus"}, "pexu-sim: unknown option: --bogus\n"},
      {{"--port", "x"}, ""},
      {{"--key", "secr-etxt"}, ""},
      {{"--verbose=2"}, "pexu-sim: option '--verbose' takes no value\n"},
      {{"--hostile=1"}, "pexu-sim: option '--hostile' takes no value\n"},
      {{"--plain=yes"}, "pexu-sim: option '--plain' takes no value\n"},
      {{"--kye=secr-etxt-abcd-wxyz"}, "pexu-sim: unknown option: --kye\n"},
      {{"--kye", "secr-etxt-abcd-wxyz"}, "pexu-sim: unknown option: --kye\n"},
      {{"-K", "secr-etxt-abcd-wxyz"}, "pexu-sim: unknown option: -K\n"},
      {{"secr-etxt-abcd-wxyz"}, "pexu-sim: unexpected argument\n"},
      {{"--rate", "1e20"}, "pexu-sim: --rate: objects per second from 0 to 1000000\n"},
      {{"--devices", "10001"}, ""},
      {{"--listen", "127.255.255.250", "--devices", "7"}, ""},
      {{"--channels", "5"}, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    const ProcessResult result = RunProgram(test.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    if (!test.err.empty()) {
      EXPECT_EQ(result.err, test.err + help);
    } else {
      EXPECT_EQ(result.err.rfind("pexu-sim: ", 0), 0u) << result.err;
    }
    // "etxt" occurs in every key-bearing case, so no error text may repeat any key.
    EXPECT_EQ(result.err.find("etxt"), std::string::npos);
    // Only printable ASCII and newlines may appear, so a bad argument cannot inject control
    // characters into the error output.
    for (char c : result.err) EXPECT_TRUE(c == '\n' || (c >= ' ' && c < 127)) << result.err;
  }
}

}  // namespace
}  // namespace pexu::sim
