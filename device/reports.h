#ifndef PEXU_DEVICE_REPORTS_H_
#define PEXU_DEVICE_REPORTS_H_

#include <wx/string.h>

#include "device/protocol.h"

namespace pexu {

/// Appends the report of a query reply (codes 2 to 8) to `out`, verbose or
/// terse; `is_entry0` marks the implicit get_version that heads every run.
/// Returns whether the run goes on: false only for a wrong interface version.
bool FormatQueryReport(CommandCode code, const MessageBuffer& reply, bool verbose,
                       bool is_entry0, wxString& out);

/// Prints the report of a query reply on standard output; see FormatQueryReport.
bool PrintQueryReport(CommandCode code, const MessageBuffer& reply, bool verbose,
                      bool is_entry0);

}  // namespace pexu

#endif  // PEXU_DEVICE_REPORTS_H_
