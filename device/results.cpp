#include "device/results.h"

#include "device/output.h"

namespace pexu {
namespace {

// What the device's named result codes 1 to 4 mean, indexed by code - 1.
const char* const kFailureTexts[] = {
    "invalid command\n",
    "invalid parameter\n",
    "PEXU not stopped\n",
    "PEXU not in automatic mode\n",
};
constexpr size_t kNamedFailures = sizeof kFailureTexts / sizeof kFailureTexts[0];

}  // namespace

bool FormatCommandResult(const MessageBuffer& reply, bool verbose,
                         const wxString& parameter, wxString& out) {
  const ResultCode result = reply.Field(field::result::kResultCode);
  if (result == 0) {
    if (verbose) out += wxString::Format("command '%s' succeeded\n", parameter);
    return true;
  }
  out += "ERROR: command failed: ";
  if (result <= kNamedFailures)
    out += kFailureTexts[result - 1];
  else  // the run ends here, so this line is left without its line end
    out += wxString::Format("unknown error code %" wxLongLongFmtSpec "u",
                            static_cast<wxULongLong_t>(result));
  return false;
}

bool ReportCommandResult(const MessageBuffer& reply, bool verbose,
                         const wxString& parameter) {
  wxString text;
  const bool goes_on = FormatCommandResult(reply, verbose, parameter, text);
  Print(text);
  return goes_on;
}

}  // namespace pexu
