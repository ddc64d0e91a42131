// The login queue: a full queue refuses rather than fails a login, and
// overlapping checks of the same credentials share one.

#include "exporter/server/login_checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace pexu::exporter {
namespace {

// A checker whose thread is held by a first check until Release().
class HeldChecker : public ::testing::Test {
 protected:
  void SetUp() override {
    std::promise<void> started;
    ASSERT_TRUE(checker_.Check("holder",
                               [this, &started] {
                                 started.set_value();
                                 held_.get_future().wait();
                                 return true;
                               },
                               loop_, [this](bool) { ++answers_; }));
    started.get_future().wait();  // the queue is empty again
  }
  void Release() { held_.set_value(); }
  bool Ask(const std::string& key, std::atomic<int>* runs, bool result) {
    return checker_.Check(key, [runs, result] { ++*runs; return result; }, loop_,
                          [this, result](bool allowed) {
                            ++answers_;
                            EXPECT_EQ(allowed, result);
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
};

TEST_F(HeldChecker, TheSameCredentialsShareOneCheck) {
  std::atomic<int> runs{0};
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(Ask("alice:right", &runs, true));
  Release();
  AwaitAnswers(21);
  EXPECT_EQ(runs, 1);
}

TEST_F(HeldChecker, AFullQueueRefusesNewCredentialsOnly) {
  std::atomic<int> runs{0};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Ask("user" + std::to_string(i), &runs, false));
  EXPECT_FALSE(Ask("user3", &runs, false));
  EXPECT_TRUE(Ask("user1", &runs, false));  // joins the one queued
  Release();
  AwaitAnswers(1 + 4);
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace pexu::exporter
