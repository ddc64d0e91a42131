#ifndef PEXU_TESTS_PROMTOOL_H_
#define PEXU_TESTS_PROMTOOL_H_

// Metrics texts checked for tests: `promtool check metrics`, Prometheus'
// own linter, and the exporter guide's and man page's lists of the families.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

/// The families an exposition declares, by their TYPE lines.
inline std::vector<std::string> FamilyNames(const std::string& text) {
  std::vector<std::string> names;
  const std::string type = "# TYPE ";
  for (size_t at = text.find(type); at != std::string::npos; at = text.find(type, at + 1)) {
    const size_t start = at + type.size();
    names.push_back(text.substr(start, text.find(' ', start) - start));
  }
  return names;
}

/// The whole text of a file, "" when it cannot be read.
inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The families of `text` that the exporter guide's tables (as `name`) or the
/// man page (as a bold name) leave out.
inline std::vector<std::string> UndocumentedFamilies(const std::string& text,
                                                     const std::string& source_dir) {
  const std::string guide = FileText(source_dir + "/docs/exporter.md");
  const std::string man = FileText(source_dir + "/man/pexu-exporter.1");
  std::vector<std::string> missing;
  for (const std::string& name : FamilyNames(text)) {
    if (guide.find("`" + name + "`") == std::string::npos) missing.push_back("docs/exporter.md: " + name);
    if (man.find(".B " + name + "\n") == std::string::npos &&
        man.find(".BI " + name + "{") == std::string::npos)
      missing.push_back("man: " + name);
  }
  return missing;
}

}  // namespace pexu::test

#endif  // PEXU_TESTS_PROMTOOL_H_
