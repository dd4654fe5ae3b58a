/*
 * Carries out one command that the parser has split off, choosing the handler by m_commandType and
 * reporting success as a bool. GetCommand must therefore run before Execute, and the type must
 * still be the same when CleanUp is called. Conditions and arguments are substituted inside a
 * Substitution scope, which sets the evaluation context and origin id and puts both back
 * afterwards. Log lines are built from the command table and go out through ActionServices. The
 * module stage folder is emptied when a command object is made and again when it is destroyed.
 */
#include "ActionShellCommand.h"

#include <strings.h>

#include "ActionServices.h"
#include "ActionSyntaxError.h"
#include "FileUtilities.h"
#include "OriginRemedonID.h"
#include "RelevanceSubstitution.h"
#include "Site.h"
#include "StoragePath.h"

namespace {

// "Paused" is written once per pause.
bool pausedLogged = false;

// No failure of the deletion gets out of here. That matters because the destructor calls this, and
// an exception leaving a destructor ends the program.
void EmptyModuleStage() {
  try {
    FileUtilities::DeleteBelowDataDirectoryTree(StoragePath::GetModuleStageLocation());
  } catch (const UnsetStorageLocation&) {
    // A program without agent storage has no stage folder.
  } catch (...) {
    // Without storage, or with a stage folder that will not go, the action
    // still runs; the next executor tries again.
    ActionServices::The().DebugLog("module stage folder could not be emptied");
  }
}

}  // namespace

// The old origin id is saved before anything changes, and the new one is set last. If entering the
// context throws, the destructor does not run, but the global id has not been touched yet either.
ActionShellCommand::Substitution::Substitution(ActionShellCommand& command)
    : m_saved(OriginRemedonID::m_originRemedonID) {
  ActionServices::The().EnterEvaluationContext(command.m_site, command.m_messageIndex);
  OriginRemedonID::m_originRemedonID = static_cast<std::uint32_t>(command.m_originId);
}

// Undoes the constructor's steps in reverse order. Restoring the saved id, rather than clearing
// it, lets one substitution run inside another.
ActionShellCommand::Substitution::~Substitution() {
  OriginRemedonID::m_originRemedonID = m_saved;
  ActionServices::The().LeaveEvaluationContext();
}

ActionShellCommand::ActionShellCommand(unsigned long, unsigned long messageIndex, Site* site, unsigned long originId,
                                       const DownloadConfiguration&, ActionParameterTable& parameters,
                                       DownloadList& downloads)
    : m_parameters(parameters), m_downloadList(downloads), m_messageIndex(messageIndex), m_site(site),
      m_originId(originId) {
  // The URL is kept beside the pointer so that RefindSite can look the site up again later without
  // using the old pointer.
  if (site) {
    m_siteUrl = site->GetURL();
    m_hasSite = true;
  }
  EmptyModuleStage();
}

// A command built without a site stays without one; m_hasSite tells that case apart from a site
// with an empty URL.
void ActionShellCommand::RefindSite() { m_site = m_hasSite ? Site::FindSite(m_siteUrl) : nullptr; }

ActionShellCommand::~ActionShellCommand() { EmptyModuleStage(); }

bool ActionShellCommand::Substitute(const Stringy& in, Stringy& out) {
  return RelevanceSubstitution::SubstituteStrings(in.Text(), in.GetLength(), out);
}

// The inner block ends the Substitution scope before a failure is logged, so logging runs with the
// previous context and origin id. The failure line shows the arguments as they were before
// substitution.
bool ActionShellCommand::SubstituteArguments(Stringy& out) {
  bool substituted;
  {
    Substitution scope(*this);
    substituted = Substitute(m_arguments, out);
  }
  if (!substituted) LogEchoSubstitutionFailure(m_arguments);
  return substituted;
}

// A failed substitution throws with the line number instead of returning false, since false would
// quietly steer the block logic into another branch. After trimming, just the word "true" in any
// case counts: " True " holds, "1" does not.
bool ActionShellCommand::EvaluateCondition(const Stringy& condition) {
  Substitution scope(*this);
  Stringy out;
  if (!Substitute(condition, out)) throw SubstitutionError(m_lineNumber);
  out.StripLeadingAndTrailingWhite();
  return strcasecmp(out.Text(), "true") == 0;
}

