// The devices' sessions: turns, joins, device_busy, the limit, and the
// cancellation of a session no one waits for, with exchanges the test ends
// by hand.

#include "exporter/probe/device_sessions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pexu::exporter {
namespace {

namespace asio = boost::asio;

// An exchange that runs until the test ends it.
class HandExchange : public Exchange {
 public:
  explicit HandExchange(asio::io_context& loop) : loop_(loop) {}
  void Start(Ended ended) override {
    ++starts;
    ended_ = std::move(ended);
    if (cancelled) End("cancelled");
  }
  void Cancel() override {
    cancelled = true;
    if (ended_) End("cancelled");
  }
  const char* Step() const override { return "receive"; }
  asio::io_context& loop() override { return loop_; }

  // Ends the exchange with `value` as the reply's token (its get_info
  // serial), or failed at `step`.
  void End(const char* step, uint64_t value = 0) {
    ProbeResult result;
    result.failed_step = step;
    result.success = step[0] == '\0';
    result.info.serial_number = value;
    Ended ended = std::move(ended_);
    ended_ = nullptr;
    ended(result);
  }

  bool running() const { return ended_ != nullptr; }

  int starts = 0;
  bool cancelled = false;

 private:
  asio::io_context& loop_;
  Ended ended_;
};

// A probe as the sessions see it: its seat and what it was given.
struct Prober {
  std::shared_ptr<Seat> seat;
  std::shared_ptr<HandExchange> exchange;
  std::vector<std::string> got;  // each result: "serial N" or the failed step
};

class Sessions : public ::testing::Test {
 protected:
  // A prober of module `question` (any distinct pointer) on `loop`.
  std::shared_ptr<Prober> Probe(const void* question, int limit = 1,
                                asio::io_context* loop = nullptr) {
    auto prober = std::make_shared<Prober>();
    if (!loop) loop = &loop_;
    prober->exchange = std::make_shared<HandExchange>(*loop);
    prober->seat = std::make_shared<Seat>();
    prober->seat->loop = loop;
    prober->seat->question = question;
    prober->seat->limit = limit;
    prober->seat->exchange = prober->exchange;
    Prober* raw = prober.get();
    prober->seat->delivered = [raw](const ProbeResult& result) {
      raw->got.push_back(result.success ? "serial " + std::to_string(result.info.serial_number)
                                        : std::string(result.failed_step));
    };
    probers_.push_back(prober);
    return prober;
  }
  // Ends the exchanges a test left running: a session holds its exchange,
  // whose end holds the session, until it ends, as every real one does.
  void TearDown() override {
    for (const auto& prober : probers_)
      if (prober->exchange->running()) prober->exchange->End("receive");
    RunLoop();
  }
  DeviceSessions::Admission Ask(const std::shared_ptr<Prober>& prober, uint64_t key = kDevice) {
    return sessions_.Ask(key, prober->seat);
  }
  void RunLoop() {
    loop_.restart();
    loop_.poll();
  }

