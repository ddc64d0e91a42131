#ifndef PEXU_TESTS_EXPOSITION_H_
#define PEXU_TESTS_EXPOSITION_H_

// A strict reader of the Prometheus text exposition format, for tests and
// fuzz targets: every line must be a comment or a well-formed sample.

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pexu::test {

/// One sample line: the metric name, its labels (values unescaped) and value.
struct Sample {
  std::string name;
  std::vector<std::pair<std::string, std::string>> labels;
  double value = 0;

  /// "name{a=x,b=y}" with the labels in their order, or "name" alone.
  std::string Key() const {
    if (labels.empty()) return name;
    std::string key = name + "{";
    for (size_t i = 0; i < labels.size(); ++i)
      key += (i ? "," : "") + labels[i].first + "=" + labels[i].second;
    return key + "}";
  }
};

namespace exposition_detail {

inline bool IsNameChar(char c, bool first, bool colon) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':') ||
         (!first && c >= '0' && c <= '9');
}

// Reads a name at `at`; false when there is none.
inline bool ReadName(const std::string& line, size_t& at, bool colon, std::string* name) {
  const size_t start = at;
  while (at < line.size() && IsNameChar(line[at], at == start, colon)) ++at;
  *name = line.substr(start, at - start);
  return at > start;
}

// Reads a quoted label value with its escapes (\\, \", \n only).
inline bool ReadQuoted(const std::string& line, size_t& at, std::string* value) {
  if (at >= line.size() || line[at] != '"') return false;
  for (++at; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      ++at;
      return true;
    }
    if (c == '\\') {
      if (++at >= line.size()) return false;
      const char e = line[at];
      if (e == 'n')
        *value += '\n';
      else if (e == '\\' || e == '"')
        *value += e;
      else
        return false;
    } else {
      *value += c;
    }
  }
  return false;
}

inline bool ReadValue(const std::string& text, double* value) {
  if (text == "+Inf")
    *value = 1.0 / 0.0;
  else if (text == "-Inf")
    *value = -1.0 / 0.0;
  else if (text == "NaN" || text == "Nan")
    *value = 0.0 / 0.0;
  else {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return *end == '\0' && text.find_first_of("iInN") == std::string::npos;
  }
  return true;
}

inline bool ReadSample(const std::string& line, Sample* sample) {
  size_t at = 0;
  if (!ReadName(line, at, true, &sample->name)) return false;
  if (at < line.size() && line[at] == '{') {
    ++at;
    while (at < line.size() && line[at] != '}') {
      std::string name, value;
      if (!ReadName(line, at, false, &name) || at >= line.size() || line[at++] != '=' ||
          !ReadQuoted(line, at, &value))
        return false;
      sample->labels.emplace_back(name, value);
      if (at < line.size() && line[at] == ',') ++at;
    }
    if (at >= line.size()) return false;
    ++at;
  }
  if (at >= line.size() || line[at] != ' ') return false;
  return ReadValue(line.substr(at + 1), &sample->value);
}

}  // namespace exposition_detail

/// Reads every line of `text`; false with the first bad line in `error`.
inline bool ParseExposition(const std::string& text, std::vector<Sample>* samples,
                            std::string* error) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      *error = "no line end after the last line";
      return false;
    }
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) continue;
    Sample sample;
    if (!exposition_detail::ReadSample(line, &sample)) {
      *error = "bad line: " + line;
      return false;
    }
    samples->push_back(std::move(sample));
  }
  return true;
}

/// The samples by their Key(); a repeated key is reported by a value of
/// "repeated" in `repeated`.
inline std::map<std::string, double> SamplesByKey(const std::vector<Sample>& samples,
                                                  std::vector<std::string>* repeated = nullptr) {
  std::map<std::string, double> by_key;
  for (const Sample& sample : samples) {
    if (!by_key.emplace(sample.Key(), sample.value).second && repeated)
      repeated->push_back(sample.Key());
  }
  return by_key;
}

}  // namespace pexu::test

#endif  // PEXU_TESTS_EXPOSITION_H_
