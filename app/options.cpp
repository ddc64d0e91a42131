#include "app/options.h"

#include <string>

#include "build_settings.h"
#include "device/output.h"
#include "device/protocol.h"
#include "device/text_bytes.h"
#include "link/device_key.h"

namespace pexu {
namespace {

// The command-line table, in the order of the usage text.
const wxCmdLineEntryDesc kOptionTable[] = {
    {wxCMD_LINE_SWITCH, "h", "help", "show this help message", wxCMD_LINE_VAL_NONE,
     wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_SWITCH, "p", "plain", "plain data transfer, do not crypt",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, "k", "key", "pass the crypt key of the remote PEXU",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, "a", "host", "pass hostname or IP address of the remote PEXU",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, "v", "verbose", "be verbose", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_PARAM, nullptr, nullptr, "command", wxCMD_LINE_VAL_STRING,
     wxCMD_LINE_PARAM_MULTIPLE},
    wxCMD_LINE_DESC_END,
};

// The usage text's head. Its command list names twelve of the fourteen
// commands in an order of its own, unlike the invalid-command text: both
// are kept exactly as they are.
const char kLogoFormat[] =
    "PEXU Remote Control\n"
    "Software Version %s, Interface Version %u\n"
    "valid commands are: get_version, get_info, get_config_sensor,\n"
    "                    get_config_channels, get_config_outputs,\n"
    "                    put_config_sensor, put_config_channels,\n"
    "                    put_config_outputs, get_status, start, stop,\n"
    "                    reset_counters";

// What the connection line shows of any key text that has the key form.
const char kMaskedKey[] = "****-****-****-****";

// The key text as UTF-8 bytes; a text that cannot be encoded is empty.
std::string KeyBytes(const wxString& key_text) {
  std::string utf8;
  StrictUtf8(key_text, &utf8);
  return utf8;
}

}  // namespace

const char* DefaultDeviceHost() { return kDefaultDeviceHost; }

wxString FormatLogo() {
  return wxString::Format(kLogoFormat, kSoftwareVersion, unsigned(kRequiredInterfaceVersion));
}

void SetUpCommandLine(wxCmdLineParser& parser) {
  parser.SetLogo(FormatLogo());
  parser.SetDesc(kOptionTable);
  parser.SetSwitchChars("-/");
  parser.EnableLongOptions(true);
}

RunOptions ReadRunOptions(const wxCmdLineParser& parser) {
  RunOptions options;
  options.address.Hostname(DefaultDeviceHost());
  options.verbose = parser.Found("v");
  options.encipher = !parser.Found("p");
  if (parser.Found("k", &options.key_text)) {
    const std::string bytes = KeyBytes(options.key_text);
    if (HasKeyForm(bytes))
      options.device_key = DeviceKeyFromText(bytes);
    else
      Print("invalid key format");
  } else {
    options.key_text = DefaultKeyText();
    options.device_key = DeviceKeyFromText(DefaultKeyText());
  }
  if (parser.Found("a", &options.host_text) && !options.host_text.empty()) {
    // A name that does not resolve must not leave the default device in
    // place: the run then fails to connect instead of reaching another unit.
    options.address_usable = options.address.Hostname(options.host_text);
  }
  return options;
}

wxString MaskKeyText(const wxString& key_text) {
  // Every valid key looks the same, whatever its characters and their bytes.
  if (HasKeyForm(KeyBytes(key_text))) return kMaskedKey;
  wxString masked;
  for (wxUniChar c : key_text) masked += (c == '-') ? wxUniChar('-') : wxUniChar('*');
  return masked;
}

void PrintConnectLine(const RunOptions& options) {
  if (!options.verbose) return;
  const wxString address =
      options.host_text.empty() ? wxString(DefaultDeviceHost()) : options.host_text;
  Print(wxString::Format("connect to PEXU: address %s, port %d, key %s\n", address,
                         int(kDevicePort), MaskKeyText(options.key_text)));
}

}  // namespace pexu
