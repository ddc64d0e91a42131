/*
 * Raises the process's soft limit of open files to its hard limit, reads the current limit, and
 * turns that limit into a budget of client connections left after a reserve.
 */
#include "exporter/process_limits.h"

#include <climits>
#include <algorithm>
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
  // When the soft limit already equals the hard one, setrlimit is never called.
  if (raised.rlim_cur == now.rlim_cur) return true;
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    *error = "cannot raise the limit of open files from " + std::to_string(now.rlim_cur) + " to " +
             std::to_string(raised.rlim_cur) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

int ConnectionBudget(rlim_t open_files, int max_requests) {
  if (open_files == 0) return 0;
  const rlim_t reserve =
      std::min<rlim_t>(rlim_t(max_requests) + kReservedDescriptors, open_files / 2);
  // The cap keeps the conversion to int below from overflowing on a huge limit.
  const rlim_t budget = std::min<rlim_t>(open_files - reserve, rlim_t(INT_MAX));
  return std::max(int(budget), 1);
}

rlim_t OpenFileLimit() {
  rlimit now;
  return getrlimit(RLIMIT_NOFILE, &now) == 0 ? now.rlim_cur : 0;
}

}  // namespace pexu::exporter
