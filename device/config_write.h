#ifndef PEXU_DEVICE_CONFIG_WRITE_H_
#define PEXU_DEVICE_CONFIG_WRITE_H_

#include <cstdint>

#include <wx/string.h>

#include "device/protocol.h"

namespace pexu {

/// Converts a number token as the C runtime's decimal conversion does:
/// optional leading white space, an optional sign, the leading digits;
/// no digits give 0, and values beyond 32 bits clamp to INT32_MIN/INT32_MAX.
int32_t ConvertArgument(const wxString& token);

/// Fills the request of a configuration write (code 20, 21 or 22) in
/// `buffer` from the text after its "=". The command field is left alone;
/// every other request byte is written, unused slots as zeros. On a bad
/// argument list appends the error line to `error` and returns false.
bool FillConfigWrite(CommandCode code, const wxString& argument_text,
                     MessageBuffer& buffer, wxString& error);

/// Fills the request of the configuration write named by a whole
/// command-line parameter ("put_config_...=" and its numbers); prints the
/// error line on standard output and returns false on a bad argument list.
bool PrepareConfigWrite(CommandCode code, const wxString& parameter,
                        MessageBuffer& buffer);

}  // namespace pexu

#endif  // PEXU_DEVICE_CONFIG_WRITE_H_
