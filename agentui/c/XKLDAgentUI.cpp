// XKLDAgentUI: reads one request on standard input, shows its dialog on the
// display and writes one answer line. A malformed request is answered
// before the display is touched.
#include <cstdio>

#include "ActionUIDialog.h"
#include "ProgressWindow.h"
#include "ReminderDialog.h"
#include "UIFrame.h"
#include "UIRequest.h"
#include "VersionBlock.h"

// The UI program carries its own names and the agent's version.
KLD_PROGRAM_VERSION_BLOCK("XKLDAgentUI", "6.0.29.06", "Endpoint management agent user interface");

int main(int argc, char** argv) {
  static UIRequest request;
  if (const char* error = ReadUIRequest(stdin, request)) ExitCleanup(-1, error);
  xlateEnable = request.m_xlate;
  gTitleString = request.m_title.c_str();
  switch (request.m_command) {
    case UICommand::Progress:
      return DoProgressMessage(request, argc, argv);
    case UICommand::ActionUI:
      return DoActionUIMessage(request, argc, argv);
    case UICommand::Remind:
      return DoRemindMessage(request, argc, argv);
  }
  return 0;
}
