#ifndef PEXU_TESTS_PROMTOOL_H_
#define PEXU_TESTS_PROMTOOL_H_

// Prometheus' own linter for tests: `promtool check metrics` on a text.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace pexu::test {

/// Whether promtool is installed (scripts/setup.sh installs it).
inline bool HavePromtool() { return std::system("command -v promtool >/dev/null 2>&1") == 0; }

/// What `promtool check metrics` says of the exposition `text`: "" when it
/// finds nothing.
inline std::string PromtoolFindings(const std::string& text) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pexu-metrics-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return "cannot make a temporary file";
  close(fd);
  std::ofstream(path, std::ios::binary) << text;
  std::string findings;
  FILE* lint = popen(("promtool check metrics < '" + path + "' 2>&1").c_str(), "r");
  char buffer[512];
  while (lint && std::fgets(buffer, sizeof buffer, lint)) findings += buffer;
  const int status = lint ? pclose(lint) : -1;
  std::remove(path.c_str());
  if (status != 0 && findings.empty()) findings = "promtool check metrics failed";
  return findings;
}

}  // namespace pexu::test

#endif  // PEXU_TESTS_PROMTOOL_H_
