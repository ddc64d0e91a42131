#ifndef PEXU_FLEET_TEST_FOLDER_H_
#define PEXU_FLEET_TEST_FOLDER_H_

// A folder of a test's own, removed with what it holds when the test ends.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace pexu::fleet::test {

class TestFolder {
 public:
  TestFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pexu-fleet-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
    EXPECT_FALSE(path_.empty());
  }
  ~TestFolder() {
    if (DIR* dir = ::opendir(path_.c_str())) {
      while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.' || entry->d_name[1] > '.')
          ::unlink((path_ + "/" + entry->d_name).c_str());
      ::closedir(dir);
    }
    ::rmdir(path_.c_str());
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  /// Writes the file `name` with `text` and `mode`.
  void Write(const std::string& name, const std::string& text, mode_t mode = 0600) const {
    std::ofstream(*this / name) << text;
    EXPECT_EQ(::chmod((*this / name).c_str(), mode), 0);
  }

 private:
  std::string path_;
};

}  // namespace pexu::fleet::test

#endif  // PEXU_FLEET_TEST_FOLDER_H_
