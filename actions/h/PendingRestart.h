// PendingRestart: a restart or shutdown the agent is to carry out, and the
// pass step that carries it out.
//
// The commands are settings, read at each attempt and run through the
// shell. The command runs at the first pass after scheduling; when the
// computer is still up a minute later, the restart dialog is shown again
// (a console user is there and the request does not count down) or the
// command runs again. A clock set back counts as a minute gone. The
// command's status is not looked at: a failed one is simply tried again.
#pragma once

#include <cstdint>

#include "ActionShellParser.h"
#include "Instant.h"
#include "Stringy.h"

struct PendingRestart {
  bool pending = false;
  ActionShellParser::CommandType commandType = 0;
  std::uint32_t actionId = 0;
  bool useDelay = false;
  // When the command last ran; 0: not yet.
  Instant lastAttempt;
};

// What the pending-restart step needs from the agent; tests replace it.
class RestartPorts {
public:
  virtual ~RestartPorts() = default;
  // The local clock.
  virtual Instant Now();
  virtual bool ConsoleUserPresent();
  // The restart or shutdown command of the settings.
  virtual Stringy Command(ActionShellParser::CommandType commandType);
  // Restart and shutdown postponements are dropped and the list written.
  virtual void DropRestartPostponements();
  virtual void SaveChangedSites();
  virtual void DebugLog(const char* text);
  virtual void Run(const char* command);
};

enum class RestartStep {
  cNothingPending,
  // The request was cleared: show the restart dialog again.
  cAskAgain,
  cCommandRun,
  // The last attempt was less than a minute ago.
  cWaiting,
};

RestartStep HandlePendingRestart(PendingRestart& restart, RestartPorts& ports);