// Lets the other overload work on a view of text's own buffer and rewrites text only if the view's
// start moved.
bool ActionShellCommand::Execute(PortableThread*& thread, bool& linePending, unsigned long& autoRunSeconds,
                                 bool& useDelay, Stringy& text, unsigned short& lines) {
  ConstData view(text.Text(), text.GetLength());
  const u8* start = view.m_start;
  bool result = Execute(thread, linePending, autoRunSeconds, useDelay, view, lines);
  if (view.m_start != start) {
    // The remainder is copied first, because view points into the buffer that the assignment
    // replaces.
    Stringy rest(view);
    text = rest;
  }
  return result;
}

// Only the create-file handler receives text and lines, so for other commands the text stays put
// and lines stays 0. The thread pointer goes to the download handlers and to the wait handler.
bool ActionShellCommand::Execute(PortableThread*& thread, bool& linePending, unsigned long& autoRunSeconds,
                                 bool& useDelay, ConstData& text, unsigned short& lines) {
  lines = 0;
  switch (m_commandType) {
    case cDelete:
      return Delete();
    case cCopy:
      return Copy();
    case cMove:
      return Move();
    case cAppendFile:
      return AppendfileCommand();
    case cCreateFileUntil:
      return CreateFileCommand(text, lines);
    case cExtract:
      return ExtractCommand();
    case cArchiveNow:
      return ArchiveNowCommand();
    case cDownload:
      return DownloadCommand(&thread, cDownloadPlain);
    case cDownloadAs:
      return DownloadCommand(&thread, cDownloadAsName);
    case cDownloadNowAs:
      return DownloadCommand(&thread, cDownloadNowAsName);
    case cPrefetch:
      return PrefetchCommand();
    case cUtility:
      return UtilityCommand();
    case cSetting:
      return SettingCommand();
    case cSettingDelete:
      return SettingDeleteCommand();
    case cAdministratorAdd:
      return AdministratorAddCommand();
    case cAdministratorDelete:
      return AdministratorDeleteCommand();
    case cAdministrativeRightsEnable:
      return AdministrativeRightsEnableCommand();
    case cAdministrativeRightsDisable:
      return AdministrativeRightsDisableCommand();
    case cActionLockUntil:
      return ActionLockUntilCommand();
    case cActionLockIndefinite:
      return ActionLockIndefiniteCommand();
    case cActionUnlock:
      return ActionUnlockCommand();
    case cSubscribe:
      return SubscribeCommand();
    case cUnsubscribe:
      return UnsubscribeCommand();
    case cCustomSiteSubscribe:
      return CustomSiteAddCommand();
    case cCustomSiteUnsubscribe:
      return CustomSiteDeleteCommand();
    case cSiteForceEvaluation:
      return ReEvaluateCommand();
    case cSiteGatherPublisher:
      return SetSiteSchedule(0);
    case cSiteGatherManual:
      return SetSiteSchedule(2);
    case cSiteGatherDisable:
      return SetSiteSchedule(3);
    case cSiteGatherSeconds:
      return CustomScheduleCommand();
    case cEnableGathering:
      return EnableGatherCommand();
    case cRelaySelect:
      return RelaySelectCommand();
    case cNotifyClient:
      return NotifyClientCommand();
    case cModuleDelete:
      return DeleteModuleCommand();
    case cModuleAdd:
      return AddModuleCommand();
    case cModuleCommit:
      return CommitModulesCommand();
    case cRemedonDelete:
      return DeleteRemedonCommand();
    case cRemedonRestore:
      return RestoreRemedonCommand();
    case cRun:
      return Win32Command();
    case cWait:
      return Win32CommandW(&thread);
    case cRestart:
      return RestartCommand(autoRunSeconds, useDelay);
    case cShutdown:
      return ShutdownCommand(autoRunSeconds, useDelay);
    case cComment:
      return true;
    case cContinueIf:
      return ContinueIfCommand();
    case cPauseWhile:
      return PauseCommand(linePending);
    case cParameter:
      return ParameterCommand();
    case cActionParameterQuery:
      return ActionParameterObtainCommand();
    case cActionRequiresLogin:
      return ActionRequiresLoginCommand();
    case cActionRequiresRestart:
      return ActionRequiresRestartCommand();
    case cActionMayRequireRestart:
      return ActionMayRequireRestartCommand();
    case cSetClock:
      return ActionServices::The().SyncToServerTime();
    // Types without a case fail. That includes if, elseif, else and endif, which
    // ProcessBlockControl must have dealt with before.
    default:
      return false;
  }
}

