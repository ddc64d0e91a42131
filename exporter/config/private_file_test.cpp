// Reading private files: what each owner, mode and folder gives, and that
// a refusal says what is wrong with the file, never what it holds.

#include "exporter/config/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>

namespace pexu::exporter {
namespace {

// A folder of its own for each test, removed with its files.
class PrivateFiles : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pexu-private-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/device.key";
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }

  void Write(const std::string& text, mode_t mode) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    chmod(path_.c_str(), mode);
  }

  std::string folder_;
  std::string path_;
};

TEST_F(PrivateFiles, ModesOfSecretAndOtherFiles) {
  const struct {
    mode_t mode;
    bool secret_ok;
    bool other_ok;
    std::string fault;  // after "key file PATH"
  } cases[] = {
      {0600, true, true, ""},
      {0400, true, true, ""},
      {0640, true, true, ""},
      {0440, true, true, ""},
      {0644, false, true, " is readable by others (mode 0644; chmod 0600 or 0640)"},
      {0604, false, true, " is readable by others (mode 0604; chmod 0600 or 0640)"},
      {0660, false, false, " is writable by its group (mode 0660; chmod go-w)"},
      {0620, false, false, " is writable by its group (mode 0620; chmod go-w)"},
      {0602, false, false, " is writable by others (mode 0602; chmod go-w)"},
      {0666, false, false, " is writable by its group and by others (mode 0666; chmod go-w)"},
  };
  for (const auto& c : cases) {
    Write("abcd-EFGH-ijkl-MNOP\n", c.mode);
    for (const bool secret : {true, false}) {
      std::string text, error;
      const bool ok = ReadPrivateFile(path_, "key file", secret, &text, &error);
      EXPECT_EQ(ok, secret ? c.secret_ok : c.other_ok) << std::oct << c.mode << " " << secret;
      if (ok) {
        EXPECT_EQ(text, "abcd-EFGH-ijkl-MNOP\n");
      } else {
        EXPECT_EQ(error, "key file " + path_ + c.fault) << std::oct << c.mode;
        EXPECT_EQ(error.find("abcd"), std::string::npos);
      }
    }
  }
}

TEST_F(PrivateFiles, FoldersItsGroupOrOthersMayWriteAreRefusedUnlessSticky) {
  Write("text", 0600);
  const struct {
    mode_t mode;
    std::string fault;  // after "config file PATH lies in folder FOLDER"; "" when read
  } cases[] = {
      {0700, ""},
      {0755, ""},
      {0750, ""},
      {0775, ", which its group may write (mode 0775)"},
      {0730, ", which its group may write (mode 0730)"},
      {0757, ", which others may write (mode 0757)"},
      {0777, ", which its group and others may write (mode 0777)"},
      {01777, ""},
      {01770, ""},
  };
  for (const auto& c : cases) {
    chmod(folder_.c_str(), c.mode);
    std::string text, error;
    EXPECT_EQ(ReadPrivateFile(path_, "config file", false, &text, &error), c.fault.empty())
        << std::oct << c.mode << " " << error;
    if (!c.fault.empty()) {
      EXPECT_EQ(error, "config file " + path_ + " lies in folder " + folder_ + c.fault);
    }
  }
  chmod(folder_.c_str(), 0700);
}

// Every folder above the file's, up to the root, is checked as the file's
// own is: one that others could change could be given another content.
// The path may be relative, and the folders are those of the whole path.
TEST_F(PrivateFiles, EveryFolderAboveTheFileIsCheckedUpToTheRoot) {
  const std::string upper = folder_ + "/etc", lower = upper + "/pexu";
  const std::string file = lower + "/device.key";
  ASSERT_EQ(mkdir(upper.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(lower.c_str(), 0700), 0);
  std::ofstream(file) << "text";
  chmod(file.c_str(), 0600);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const struct {
    mode_t upper_mode, top_mode;  // of etc/, and of the test's own folder
    std::string fault;  // after "key file PATH"; "" when read
  } cases[] = {
      {0755, 0700, ""},
      {0775, 0700, " lies under folder " + upper + ", which its group may write (mode 0775)"},
      {0757, 0700, " lies under folder " + upper + ", which others may write (mode 0757)"},
      {01777, 0700, ""},
      {0755, 0770, " lies under folder " + folder_ + ", which its group may write (mode 0770)"},
      {0755, 01770, ""},
  };
  for (const auto& c : cases) {
    chmod(upper.c_str(), c.upper_mode);
    chmod(folder_.c_str(), c.top_mode);
    for (const bool relative : {false, true}) {
      ASSERT_EQ(chdir(relative ? upper.c_str() : cwd), 0);
      const std::string path = relative ? "pexu/device.key" : file;
      std::string text, error;
      const bool ok = ReadPrivateFile(path, "key file", true, &text, &error);
      EXPECT_EQ(ok, c.fault.empty()) << std::oct << c.upper_mode << " " << c.top_mode << " "
                                     << path << " " << error;
      if (!ok) {
        EXPECT_EQ(error, "key file " + path + c.fault) << path;
      }
    }
  }
  ASSERT_EQ(chdir(cwd), 0);
  chmod(folder_.c_str(), 0700);
  unlink(file.c_str());
  rmdir(lower.c_str());
  rmdir(upper.c_str());
}

// What lies at the path must be a regular file, taken at once: a FIFO
// would block the read for ever.
TEST_F(PrivateFiles, OnlyRegularFilesAreRead) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] {
    std::string text, error;
    const bool ok = ReadPrivateFile(path_, "config file", false, &text, &error);
    return ok ? std::string("read") : error;
  });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the read waits on a FIFO";
  EXPECT_EQ(read.get(), "config file " + path_ + " is not a regular file");
  std::string text, error;
  EXPECT_FALSE(ReadPrivateFile(folder_, "config file", false, &text, &error));
  EXPECT_EQ(error, "config file " + folder_ + " is not a regular file");
}

