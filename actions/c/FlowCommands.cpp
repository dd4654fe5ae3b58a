// "continue if", "pause while", "parameter" and the action-state commands.
#include <strings.h>

#include "ActionParameterTable.h"
#include "ActionServices.h"
#include "ActionShellCommand.h"
#include "UnixPlatform.h"

namespace {

Stringy Stripped(const Stringy& text) {
  Stringy s(text);
  s.StripLeadingAndTrailingWhite();
  return s;
}

}  // namespace

// Blanks around the substituted text and letter case are ignored, and only the word true lets the
// script go on; empty text, 1 or yes all stop it.
bool ActionShellCommand::ContinueIfCommand() {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  if (strcasecmp(Stripped(substituted).Text(), "true") == 0) {
    LogEchoSuccess("evaluated true", m_arguments);
    return true;
  }
  // The line itself worked; the script stops because its condition is false.
  LogEchoSuccess("evaluated false", m_arguments);
  return false;
}

// linePending tells the caller whether to stay on this line: true keeps it waiting, false lets it
// move on. Any other answer returns false and leaves linePending untouched.
bool ActionShellCommand::PauseCommand(bool& linePending) {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  Stringy answer = Stripped(substituted);
  if (strcasecmp(answer.Text(), "true") == 0) {
    linePending = true;
    LogEchoPaused(substituted);
    return true;
  }
  if (strcasecmp(answer.Text(), "false") == 0) {
    linePending = false;
    LogEchoNotPaused(substituted);
    return true;
  }
  return false;
}

bool ActionShellCommand::ParameterCommand() {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  if (m_parameters.Add(ConstData(substituted.Text(), substituted.GetLength()), false)) {
    LogEchoSuccess(substituted);
    return true;
  }
  LogEchoFailure("parameter add failed", substituted);
  return false;
}

bool ActionShellCommand::ActionParameterObtainCommand() {
  LogEchoSuccess(m_arguments);
  return true;
}

bool ActionShellCommand::ActionRequiresLoginCommand() {
  LogEchoSuccess(m_arguments);
  return true;
}

// The message is marked before the platform flags are set, so if marking throws, no restart flag
// is set here. A name is optional: without one only the global flag is set.
bool ActionShellCommand::ActionRequiresRestartCommand() {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  Stringy copy(substituted);
  ArgParser words;
  const char* name = words.GetFirstArg(const_cast<char*>(copy.Text()), false);
  try {
    ActionServices::The().MarkWaitingForRestart(m_messageIndex);
  } catch (...) {
    LogEchoFailure("Error reading notation.", m_arguments);
    return false;
  }
  if (name && *name) UnixPlatform::SetRestartPending(ConstData(name));
  UnixPlatform::SetGlobalRestartPending();
  LogEchoSuccess(m_arguments);
  return true;
}

// Acts like the unconditional command only when some restart is already pending; otherwise it
// succeeds and changes no state.
bool ActionShellCommand::ActionMayRequireRestartCommand() {
  if (UnixPlatform::IsAnyRestartPending()) return ActionRequiresRestartCommand();
  LogEchoSuccess("No pending restart", m_arguments);
  return true;
}
