/*
 * Decides, each time it is called, whether a pending restart or shutdown waits, runs its command
 * or is handed back to ask the user again. HandlePendingRestart keeps its state in the
 * PendingRestart it is given and reaches the clock, the options and the shell only through
 * RestartPorts. A default Instant in lastAttempt means that nothing has been tried yet.
 */
#include "PendingRestart.h"

#include <cstdlib>
#include <string>

#include "ActionManager.h"
#include "ActionPorts.h"
#include "ActionServices.h"
#include "ActiveAction.h"
#include "OptionsManager.h"
#include "PostponeList.h"

Instant RestartPorts::Now() { return ActionPorts::The().Now(); }
bool RestartPorts::ConsoleUserPresent() { return ActiveAction::ExistsCurrentUser(); }

Stringy RestartPorts::Command(ActionShellParser::CommandType commandType) {
  return commandType == ActionShellParser::cShutdown ? OptionsManager::The().GetActionShutdownCommand()
                                                     : OptionsManager::The().GetActionRestartCommand();
}

void RestartPorts::DropRestartPostponements() {
  PostponeList& list = ActionManager::The().Postpone();
  list.DropRestartPostponements();
  list.WritePostponeList();
}

void RestartPorts::SaveChangedSites() { ActionServices::The().SaveChangedSites(); }
void RestartPorts::DebugLog(const char* text) { ActionServices::The().DebugLog(text); }

void RestartPorts::Run(const char* command) {
  // The status is not looked at: the next attempt comes a minute later.
  const int status = std::system(command);
  (void)status;
}

RestartStep HandlePendingRestart(PendingRestart& restart, RestartPorts& ports) {
  if (!restart.pending) return RestartStep::cNothingPending;
  const Instant now = ports.Now();
  const bool attempted = restart.lastAttempt != Instant();
  // An attempt at second 100 still waits at 160, since exactly 60 seconds is not more than 60, and
  // is due after that. A last attempt at or after now, as when the clock was set back, also counts
  // as due; otherwise the wait could last as long as the clock's jump.
  const bool minuteGone = restart.lastAttempt >= now || now - restart.lastAttempt > TimeInterval(60LL * 1000000);
  if (attempted && minuteGone && !restart.useDelay && ports.ConsoleUserPresent()) {
    restart.pending = false;
    return RestartStep::cAskAgain;
  }
  if (!attempted || minuteGone) {
    const Stringy command = ports.Command(restart.commandType);
    // Set before Run, which blocks until the command returns, so the minute counts from the start
    // of the attempt.
    restart.lastAttempt = now;
    ports.DropRestartPostponements();
    ports.SaveChangedSites();
    ports.DebugLog((std::string("Attempting shutdown/restart ") + command.Text()).c_str());
    ports.Run(command.Text());
    return RestartStep::cCommandRun;
  }
  return RestartStep::cWaiting;
}