// A symlink from a safe folder to a file in a folder others may write: the
// folder of the file itself is the one that counts.
TEST_F(PrivateFiles, TheFolderOfTheFileASymlinkNamesIsChecked) {
  const std::string open_folder = folder_ + "/open";
  const std::string target = open_folder + "/real.key";
  ASSERT_EQ(mkdir(open_folder.c_str(), 0700), 0);
  std::ofstream(target) << "text";
  chmod(target.c_str(), 0600);
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  std::string text, error;
  EXPECT_TRUE(ReadPrivateFile(path_, "key file", true, &text, &error)) << error;
  chmod(open_folder.c_str(), 0777);
  EXPECT_FALSE(ReadPrivateFile(path_, "key file", true, &text, &error));
  EXPECT_EQ(error, "key file " + path_ + " lies in folder " + open_folder +
                       ", which its group and others may write (mode 0777)");
  unlink(target.c_str());
  rmdir(open_folder.c_str());
}

TEST_F(PrivateFiles, OwnerOfFileAndFolderMustBeRootOrThisUser) {
  Write("text", 0600);
  std::string text, error;
  EXPECT_TRUE(ReadPrivateFile(path_, "key file", true, &text, &error)) << error;
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(ReadPrivateFile(path_, "key file", true, &text, &error));
  EXPECT_EQ(error, "key file " + path_ +
                       " is owned by uid 65534, neither root nor uid 0 that "
                       "this runs as");
  // The folder's owner could put another file in its place.
  ASSERT_EQ(chown(path_.c_str(), 0, 0), 0);
  ASSERT_EQ(chown(folder_.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(ReadPrivateFile(path_, "key file", true, &text, &error));
  EXPECT_EQ(error, "key file " + path_ + " lies in folder " + folder_ +
                       ", owned by uid 65534, neither root nor uid 0 that this runs as");
  // So could the owner of a folder further up.
  const std::string lower = folder_ + "/pexu", file = lower + "/device.key";
  ASSERT_EQ(mkdir(lower.c_str(), 0700), 0);
  std::ofstream(file) << "text";
  chmod(file.c_str(), 0600);
  EXPECT_FALSE(ReadPrivateFile(file, "key file", true, &text, &error));
  EXPECT_EQ(error, "key file " + file + " lies under folder " + folder_ +
                       ", owned by uid 65534, neither root nor uid 0 that this runs as");
  unlink(file.c_str());
  rmdir(lower.c_str());
  ASSERT_EQ(chown(folder_.c_str(), 0, 0), 0);
}

TEST_F(PrivateFiles, MissingAndOversizedFiles) {
  std::string text, error;
  EXPECT_FALSE(ReadPrivateFile(path_, "key file", true, &text, &error));
  EXPECT_EQ(error, "cannot read key file " + path_ + ": No such file or directory");
  Write(std::string((1 << 20) + 1, 'x'), 0600);
  EXPECT_FALSE(ReadPrivateFile(path_, "key file", true, &text, &error));
  EXPECT_EQ(error, "key file " + path_ + " is larger than 1 MiB");
  Write(std::string(1 << 20, 'x'), 0600);
  EXPECT_TRUE(ReadPrivateFile(path_, "key file", true, &text, &error)) << error;
  EXPECT_EQ(text.size(), size_t(1) << 20);
}

}  // namespace
}  // namespace pexu::exporter