// The choice depends on m_commandType, so this has to come before the next GetCommand overwrites
// it. Types not named here have nothing to do and report success.
bool ActionShellCommand::CleanUp() {
  if (m_commandType == cWait) return Win32CommandWCleanup();
  if (m_commandType == cDownload || m_commandType == cDownloadNowAs) return DownloadCommandCleanup();
  return true;
}

// Uses the table's spelling of the keyword, not the one in the text: "DELETE a.txt" echoes as
// "delete a.txt". A type without a row gives an empty string.
Stringy ActionShellCommand::Echo() const {
  const CommandRow* row = FindRow(m_commandType);
  if (!row) return Stringy();
  Stringy echo(row->keyword);
  echo += ' ';
  echo += m_arguments;
  return echo;
}

// One line with an unknown or unpermitted keyword refuses the whole text, while empty or blank
// text is allowed. Keywords are matched with usableOnly false, so rows marked unusable are
// recognised too.
bool ActionShellCommand::ShellCommandsAllowedWhileLocked(const char* text, unsigned long length) {
  ConstData rest(text, length);
  for (;;) {
    while (!rest.Empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\n' || rest[0] == '\r'))
      rest = rest.From(1);
    if (rest.Empty()) return true;
    const CommandRow* row = MatchKeyword(rest.Chars(), rest.Length(), false);
    if (!row || !row->lockPermitted) return false;
    // A matched keyword is not blank, so end is at least 1 and the loop moves forward. The line
    // break left in front is eaten by the skip at the top.
    std::size_t end = 0;
    while (end < rest.Length() && rest[end] != '\r' && rest[end] != '\n') ++end;
    rest = rest.From(end);
  }
}

// For a delete with arguments "a.txt" and message id 12, a prefix of "Command failed" and a note
// of "busy" give "Command failed (busy) delete a.txt (remedon 12)". Nothing is logged for a type
// that has no table row.
void ActionShellCommand::LogLine(const char* prefix, const char* note, const Stringy& args) {
  const CommandRow* row = FindRow(m_commandType);
  if (!row) return;
  Stringy text(prefix);
  if (note && *note) {
    text += " (";
    text += note;
    text += ")";
  }
  // An empty prefix without a note would otherwise put a space before the keyword.
  if (text.GetLength() != 0) text += ' ';
  text += row->keyword;
  text += ' ';
  text += args;
  text += " (remedon ";
  text += Stringy(static_cast<unsigned long>(ActionServices::The().MessageIdAt(m_messageIndex)));
  text += ")";
  ActionServices::The().MakeLogEntry(m_site, text.Text());
}

// Leaves pausedLogged alone, unlike the success, failure and not-paused variants, so it does not
// cause a pause under way to be reported again.
void ActionShellCommand::LogEcho(const char* prefix, const Stringy& args) { LogLine(prefix, nullptr, args); }

void ActionShellCommand::LogEchoSuccess(const Stringy& args) {
  // Ends the current pause, so the next one is logged afresh.
  pausedLogged = false;
  LogLine("Command succeeded", nullptr, args);
}

void ActionShellCommand::LogEchoSuccess(const char* note, const Stringy& args) {
  pausedLogged = false;
  LogLine("Command succeeded", note, args);
}

void ActionShellCommand::LogEchoFailure(const char* note, const Stringy& args) {
  pausedLogged = false;
  LogLine("Command failed", note, args);
}

void ActionShellCommand::LogEchoSubstitutionFailure(const Stringy& args) {
  LogEchoFailure("Relevance substitution failed", args);
}

// A waiting command may come here many times; the flag lets just the first call through. The flag
// belongs to the file, not the object, so it also holds across command objects.
void ActionShellCommand::LogEchoPaused(const Stringy& args) {
  if (!pausedLogged) LogLine("Paused", nullptr, args);
  pausedLogged = true;
}

void ActionShellCommand::LogEchoNotPaused(const Stringy& args) {
  pausedLogged = false;
  LogLine("Not paused", nullptr, args);
}
