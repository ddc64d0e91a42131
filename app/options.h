#ifndef PEXU_APP_OPTIONS_H_
#define PEXU_APP_OPTIONS_H_

#include <wx/cmdline.h>
#include <wx/socket.h>
#include <wx/string.h>

#include "link/xtea.h"

namespace pexu {

/// The device address used when no -a/--host is given (a build setting).
const char* DefaultDeviceHost();

/// The options of one run, read from the parsed command line.
struct RunOptions {
  bool verbose = false;
  bool encipher = true;         // false with -p/--plain
  wxString key_text;            // -k/--key, or the default key
  DeviceKey device_key;         // four zero words when the key text lacks the key form
  wxString host_text;           // -a/--host, empty when not given
  wxIPV4address address;        // the device's host; the port is set when connecting
  bool address_usable = true;   // false when the given host did not resolve
};

/// The usage text's head: program name, versions and the command words.
wxString FormatLogo();

/// Sets up the parser: logo, option table, switch characters, long options.
void SetUpCommandLine(wxCmdLineParser& parser);

/// Reads the parsed options; prints "invalid key format" for a bad key text.
RunOptions ReadRunOptions(const wxCmdLineParser& parser);

/// The key text as the connection line shows it: four groups of four "*"
/// for every text of the key form; otherwise every character but "-" as "*".
wxString MaskKeyText(const wxString& key_text);

/// In verbose mode prints the line that announces the connection.
void PrintConnectLine(const RunOptions& options);

}  // namespace pexu

#endif  // PEXU_APP_OPTIONS_H_
