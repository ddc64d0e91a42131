// Reloads asked for over HTTP: every request answered, those that wait
// together served by one reload that starts after they came.

#include "exporter/server/reload_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace pexu::exporter {
namespace {

TEST(ReloadRunner, RequestsThatWaitTogetherShareTheNextReload) {
  std::promise<void> started, held;
  std::shared_future<void> hold = held.get_future().share();
  std::atomic<int> runs{0};
  ReloadRunner runner(
      [&](std::string*) {
        if (++runs == 1) {
          started.set_value();
          hold.wait();
        }
        return true;
      },
      100);
  boost::asio::io_context loop;
  int answers = 0;
  const auto count = [&](bool ok) {
    EXPECT_TRUE(ok);
    ++answers;
  };
  ASSERT_TRUE(runner.Request(loop, count));
  started.get_future().wait();
  // While the first runs, 100 more wait for the next; the 101st is refused.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(runner.Request(loop, count)) << i;
  EXPECT_FALSE(runner.Request(loop, count));
  held.set_value();
  while (answers < 101) {
    loop.restart();
    loop.run_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace pexu::exporter
