/*
 * Tests the drift textfile and the atomic write. The first test compares DriftTextfile's output
 * for a plan-shaped variant of the sample run with an exact expected text. When promtool is
 * installed, it then has promtool check that text and the text of an empty run. The second test
 * writes into a temporary folder and checks the content, the file mode, and that no temporary file
 * remains after either success or failure.
 */
#include "fleet/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "fleet/test_folder.h"
#include "fleet/test_run.h"
#include "tests/promtool.h"

namespace pexu::fleet {
namespace {

// A plan's run: the sample's units, as a plan finds them.
RunResult PlanRun() {
  RunResult run = test::SampleRun();
  run.command = Command::kPlan;
  // Only unit 0 becomes kWouldChange, and unit 1 stays kUnchanged. So units 0 and 1 are checked
  // and units 2 and 3 are not, giving checked 1, 1, 0, 0 and drift 1, 0.
  run.units[0].outcome = Outcome::kWouldChange;
  // Each quote and the trailing backslash gain a backslash in the expected label, which is why the
  // literal below stacks up escapes.
  run.units[0].name = "unit \"one\"\\";  // escaped in a label
  // The failure text never reaches the textfile; unit 2 is unchecked because of its kFailed
  // outcome alone.
  run.units[2].failure = Failure{"connect", "connection refused"};
  return run;
}

TEST(FleetTextfile, DriftPerUnitAndWhenThePlanRan) {
  const std::string text = DriftTextfile(PlanRun());
  EXPECT_EQ(text,
            "# HELP pexu_fleet_unit_config_checked Whether the plan read the unit and compared "
            "its configuration with the desired one (1) or could not (0).\n"
            "# TYPE pexu_fleet_unit_config_checked gauge\n"
            "pexu_fleet_unit_config_checked{unit=\"unit \\\"one\\\"\\\\\",host=\"10.1.7.21\"} 1\n"
            "pexu_fleet_unit_config_checked{unit=\"unit-0002\",host=\"unit-0002.example\"} 1\n"
            "pexu_fleet_unit_config_checked{unit=\"unit-0003\",host=\"10.1.7.23\"} 0\n"
            "pexu_fleet_unit_config_checked{unit=\"unit-0004\",host=\"10.1.7.24\"} 0\n"
            "# HELP pexu_fleet_unit_config_drift Whether the unit's configuration differs from "
            "its desired one (1) or not (0), for the units the plan checked.\n"
            "# TYPE pexu_fleet_unit_config_drift gauge\n"
            "pexu_fleet_unit_config_drift{unit=\"unit \\\"one\\\"\\\\\",host=\"10.1.7.21\"} 1\n"
            "pexu_fleet_unit_config_drift{unit=\"unit-0002\",host=\"unit-0002.example\"} 0\n"
            "# HELP pexu_fleet_unit_config_changes Changes that would bring the unit to its "
            "desired configuration, for the units the plan checked.\n"
            "# TYPE pexu_fleet_unit_config_changes gauge\n"
            "pexu_fleet_unit_config_changes{unit=\"unit \\\"one\\\"\\\\\",host=\"10.1.7.21\"} 3\n"
            "pexu_fleet_unit_config_changes{unit=\"unit-0002\",host=\"unit-0002.example\"} 0\n"
            "# HELP pexu_fleet_plan_timestamp_seconds When the plan that wrote this file began, "
            "in seconds since the epoch.\n"
            "# TYPE pexu_fleet_plan_timestamp_seconds gauge\n"
            "pexu_fleet_plan_timestamp_seconds 1766024273.250\n"
            "# HELP pexu_fleet_plan_duration_seconds How long the plan took, in seconds.\n"
            "# TYPE pexu_fleet_plan_duration_seconds gauge\n"
            "pexu_fleet_plan_duration_seconds 1.500\n");
  // The skip comes after the exact comparison, so the comparison still runs when promtool is
  // missing.
  if (!pexu::test::HavePromtool()) GTEST_SKIP() << "promtool is not installed";
  EXPECT_EQ(pexu::test::PromtoolFindings(text), "");
  // A default run has no units, so the three per-unit families hold only their HELP and TYPE
  // lines; promtool must accept that too.
  RunResult empty;
  EXPECT_EQ(pexu::test::PromtoolFindings(DriftTextfile(empty)), "");
}

TEST(FleetTextfile, WrittenAtOnceAndReadableByTheCollector) {
  test::TestFolder folder;
  const std::string path = folder / "pexu_fleet.prom";
  // The old file is 0600, so the later 0644 check shows that the mode comes from the write and not
  // from the file it replaced.
  folder.Write("pexu_fleet.prom", "old\n", 0600);
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(path, "new\n", &error)) << error;
  EXPECT_EQ(pexu::test::FileText(path), "new\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Masking with 07777 keeps the permission and special bits and drops the file-type bits.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // Nothing else is left in the folder.
  ASSERT_TRUE(WriteFileAtomically(path, "newer\n", &error)) << error;
  EXPECT_EQ(pexu::test::FileText(path), "newer\n");
  // ls -A counts every entry except . and .., so a count of one means only pexu_fleet.prom remains
  // after two writes.
  EXPECT_EQ(std::system(("test $(ls -A '" + folder.path() + "' | wc -l) = 1").c_str()), 0);

  const std::string nowhere = folder / "missing/pexu_fleet.prom";
  // mkstemp cannot create a file in a folder that does not exist, so the reported reason is
  // ENOENT's text.
  EXPECT_FALSE(WriteFileAtomically(nowhere, "x\n", &error));
  EXPECT_EQ(error, "cannot write " + nowhere + ": No such file or directory");
  EXPECT_FALSE(WriteFileAtomically(folder.path(), "x\n", &error));  // a folder in its place
  // The temporary file is created and written here, then the rename over the directory fails with
  // EISDIR, which runs the unlink on the failure path.
  EXPECT_EQ(error, "cannot write " + folder.path() + ": Is a directory");
  // Neither failed write left a file behind in the folder.
  EXPECT_EQ(std::system(("test $(ls -A '" + folder.path() + "' | wc -l) = 1").c_str()), 0);
}

}  // namespace
}  // namespace pexu::fleet
