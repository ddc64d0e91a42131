/*
 * Tests the PID file helpers. Writing replaces any earlier content, and a failed write names the
 * file and the system's reason. Removal happens only while the file still holds the given process
 * number.
 */
#include "sim/background.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "sim/test_client.h"

namespace pexu::sim {
namespace {

using test_client::Contents;
using test_client::TestFile;

TEST(PidFile, HoldsThePidAndALineEnd) {
  const std::string path = TestFile("pid");
  // A longer earlier content checks that the write truncates the file instead of overwriting only
  // its start.
  std::ofstream(path) << "an older, longer content\n";
  std::string error;
  ASSERT_TRUE(WritePidFile(path, 4321, &error)) << error;
  EXPECT_EQ(Contents(path), "4321\n");
  ::unlink(path.c_str());
}

TEST(PidFile, AFileThatCannotBeWrittenIsNamedInTheReason) {
  const std::string path = TestFile("missing-folder") + "/sim.pid";
  std::string error;
  EXPECT_FALSE(WritePidFile(path, 4321, &error));
  // The missing folder makes open fail with ENOENT, whose strerror text ends the reason.
  EXPECT_EQ(error, "cannot write the PID file " + path + ": No such file or directory");
}

TEST(PidFile, IsRemovedOnlyWhileItNamesTheProcess) {
  const struct {
    const char* contents;
    bool removed;
  } cases[] = {
      {"4321\n", true},
      {"1234\n", false},  // another process took it over
      {"", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.contents);
    const std::string path = TestFile("pid");
    std::ofstream(path) << test.contents;
    RemovePidFile(path, 4321);
    EXPECT_EQ(::access(path.c_str(), F_OK) != 0, test.removed);
    ::unlink(path.c_str());
  }
}

}  // namespace
}  // namespace pexu::sim
