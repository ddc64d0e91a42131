#include "app/my_app.h"

#include <cstring>

#include <wx/msgout.h>

#include "app/command_words.h"
#include "app/hide_key.h"
#include "app/options.h"
#include "device/output.h"
#include "link/command_loop.h"
#include "link/connection.h"
#include "link/key_exchange.h"

using namespace pexu;

namespace {

// Everything one run uses. It is made once and kept until the process
// ends: the connection is never closed before exit.
struct RunState {
  RunOptions options;
  CommandList commands;
  wxSocketClient* socket = nullptr;
  MessageBuffer buffer;
  LinkKey link_key;
};

// The command-line parser's messages and usage text reach standard error
// as their UTF-8 bytes, whatever the locale.
class StandardErrorOutput : public wxMessageOutput {
 public:
  void Output(const wxString& text) override { PrintError(text); }
};

// Runs the commands; true when every one of them completed.
bool Run(wxCmdLineParser& parser) {
  static RunState& run = *new RunState;
  run.options = ReadRunOptions(parser);
  HideProcessKey();  // the process list shows our arguments to every local user
  if (!BuildCommandList(parser, run.commands)) return false;
  PrintConnectLine(run.options);
  run.socket = ConnectDevice(run.options.address, run.options.address_usable,
                             run.options.verbose);
  if (!run.socket) return false;
  if (run.options.encipher &&
      !ExchangeLinkKey(*run.socket, run.buffer, run.options.device_key, run.link_key))
    return false;
  const LinkKey* link_key = run.options.encipher ? &run.link_key : nullptr;
  return RunCommandList(run.commands, run.options.verbose, *run.socket, link_key,
                        run.buffer);
}

}  // namespace

bool MyApp::OnInit() {
  delete wxMessageOutput::Set(new StandardErrorOutput);
  return wxAppConsoleBase::OnInit();
}

int MyApp::OnRun() { return 0; }

int MyApp::OnExit() { return 0; }

void MyApp::OnInitCmdLine(wxCmdLineParser& parser) { SetUpCommandLine(parser); }

bool MyApp::OnCmdLineParsed(wxCmdLineParser& parser) {
  const bool completed = Run(parser);
  // Output that did not reach standard output fails the run.
  if (OutputError() == 0) return completed;
  PrintError(wxString("pexu-remote: cannot write standard output: ") +
             std::strerror(OutputError()));
  return false;
}
