#ifndef PEXU_DEVICE_OUTPUT_H_
#define PEXU_DEVICE_OUTPUT_H_

// The program's one way to standard output. Texts are formatted by the
// framework; each call converts its text once to bytes and hands them to
// the descriptor in one write, so a line (or a whole report) is never torn
// between runs that share a pipe, and a text without a line end is out at
// once.

#include <wx/string.h>

namespace pexu {

/// Writes the text to standard output. False when it could not be written
/// whole; the run must then fail.
bool Print(const wxString& text);

/// The error number of the first write to standard output that failed, 0
/// while every write succeeded.
int OutputError();

/// Writes the text to standard error in one write, a line end added when it
/// has none: the sink of the command-line parser's messages.
void PrintError(const wxString& text);

}  // namespace pexu

#endif  // PEXU_DEVICE_OUTPUT_H_
