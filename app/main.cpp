// pexu-remote: runs device commands on a PEXU unit over TCP port 2000.

#include <cstring>
#include <vector>

#include <wx/app.h>
#include <wx/log.h>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

#include "app/hide_key.h"
#include "app/my_app.h"
#include "device/output.h"
#include "device/text_bytes.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace {

// The arguments as wide texts for the framework, whatever the locale says:
// decoded here, so that the framework never converts, drops or shifts one.
// On Windows they are the process's Unicode command line.
std::vector<wxString> WideArguments(int argc, char** argv) {
  std::vector<wxString> arguments;
  arguments.reserve(size_t(argc));  // wxString is copied, not moved, on growth
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; wide && i < count; ++i) arguments.push_back(wxString(wide[i]));
  if (wide) LocalFree(wide);
#else
  for (int i = 0; i < argc; ++i)
    pexu::AppendTextFromBytes(argv[i], strlen(argv[i]), arguments.emplace_back());
#endif
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor: a socket must never become standard
  // output, nor standard error.
  if (!pexu::OpenStandardDescriptors()) return 255;
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(wxLOG_Info);
  pexu::RememberProcessArguments(argc, argv);
  // Kept until exit, as the framework keeps pointers into them.
  static std::vector<wxString> arguments = WideArguments(argc, argv);
  static std::vector<wchar_t*> wide_argv;
  for (wxString& argument : arguments)
    wide_argv.push_back(const_cast<wchar_t*>(argument.wc_str()));
  wide_argv.push_back(nullptr);
  int wide_argc = int(arguments.size());
  return wxEntry(wide_argc, wide_argv.data());
}
