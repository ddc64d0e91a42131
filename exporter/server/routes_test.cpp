// The time a probe gets from the scrape timeout header and the module.

#include "exporter/server/routes.h"

#include <gtest/gtest.h>

namespace pexu::exporter {
namespace {

TEST(Routes, ProbeTimeLimitFromHeaderAndModule) {
  using std::chrono::milliseconds;
  const struct {
    const char* header;  // null: absent
    long long module_ms;
    long long limit_ms;
  } cases[] = {
      {nullptr, 5000, 5000},  // no header: the module's
      {"10", 5000, 5000},     // the module's limit is the lower
      {"3", 5000, 2500},      // half a second left for the reply
      {"2.75", 5000, 2250},   // fractions of a second too
      {"0.55", 5000, 100},    // never below a tenth of a second
      {"0.2", 5000, 100},     // the same
      {"1", 300, 300},        // the module's, lower still
      {"0", 5000, 5000},      // not a timeout: the module's
      {"-3", 5000, 5000},     // the same for each of these
      {"abc", 5000, 5000},
      {"3s", 5000, 5000},
      {"", 5000, 5000},
      {"nan", 5000, 5000},
      {"inf", 5000, 5000},
      {"1e300", 5000, 5000},  // a limit beyond any module's
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProbeTimeLimit(c.header, milliseconds(c.module_ms)).count(), c.limit_ms)
        << (c.header ? c.header : "(absent)");
}

}  // namespace
}  // namespace pexu::exporter
