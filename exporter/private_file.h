#ifndef PEXU_EXPORTER_PRIVATE_FILE_H_
#define PEXU_EXPORTER_PRIVATE_FILE_H_

// Reading a file that only its owner and the exporter's administrator may
// change, checked on the very file that was opened.

#include <string>

namespace pexu::exporter {

/// Opens `path` once and checks the open file: a regular file, owned by
/// root or by this process' user, not writable by its group or others and,
/// when it `holds_secret`, not readable by others. On success `text` holds
/// the whole file; otherwise `error` holds one line naming the file as
/// `what` and its path, never its content.
bool ReadPrivateFile(const std::string& path, const std::string& what, bool holds_secret,
                     std::string* text, std::string* error);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_PRIVATE_FILE_H_
