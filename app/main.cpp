// pexu-remote: runs device commands on a PEXU unit over TCP port 2000.

#include <clocale>

#include <wx/app.h>
#include <wx/log.h>

#include "app/hide_key.h"
#include "app/my_app.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv) {
  // The locale makes non-ASCII command-line text round-trip.
  setlocale(LC_ALL, "");
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(wxLOG_Info);
  pexu::RememberProcessArguments(argc, argv);
  return wxEntry(argc, argv);
}
