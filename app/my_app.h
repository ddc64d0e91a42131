#ifndef PEXU_APP_MY_APP_H_
#define PEXU_APP_MY_APP_H_

#include <wx/app.h>
#include <wx/cmdline.h>

/// The console application: all of a run happens once the command line
/// has parsed; no event loop ever runs.
class MyApp : public wxAppConsole {
 public:
  bool OnInit() override;
  int OnRun() override;
  int OnExit() override;
  void OnInitCmdLine(wxCmdLineParser& parser) override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;
};

#endif  // PEXU_APP_MY_APP_H_
