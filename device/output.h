#ifndef PEXU_DEVICE_OUTPUT_H_
#define PEXU_DEVICE_OUTPUT_H_

// The program's one way to standard output. Texts are formatted by the
// framework; each call converts its text once to bytes and hands them to the
// descriptor in one write, and a text without a line end is out at once. A
// pipe takes a write of up to PIPE_BUF bytes (4,096 on Linux) whole, so runs
// that share a pipe never interleave inside a line or a report: every line
// and report is far shorter, unless it repeats a longer text of the caller's
// (an unknown word, a write's parameter). A full non-blocking descriptor is
// waited for, and the rest of a write that it took only in part follows.
//
// Once a write has failed, the run must send nothing more to the device: a
// report that nobody saw must not be followed by commands.

#include <wx/string.h>

namespace pexu {

/// Writes the text to standard output. False when it could not be written
/// whole; the run must then fail.
bool Print(const wxString& text);

/// The error number of the first write to standard output that failed, 0
/// while every write succeeded.
int OutputError();

/// True once a write to standard output has failed: nothing more may go to
/// the device.
inline bool OutputFailed() { return OutputError() != 0; }

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that arrived
/// closed, so that no socket can take one of them; a standard output that
/// was closed counts as a failed write. Called before anything else opens a
/// descriptor. False when a closed one cannot be filled.
bool OpenStandardDescriptors();

/// Writes the text to standard error in one write, a line end added when it
/// has none: the sink of the command-line parser's messages.
void PrintError(const wxString& text);

}  // namespace pexu

#endif  // PEXU_DEVICE_OUTPUT_H_
