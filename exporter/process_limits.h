#ifndef PEXU_EXPORTER_PROCESS_LIMITS_H_
#define PEXU_EXPORTER_PROCESS_LIMITS_H_

// The process's own limits, set at start.

#include <sys/resource.h>

#include <string>

namespace pexu::exporter {

/// The limit of open files to set: the soft limit raised to the hard one,
/// as Go programs do at start (each probe and each HTTP connection holds a
/// descriptor, and a service manager's soft limit is often 1024).
rlimit RaisedOpenFileLimit(const rlimit& now);

/// Raises this process's soft limit of open files to its hard limit.
/// False with a one-line reason when it cannot (the old limit stays).
bool RaiseOpenFileLimit(std::string* error);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PROCESS_LIMITS_H_
