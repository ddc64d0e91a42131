#include "exporter/process_limits.h"

#include <cerrno>
#include <cstring>

namespace pexu::exporter {

rlimit RaisedOpenFileLimit(const rlimit& now) {
  rlimit raised = now;
  raised.rlim_cur = now.rlim_max;
  return raised;
}

bool RaiseOpenFileLimit(std::string* error) {
  rlimit now;
  if (getrlimit(RLIMIT_NOFILE, &now) != 0) {
    *error = std::string("cannot read the limit of open files: ") + std::strerror(errno);
    return false;
  }
  const rlimit raised = RaisedOpenFileLimit(now);
  if (raised.rlim_cur == now.rlim_cur) return true;
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    *error = "cannot raise the limit of open files from " + std::to_string(now.rlim_cur) + " to " +
             std::to_string(raised.rlim_cur) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace pexu::exporter