  static constexpr uint64_t kDevice = uint64_t(0x7f000001) << 16 | 2000;
  const int status_ = 0, info_ = 0;  // two modules' questions, by address
  asio::io_context loop_;
  DeviceSessions sessions_;
  std::vector<std::shared_ptr<Prober>> probers_;
};

using Admission = DeviceSessions::Admission;
using Got = std::vector<std::string>;

TEST_F(Sessions, ASameQuestionJoinsTheSessionAndGetsItsResult) {
  auto first = Probe(&status_), second = Probe(&status_);
  EXPECT_EQ(Ask(first), Admission::kStarted);
  EXPECT_EQ(Ask(second), Admission::kJoined);
  EXPECT_EQ(first->exchange->starts, 1);
  EXPECT_EQ(second->exchange->starts, 0);
  first->exchange->End("", 42);
  RunLoop();
  EXPECT_EQ(first->got, Got{"serial 42"});
  EXPECT_EQ(second->got, Got{"serial 42"});
  EXPECT_FALSE(first->seat->joined);
  EXPECT_TRUE(second->seat->joined);
  EXPECT_FALSE(second->seat->waited);
  EXPECT_EQ(sessions_.DevicesInUse(), 0u);
}

TEST_F(Sessions, AnotherQuestionWaitsItsTurnAndOtherDevicesDoNot) {
  auto status = Probe(&status_), info = Probe(&info_), elsewhere = Probe(&info_);
  EXPECT_EQ(Ask(status), Admission::kStarted);
  EXPECT_EQ(Ask(info), Admission::kWaiting);
  EXPECT_EQ(Ask(elsewhere, kDevice + 1), Admission::kStarted);  // another port
  status->exchange->End("", 1);
  EXPECT_EQ(info->exchange->starts, 0);  // its turn starts on its own loop
  RunLoop();
  EXPECT_EQ(info->exchange->starts, 1);
  EXPECT_TRUE(info->seat->waited);
  EXPECT_FALSE(info->seat->joined);
  info->exchange->End("", 2);
  elsewhere->exchange->End("", 3);
  RunLoop();
  EXPECT_EQ(status->got, Got{"serial 1"});
  EXPECT_EQ(info->got, Got{"serial 2"});
  EXPECT_EQ(elsewhere->got, Got{"serial 3"});
  EXPECT_EQ(sessions_.DevicesInUse(), 0u);
}

TEST_F(Sessions, AQueuedProbeThatLeavesIsBusyAndNeverConnects) {
  auto status = Probe(&status_), info = Probe(&info_), later = Probe(&status_);
  Ask(status);
  EXPECT_EQ(Ask(info), Admission::kWaiting);
  EXPECT_STREQ(sessions_.Leave(info->seat), kDeviceBusyStep);
  EXPECT_TRUE(info->seat->waited);
  status->exchange->End("", 1);
  RunLoop();
  EXPECT_EQ(info->exchange->starts, 0);
  EXPECT_TRUE(info->got.empty());
  EXPECT_EQ(sessions_.DevicesInUse(), 0u);
  EXPECT_EQ(Ask(later), Admission::kStarted);  // the device is free again
}

TEST_F(Sessions, QueuedProbesOfOneQuestionShareTheirTurn) {
  auto status = Probe(&status_), info_a = Probe(&info_), info_b = Probe(&info_),
       status_b = Probe(&status_);
  Ask(status);
  Ask(info_a);
  Ask(info_b);
  status->exchange->End("", 1);  // info_a's turn, info_b with it
  RunLoop();
  EXPECT_EQ(Ask(status_b), Admission::kWaiting);  // status' session has ended
  EXPECT_EQ(info_a->exchange->starts, 1);
  EXPECT_EQ(info_b->exchange->starts, 0);
  EXPECT_TRUE(info_b->seat->waited && info_b->seat->joined);
  info_a->exchange->End("", 2);
  RunLoop();
  EXPECT_EQ(info_a->got, Got{"serial 2"});
  EXPECT_EQ(info_b->got, Got{"serial 2"});
  EXPECT_EQ(status_b->exchange->starts, 1);
}

TEST_F(Sessions, TheLimitAllowsThatManySessionsAtOnce) {
  const int questions[3] = {};
  auto a = Probe(&questions[0], 2), b = Probe(&questions[1], 2), c = Probe(&questions[2], 2);
  EXPECT_EQ(Ask(a), Admission::kStarted);
  EXPECT_EQ(Ask(b), Admission::kStarted);
  EXPECT_EQ(Ask(c), Admission::kWaiting);
  b->exchange->End("", 2);
  RunLoop();
  EXPECT_EQ(c->exchange->starts, 1);
  EXPECT_EQ(a->got, Got{});
  a->exchange->End("", 1);
  c->exchange->End("", 3);
  RunLoop();
  EXPECT_EQ(a->got, Got{"serial 1"});
  EXPECT_EQ(c->got, Got{"serial 3"});
}

TEST_F(Sessions, ASessionIsCancelledOnlyWhenItsLastProbeLeaves) {
  auto first = Probe(&status_), joiner = Probe(&status_), next = Probe(&info_);
  Ask(first);
  Ask(joiner);
  Ask(next);
  EXPECT_STREQ(sessions_.Leave(first->seat), "receive");  // its own deadline
  EXPECT_FALSE(first->exchange->cancelled);
  first->exchange->End("", 7);  // the joiner still gets the result
  RunLoop();
  EXPECT_EQ(joiner->got, Got{"serial 7"});
  EXPECT_TRUE(first->got.empty());
  EXPECT_EQ(next->exchange->starts, 1);

  auto joiner_b = Probe(&info_);
  EXPECT_EQ(Ask(joiner_b), Admission::kJoined);
  EXPECT_STREQ(sessions_.Leave(next->seat), "receive");
  EXPECT_FALSE(next->exchange->cancelled);
  EXPECT_STREQ(sessions_.Leave(joiner_b->seat), "receive");
  EXPECT_TRUE(next->exchange->cancelled);  // no one waits: ended, the device free
  EXPECT_EQ(sessions_.DevicesInUse(), 0u);
  EXPECT_EQ(sessions_.Leave(joiner_b->seat), nullptr);  // gone already
}

TEST_F(Sessions, ACancelledSessionIsJoinedByNoOne) {
  asio::io_context other;
  auto first = Probe(&status_, 1, &other), joiner = Probe(&status_), late = Probe(&status_);
  Ask(first);
  Ask(joiner);
  sessions_.Leave(first->seat);
  sessions_.Leave(joiner->seat);  // from loop_: the cancel goes to `other`
  EXPECT_FALSE(first->exchange->cancelled);
  EXPECT_EQ(Ask(late), Admission::kWaiting);
  other.poll();
  EXPECT_TRUE(first->exchange->cancelled);
  RunLoop();
  EXPECT_EQ(late->exchange->starts, 1);
}

TEST_F(Sessions, AResultReachesEachProbeOnItsOwnLoop) {
  asio::io_context other;
  auto here = Probe(&status_), there = Probe(&status_, 1, &other);
  Ask(here);
  Ask(there);
  here->exchange->End("", 5);
  EXPECT_EQ(here->got, Got{"serial 5"});  // the exchange's own loop: at once
  EXPECT_TRUE(there->got.empty());
  other.poll();
  EXPECT_EQ(there->got, Got{"serial 5"});
  EXPECT_EQ(sessions_.Leave(there->seat), nullptr);
}

}  // namespace
}  // namespace pexu::exporter
