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

/// Descriptors kept from clients for the exporter's own needs (listener,
/// log, config files, resolver) besides those of probes.
constexpr int kReservedDescriptors = 64;

/// The budget of client connections under a limit of `open_files`
/// descriptors: what is left after a reserve for `max_requests` probes and
/// kReservedDescriptors, the reserve never more than half the limit; at
/// least 1, and 0 (no budget) when the limit is unknown (0).
int ConnectionBudget(rlim_t open_files, int max_requests);

/// The limit of open files now; 0 when it cannot be read.
rlim_t OpenFileLimit();

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PROCESS_LIMITS_H_
