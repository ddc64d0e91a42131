// The exporter's own metrics: every labelled counter there at zero from the
// start, counts landing on their series, and an exposition Prometheus' own
// linter finds nothing in.

#include "exporter/server/exporter_metrics.h"

#include <gtest/gtest.h>

#include "exporter/probe/probe_metrics.h"
#include "tests/exposition.h"
#include "tests/promtool.h"

namespace pexu::exporter {
namespace {

// Keys are the ones the tests look up, such as "name{label=value,...}". A parse failure fails the
// test with its message, but the function still returns.
std::map<std::string, double> Samples(const std::string& text) {
  std::vector<test::Sample> samples;
  std::string error;
  EXPECT_TRUE(test::ParseExposition(text, &samples, &error)) << error;
  return test::SamplesByKey(samples);
}

// Only the module names matter to DeclareModules, so each module is a default Module.
Config WithModules(std::initializer_list<const char*> names) {
  Config config;
  for (const char* name : names) config.modules[name] = Module{};
  return config;
}

// samples.at throws on a missing key, so an undeclared series fails the test instead of reading as
// zero. Each module should have success plus every step in kProbeSteps, a duration count and the
// three device-share families. Each listed status code should also have a series.
TEST(ExporterMetrics, EveryModuleOutcomeAndErrorStatusStartsAtZero) {
  ExporterMetrics metrics;
  metrics.DeclareModules(WithModules({"default", "lab"}));
  const auto samples = Samples(metrics.Text());
  for (const char* module : {"default", "lab"}) {
    const std::string prefix = std::string("pexu_exporter_probes_total{module=") + module;
    EXPECT_EQ(samples.at(prefix + ",outcome=success}"), 0) << module;
    for (const char* step : kProbeSteps)
      EXPECT_EQ(samples.at(prefix + ",outcome=" + step + "}"), 0) << module << " " << step;
    EXPECT_EQ(samples.at(std::string("pexu_exporter_probe_duration_seconds_count{module=") +
                         module + "}"),
              0);
    for (const char* family : {"pexu_exporter_probes_waited_total",
                               "pexu_exporter_probes_joined_total",
                               "pexu_exporter_device_wait_seconds_total"})
      EXPECT_EQ(samples.at(std::string(family) + "{module=" + module + "}"), 0) << family;
  }
  for (const char* code : {"400", "401", "403", "404", "405", "413", "431", "503"})
    EXPECT_EQ(samples.at(std::string("pexu_exporter_request_errors_total{code=") + code + "}"), 0);
}

// Traced counts: one probe failed at "receive" and two succeeded, giving success 2, receive 1,
// connect 0 and a duration count of 3. Only the failed probe sets a duration, so the sum is 0.5.
// Two calls waited and two joined, and the waits add to 1.25 + 0.5 + 0 = 1.75. The second
// DeclareModules call adds "new" at zero and leaves the counts of "default" in place.
TEST(ExporterMetrics, CountsLandOnTheirSeriesAndReloadsKeepThem) {
  ExporterMetrics metrics;
  metrics.DeclareModules(WithModules({"default"}));
  ProbeResult failed;
  failed.failed_step = "receive";
  failed.duration_seconds = 0.5;
  ProbeResult succeeded;
  succeeded.success = true;
  metrics.CountProbe("default", failed);
  metrics.CountProbe("default", succeeded);
  metrics.CountProbe("default", succeeded);
  metrics.CountRequestError(503);
  metrics.CountDeviceShare("default", true, false, 1.25);
  metrics.CountDeviceShare("default", true, true, 0.5);
  metrics.CountDeviceShare("default", false, true, 0);
  metrics.DeclareModules(WithModules({"default", "new"}));  // a reload
  const auto samples = Samples(metrics.Text());
  EXPECT_EQ(samples.at("pexu_exporter_probes_total{module=default,outcome=success}"), 2);
  EXPECT_EQ(samples.at("pexu_exporter_probes_total{module=default,outcome=receive}"), 1);
  EXPECT_EQ(samples.at("pexu_exporter_probes_total{module=default,outcome=connect}"), 0);
  EXPECT_EQ(samples.at("pexu_exporter_probes_total{module=new,outcome=success}"), 0);
  EXPECT_EQ(samples.at("pexu_exporter_probe_duration_seconds_count{module=default}"), 3);
  EXPECT_EQ(samples.at("pexu_exporter_probe_duration_seconds_sum{module=default}"), 0.5);
  EXPECT_EQ(samples.at("pexu_exporter_request_errors_total{code=503}"), 1);
  EXPECT_EQ(samples.at("pexu_exporter_request_errors_total{code=400}"), 0);
  EXPECT_EQ(samples.at("pexu_exporter_probes_waited_total{module=default}"), 2);
  EXPECT_EQ(samples.at("pexu_exporter_probes_joined_total{module=default}"), 2);
  EXPECT_EQ(samples.at("pexu_exporter_device_wait_seconds_total{module=default}"), 1.75);
  EXPECT_EQ(samples.at("pexu_exporter_probes_waited_total{module=new}"), 0);
}

// Adding or removing a metric family means changing 19 here and documenting the family under
// PEXU_SOURCE_DIR, or this test fails.
TEST(ExporterMetrics, GuideAndManPageListEveryFamily) {
  ExporterMetrics metrics;
  metrics.DeclareModules(WithModules({"default"}));
  const std::string text = metrics.Text();
  EXPECT_EQ(test::FamilyNames(text).size(), 19u);
  EXPECT_EQ(test::UndocumentedFamilies(text, PEXU_SOURCE_DIR), std::vector<std::string>{});
}

// An empty string means promtool reported nothing; without promtool the test is skipped, not
// passed.
TEST(ExporterMetrics, PrometheusLinterFindsNothing) {
  ExporterMetrics metrics;
  metrics.DeclareModules(WithModules({"default"}));
  if (!test::HavePromtool()) GTEST_SKIP() << "promtool is not installed";
  EXPECT_EQ(test::PromtoolFindings(metrics.Text()), "");
}

}  // namespace
}  // namespace pexu::exporter
