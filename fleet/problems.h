#ifndef PEXU_FLEET_PROBLEMS_H_
#define PEXU_FLEET_PROBLEMS_H_

// The faults of an input file, all of them, each as one line
// "FILE:LINE: PLACE: what is wrong", in the order of their lines. Whatever
// has the form of a key text is masked in them.

#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

namespace pexu::fleet {

class Problems {
 public:
  /// `file` names the input in every line.
  explicit Problems(std::string file) : file_(std::move(file)) {}

  /// A fault at `node` (its line), in the input's `place` ("units.u1.port").
  void Add(const YAML::Node& node, const std::string& place, const std::string& what);
  /// A fault at `line` (from 1; 0 when it has none).
  void AddAtLine(int line, const std::string& place, const std::string& what);

  bool empty() const { return problems_.empty(); }
  /// The lines, by line number (faults of one line in the order found).
  std::vector<std::string> Lines() const;

  /// The line of a node, from 1; 0 when it has none.
  static int LineOf(const YAML::Node& node);

 private:
  struct Problem {
    int line;
    std::string text;
  };
  std::string file_;
  std::vector<Problem> problems_;
};

}  // namespace pexu::fleet

#endif  // PEXU_FLEET_PROBLEMS_H_
