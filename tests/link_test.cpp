// The link end to end: connection, key exchange and transactions of the
// real pexu-remote against the simulator, and every way they can fail.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/sim_fixture.h"

namespace pexu::test {
namespace {

class Link : public SimTest {};

TEST_F(Link, CommandsRunOnceEachInCommandLineOrder) {
  StartSim();
  const struct {
    Args args;
    std::vector<CommandCode> codes;
  } cases[] = {
      {{"get_timer"}, {2, 8}},
      {{"get_info", "get_status", "get_info"}, {2, 3, 7, 3}},
      {{"-v", "get_version", "stop", "get_config_sensor"}, {2, 2, 31, 4}},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<CommandCode> codes = Codes();
    EXPECT_EQ(std::vector<CommandCode>(codes.begin() + seen, codes.end()), c.codes);
    seen = codes.size();
  }
  EXPECT_EQ(sim_->ConnectionCount(), 3u);
}

TEST_F(Link, VerboseRunAnnouncesEveryStep) {
  StartSim();
  ProcessResult r = Run({"-v", "stop", "reset_counters"});
  EXPECT_EQ(r.out, VerboseHead() +
                       "execute command 'stop'\ncommand 'stop' succeeded\n"
                       "execute command 'reset'\ncommand 'reset_counters' succeeded\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Link, OtherKeyOnBothSides) {
  sim::SimOptions options;
  options.key_text = "abcd-EFGH-ijkl-MNOP";
  StartSim(options);
  ProcessResult r = Run({"-k", "abcd-EFGH-ijkl-MNOP", "stop"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Codes(), (std::vector<CommandCode>{2, 31}));
}

TEST_F(Link, PlainModeSendsEverythingInClear) {
  sim::SimOptions options;
  options.plain = true;
  StartSim(options);
  // A key of the wrong form is only a warning: nothing is enciphered.
  ProcessResult r = Run({"-p", "-k", "not-a-key", "stop"});
  EXPECT_EQ(r.out, "invalid key format");
  EXPECT_EQ(r.status, 0);
  const std::vector<uint8_t> wire = sim_->RawReceived(0);
  ASSERT_EQ(wire.size(), 16u);
  EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 8),
            (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 8, wire.end()),
            (std::vector<uint8_t>{31, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Link, EncipheredRequestIsOneBlockUnderTheLinkKey) {
  StartSim();
  ASSERT_EQ(Run({"start"}).status, 0);
  const std::vector<uint8_t> wire = sim_->RawReceived(0);
  ASSERT_EQ(wire.size(), 24u);  // key request, get_version, start
  EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 8),
            (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
  uint8_t get_version[8] = {2, 0, 0, 0, 0, 0, 0, 0};
  EncipherBlocks(get_version, 8, sim_->LinkKeys().at(0));
  EXPECT_EQ(0, memcmp(wire.data() + 8, get_version, 8));
}

TEST_F(Link, VerboseFailureKeepsEarlierOutput) {
  sim::SimOptions options;
  options.faults.silent_after_request = 3;
  StartSim(options);
  ProcessResult r = Run({"-v", "stop", "get_timer", "start"});
  EXPECT_EQ(r.out, VerboseHead() +
                       "execute command 'stop'\ncommand 'stop' succeeded\n"
                       "execute command 'get_timer\n"
                       "ERROR: communication error (receive reply timout)\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(Codes(), (std::vector<CommandCode>{2, 31, 8}));
}

TEST_F(Link, RefusedConnectionFailsAtOnce) {
  ProcessResult r = Run({"-v", "get_info"});
  EXPECT_EQ(r.out, "connect to PEXU: address " + address_ +
                       ", port 2000, key ****-****-****-****\n"
                       "connecting...\nERROR: connecting failed\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_LT(r.seconds, 5.0);  // at the first wait, not after ten (the output says so too)
}

TEST_F(Link, PeerThatNeverAnswersGetsTenWaits) {
  // A listener whose accept queue is full drops new connection attempts.
  Listener full(address_, 2000, 0);
  ASSERT_TRUE(full.ok());
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(2000);
    inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fillers.push_back(fd);
  }
  usleep(200 * 1000);
  ProcessResult r = Run({"-v", "get_info"});
  std::string expected = "connect to PEXU: address " + address_ +
                         ", port 2000, key ****-****-****-****\nconnecting...\n";
  for (int i = 0; i < 10; ++i) expected += "still trying to connect...\n";
  EXPECT_EQ(r.out, expected + "ERROR: connecting failed\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_GE(r.seconds, 9.0);
  EXPECT_LE(r.seconds, 15.0);
  for (int fd : fillers) close(fd);
}

TEST_F(Link, ReplyInPiecesIsAssembled) {
  sim::SimOptions options;
  options.faults.split_piece_bytes = 5;
  options.faults.split_gap_ms = 60;
  StartSim(options);
  ProcessResult r = Run({"get_timer", "stop"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Codes(), (std::vector<CommandCode>{2, 8, 31}));
}

TEST_F(Link, SurplusBytesStartTheNextReply) {
  // In clear, the surplus after the first reply is a whole version reply
  // saying 7: the explicit get_version reads it instead of its own reply.
  sim::SimOptions options;
  options.plain = true;
  options.faults.surplus_after_request = 1;
  options.faults.surplus = {2, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
  StartSim(options);
  ProcessResult r = Run({"-p", "get_version", "stop"});
  EXPECT_EQ(r.out, "7\nwrong interface version\n");
  EXPECT_EQ(r.status, 255);
  WaitForRequests(2);  // the run ended before the device had read its request
  EXPECT_EQ(Codes(), (std::vector<CommandCode>{2, 2}));
}

}  // namespace
}  // namespace pexu::test

namespace pexu::test {
namespace {

class Distance : public SimTest {};

TEST_F(Distance, EveryReplyLateByTheLatency) {
  // Five replies (key, get_version, three commands) each 0.3 s late: the
  // run takes that much longer and succeeds, each wait staying under a second.
  sim::SimOptions options;
  options.latency_ms = 300;
  StartSim(options);
  ProcessResult r = Run({"get_info", "get_status", "get_timer"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_GE(r.seconds, 1.45);
  EXPECT_LE(r.seconds, 8.0);
}

TEST_F(Distance, LatencyBeyondASecondEndsAtTheKeyReply) {
  sim::SimOptions options;
  options.latency_ms = 1200;
  StartSim(options);
  ProcessResult r = Run({"get_info", "get_status", "get_timer"});
  EXPECT_EQ(r.out, "ERROR: communication error (receive key timout)\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_GE(r.seconds, 0.9);
  EXPECT_LE(r.seconds, 5.0);
}

}  // namespace
}  // namespace pexu::test
