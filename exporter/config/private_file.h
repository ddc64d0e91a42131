#ifndef PEXU_EXPORTER_CONFIG_PRIVATE_FILE_H_
#define PEXU_EXPORTER_CONFIG_PRIVATE_FILE_H_

// Reading a file that others must not change (the configuration) or read
// (a key): the file is opened once and its owner and mode are checked on
// the open descriptor, so that what is checked is what is read.

#include <sys/types.h>

#include <string>

namespace pexu::exporter {

/// Reads the whole file at `path` into `text`. Refused, with one line
/// naming `what` and the path (e.g. "key file /etc/x/device.key is
/// readable by others (mode 0644; chmod 0600 or 0640)"), when the file
/// cannot be opened or read, is owned by neither root nor the user this
/// process runs as, may be written by its group or by others, or lies in
/// or under a folder (any up to the root, as OpenSSH checks its keys'
/// folders) owned by neither or that its group or others may write and
/// that is not sticky; and, when `holds_secret`, when others may read it.
bool ReadPrivateFile(const std::string& path, const std::string& what, bool holds_secret,
                     std::string* text, std::string* error);

/// The same, also giving the file's mode, for a file whose need of secrecy
/// is known only from its text (see SecretModeFault).
bool ReadPrivateFile(const std::string& path, const std::string& what, bool holds_secret,
                     std::string* text, mode_t* mode, std::string* error);

/// The fault of a file that holds a secret and has `mode`: "" when others
/// may not read it.
std::string SecretModeFault(const std::string& path, const std::string& what, mode_t mode);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_CONFIG_PRIVATE_FILE_H_
