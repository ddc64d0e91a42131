#include "device/results.h"

#include "device/decimal.h"
#include "device/output.h"

namespace pexu {
namespace {

// What the device's named failures mean.
struct FailureText {
  ResultCode result;
  const char* text;
};

const FailureText kFailureTexts[] = {
    {kResultInvalidCommand, "invalid command\n"},
    {kResultInvalidParameter, "invalid parameter\n"},
    {kResultNotStopped, "PEXU not stopped\n"},
    {kResultNotInAutomaticMode, "PEXU not in automatic mode\n"},
};

// The text of a failure, compared in all 64 bits; the run ends right after
// an unnamed one, so its line is left without its line end.
wxString FailureTextOf(ResultCode result) {
  for (const FailureText& failure : kFailureTexts)
    if (failure.result == result) return failure.text;
  return "unknown error code " + Decimal(result);
}

}  // namespace

bool FormatCommandResult(const MessageBuffer& reply, bool verbose,
                         const wxString& parameter, wxString& out) {
  const ResultCode result = reply.Field(field::result::kResultCode);
  if (result == kResultOk) {
    if (verbose) out += wxString::Format("command '%s' succeeded\n", parameter);
    return true;
  }
  out += "ERROR: command failed: " + FailureTextOf(result);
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
