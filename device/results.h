#ifndef PEXU_DEVICE_RESULTS_H_
#define PEXU_DEVICE_RESULTS_H_

#include <wx/string.h>

#include "device/protocol.h"

namespace pexu {

/// Appends what a result reply of a configuration write or control command
/// says: the refusal, or in verbose mode the success line naming the whole
/// command-line parameter. Returns whether the run goes on (result 0).
bool FormatCommandResult(const MessageBuffer& reply, bool verbose,
                         const wxString& parameter, wxString& out);

/// Prints the result on standard output; see FormatCommandResult.
bool ReportCommandResult(const MessageBuffer& reply, bool verbose,
                         const wxString& parameter);

}  // namespace pexu

#endif  // PEXU_DEVICE_RESULTS_H_
