#ifndef PEXU_SIM_BACKGROUND_H_
#define PEXU_SIM_BACKGROUND_H_

// Starting pexu-sim from a script without a race: the program goes into
// the background and its first process returns only once every device
// listens; and the PID file that names the process that serves.

#include <sys/types.h>

#include <optional>
#include <string>

namespace pexu::sim {

/// Forks. In the new process (which leaves the caller's session) it returns
/// nothing and sets `*ready_fd`, to be handed to TellReady. In the first
/// process it waits for that word and returns its own exit status: 0 once
/// every device listens (the new process's PID printed on stdout), else the
/// new process's status, after its reason went to stderr.
std::optional<int> GoIntoBackground(int* ready_fd);

/// Lets go of the caller's standard input and output, and of its standard
/// error unless `keep_error` (a verbose simulator's log and counts go on
/// there), so that a caller that reads them to their end is not held up;
/// then tells the first process that every device listens.
void TellReady(int ready_fd, bool keep_error);

/// Writes `pid` and a line end to `path`; false with a reason.
bool WritePidFile(const std::string& path, pid_t pid, std::string* error);

/// Removes the PID file at `path` if it still names `pid`.
void RemovePidFile(const std::string& path, pid_t pid);

}  // namespace pexu::sim

#endif  // PEXU_SIM_BACKGROUND_H_
