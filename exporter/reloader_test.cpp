// The reloader: a good load replaces the config, a bad or hung one leaves
// it, and a hung load neither holds the caller past the bound nor lands
// late.

#include "exporter/reloader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace pexu::exporter {
namespace {

// A load the test controls: it gives `next` (or fails with `error` when
// null), after `open` turns true.
class FakeLoad {
 public:
  ConfigSnapshot operator()(std::string* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
    ++loads_;
    if (!next_) *error = "line 1: modules: expected a mapping of modules";
    return next_;
  }
  void Set(ConfigSnapshot next, bool open = true) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = std::move(next);
    open_ = open;
    opened_.notify_all();
  }
  int loads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return loads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = true;
  int loads_ = 0;
  ConfigSnapshot next_;
};

ConfigSnapshot ConfigWithModule(const std::string& name) {
  auto config = std::make_shared<Config>();
  config->modules[name].plain = true;
  return config;
}

bool LastReloadSuccessful(ExporterMetrics& metrics) {
  return metrics.Text().find("pexu_exporter_config_last_reload_successful 1") != std::string::npos;
}

class Reloading : public testing::Test {
 protected:
  std::shared_ptr<FakeLoad> load_ = std::make_shared<FakeLoad>();
  ConfigHolder holder_{ConfigWithModule("first")};
  ExporterMetrics metrics_;
  Reloader reloader_{[load = load_](std::string* error) { return (*load)(error); }, holder_,
                     metrics_, std::chrono::milliseconds(200)};
};

TEST_F(Reloading, AGoodConfigReplacesTheOldOneAndABadOneLeavesIt) {
  std::string detail;
  load_->Set(ConfigWithModule("second"));
  EXPECT_TRUE(reloader_.Reload(&detail));
  EXPECT_EQ(holder_.Get()->modules.count("second"), 1u);
  EXPECT_TRUE(LastReloadSuccessful(metrics_));

  load_->Set(nullptr);
  EXPECT_FALSE(reloader_.Reload(&detail));
  EXPECT_EQ(detail, "line 1: modules: expected a mapping of modules");
  EXPECT_EQ(holder_.Get()->modules.count("second"), 1u);
  EXPECT_FALSE(LastReloadSuccessful(metrics_));
}

TEST_F(Reloading, AHungLoadIsAbandonedAtTheBoundAndItsLateResultDropped) {
  std::string detail;
  load_->Set(ConfigWithModule("late"), false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(reloader_.Reload(&detail));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(190));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(detail, "the config took longer than 200 ms to load; its load is abandoned");
  EXPECT_FALSE(LastReloadSuccessful(metrics_));
  // While it still hangs, another reload does not start a second load.
  EXPECT_FALSE(reloader_.Reload(&detail));
  EXPECT_EQ(detail, "an earlier load of the config still runs");
  // Once it ends, its result is not put in place; the next reload works.
  load_->Set(ConfigWithModule("late"), true);
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && load_->loads() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return load_->loads() == 1;
  }());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(holder_.Get()->modules.count("first"), 1u);
  load_->Set(ConfigWithModule("next"));
  EXPECT_TRUE(reloader_.Reload(&detail)) << detail;
  EXPECT_EQ(holder_.Get()->modules.count("next"), 1u);
}

}  // namespace
}  // namespace pexu::exporter
