// The login queue: a full queue refuses rather than fails a login,
// overlapping checks of the same credentials share one, clients take turns,
// and a client that fills the queue gives up room to another.

#include "exporter/server/login_checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace pexu::exporter {
namespace {

// A checker whose thread is held by a first check until Release().
class HeldChecker : public ::testing::Test {
 protected:
  void SetUp() override {
    std::promise<void> started;
    ASSERT_TRUE(checker_.Check("holder", "holder",
                               [this, &started] {
                                 started.set_value();
                                 held_.get_future().wait();
                                 return true;
                               },
                               loop_, [this](LoginVerdict) { ++answers_; }));
    started.get_future().wait();  // the queue is empty again
  }
  void Release() { held_.set_value(); }
  // Asks a check of `key` for `client` whose bcrypt says `result`; the
  // verdict it hears is kept in verdicts_[key].
  bool Ask(const std::string& key, std::atomic<int>* runs, bool result,
           const std::string& client = "192.0.2.1") {
    return checker_.Check(
        key, client,
        [this, key, runs, result] {
          ++*runs;
          std::lock_guard<std::mutex> lock(mutex_);
          order_.push_back(key);
          return result;
        },
        loop_, [this, key](LoginVerdict verdict) {
          ++answers_;
          verdicts_[key] = verdict;
        });
  }
  // Runs what the checks posted until `count` answers have come.
  void AwaitAnswers(int count) {
    while (answers_ < count) {
      loop_.restart();
      loop_.run_for(std::chrono::milliseconds(10));
    }
  }

  boost::asio::io_context loop_;
  std::promise<void> held_;
  LoginChecker checker_{3};
  int answers_ = 0;
  std::map<std::string, LoginVerdict> verdicts_;
  std::mutex mutex_;
  std::vector<std::string> order_;  // the keys in the order they were checked
};

TEST_F(HeldChecker, TheSameCredentialsShareOneCheck) {
  std::atomic<int> runs{0};
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(Ask("alice:right", &runs, true));
  Release();
  AwaitAnswers(21);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(verdicts_["alice:right"], LoginVerdict::kAllowed);
}

TEST_F(HeldChecker, AFullQueueRefusesNewCredentialsOnly) {
  std::atomic<int> runs{0};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Ask("user" + std::to_string(i), &runs, false));
  EXPECT_FALSE(Ask("user3", &runs, false));
  EXPECT_TRUE(Ask("user1", &runs, false));  // joins the one queued
  Release();
  AwaitAnswers(1 + 4);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(verdicts_["user1"], LoginVerdict::kRefused);
}

// A client that streams wrong logins: another's login is checked in its own
// turn, next after the one under way, not behind the stream.
TEST(LoginChecker, ClientsTakeTurns) {
  LoginChecker checker(64);
  boost::asio::io_context loop;
  std::promise<void> started, held;
  std::mutex mutex;
  std::vector<std::string> order;
  int answers = 0;
  auto ask = [&](const std::string& client, const std::string& key) {
    return checker.Check(
        key, client,
        [&, key] {
          if (key == "a0") {
            started.set_value();
            held.get_future().wait();
          }
          std::lock_guard<std::mutex> lock(mutex);
          order.push_back(key);
          return key == "b0" || key == "c0";
        },
        loop, [&](LoginVerdict) { ++answers; });
  };
  ASSERT_TRUE(ask("198.51.100.7", "a0"));
  started.get_future().wait();
  for (int i = 1; i < 40; ++i) ASSERT_TRUE(ask("198.51.100.7", "a" + std::to_string(i)));
  ASSERT_TRUE(ask("192.0.2.1", "b0"));
  ASSERT_TRUE(ask("2001:db8::/64", "c0"));
  held.set_value();
  while (answers < 42) {
    loop.restart();
    loop.run_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(order.size(), 42u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
            (std::vector<std::string>{"a0", "a1", "b0", "c0"}));
  EXPECT_EQ(order.back(), "a39");
}

// The queue full of one client's logins: another client's still gets in,
// in place of the first one's newest, which is told to come back later;
// the first client cannot take the room back.
TEST_F(HeldChecker, AFullQueueMakesRoomForAnotherClient) {
  std::atomic<int> runs{0};
  const std::string streamer = "198.51.100.7", other = "192.0.2.1";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Ask("wrong" + std::to_string(i), &runs, false, streamer));
  EXPECT_TRUE(Ask("right", &runs, true, other));
  EXPECT_FALSE(Ask("wrong3", &runs, false, streamer));
  EXPECT_FALSE(Ask("right2", &runs, true, other));  // it holds as many as the streamer now
  Release();
  AwaitAnswers(1 + 4);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(verdicts_["right"], LoginVerdict::kAllowed);
  EXPECT_EQ(verdicts_["wrong2"], LoginVerdict::kBusy);
  EXPECT_EQ(verdicts_["wrong0"], LoginVerdict::kRefused);
}

}  // namespace
}  // namespace pexu::exporter
