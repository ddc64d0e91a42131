// wx_idle: a console program on the framework that does nothing at all.
//
//   wx_idle [ignored...]
//
// The framework starts, the application object is made, the run returns at
// once, the framework ends; exit status 0, no output. Linked as pexu-remote
// is, it measures what any program built on the framework spends per
// process before it does any work of its own: the ceiling for the fleet
// rate of a client built on the framework, against the floor of
// reference_client.

#include <wx/app.h>

namespace {

// Skips the framework's command-line parsing: an idle program has no
// arguments to read, and an address given by xargs must not fail it.
class IdleApp : public wxAppConsole {
 public:
  bool OnInit() override { return true; }
  int OnRun() override { return 0; }
};

}  // namespace

wxIMPLEMENT_APP_CONSOLE(IdleApp);
