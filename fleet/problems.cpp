/*
 * Gathers an input file's faults as "FILE:LINE: PLACE: what" lines, masked for key forms, and
 * returns them sorted by line.
 */
#include "fleet/problems.h"

#include <algorithm>

#include "exporter/log/key_mask.h"

namespace pexu::fleet {

int Problems::LineOf(const YAML::Node& node) {
  // Mark lines count from 0 and are negative when unknown; both that case and an undefined node
  // give 0.
  return node.IsDefined() && node.Mark().line >= 0 ? node.Mark().line + 1 : 0;
}

void Problems::Add(const YAML::Node& node, const std::string& place, const std::string& what) {
  AddAtLine(LineOf(node), place, what);
}

void Problems::AddAtLine(int line, const std::string& place, const std::string& what) {
  std::string text = file_ + ":" + std::to_string(line) + ": ";
  if (!place.empty()) text += place + ": ";
  problems_.push_back({line, exporter::MaskKeyForms(text + what)});
}

std::vector<std::string> Problems::Lines() const {
  std::vector<Problem> sorted = problems_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  std::vector<std::string> lines;
  for (const Problem& problem : sorted) lines.push_back(problem.text);
  return lines;
}

}  // namespace pexu::fleet
