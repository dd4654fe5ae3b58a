// ActionShellCommand: carries out the lines of a running action script.
//
// The active action reads each line with GetCommand and ProcessBlockControl
// and calls Execute for the lines to carry out; a command that starts a
// thread leaves it in the thread slot, and CleanUp judges the thread's
// result once it has finished. Every command substitutes relevance in its
// argument text under the action's evaluation context, with the origin id
// set, and writes its client-log line: prefix, keyword, arguments and
// " (remedon <message id>)". True: go on; false: the action fails.
//
// Execute returns false without a log line for the keywords that have no
// executor on this platform (registry, "dos", "script" and the like). "run"
// and "wait" start the program's words directly (no shell), and their exit
// status is never looked at. The script is best held as a view (ConstData):
// the commands that read lines of their own ("createfile until") take them
// off its front, so a long script runs in linear time. Main thread only; the
// wait and download threads share the process-wide command state, read by
// the main thread after the thread has finished.
#pragma once

#include <cstdint>

#include "ActionShellParser.h"
#include "FileLocation.h"
#include "Stringy.h"
#include "URL.h"

// The action lock's client setting and its unlocked value.
extern const char* const cActionLockSettingName;
extern const char* const cActionLockUnlockedValue;

class ActionParameterTable;
class DownloadConfiguration;
class DownloadList;
class PortableThread;
class Site;

class ActionShellCommand : public ActionShellParser {
public:
  // Empties the module staging folder.
  ActionShellCommand(unsigned long actionId, unsigned long messageIndex, Site* site, unsigned long originId,
                     const DownloadConfiguration& configuration, ActionParameterTable& parameters,
                     DownloadList& downloads);
  // Empties the module staging folder again: an uncommitted module change is
  // dropped.
  ~ActionShellCommand() override;

  bool Execute(PortableThread*& thread, bool& linePending, unsigned long& autoRunSeconds, bool& useDelay,
               ConstData& text, unsigned short& lines);
  // The same over an owned script: copies the rest only when a command took
  // lines of its own.
  bool Execute(PortableThread*& thread, bool& linePending, unsigned long& autoRunSeconds, bool& useDelay,
               Stringy& text, unsigned short& lines);
  bool CleanUp();
  bool EvaluateCondition(const Stringy& condition) override;
  void SetAdviceIndex(unsigned long index) { m_messageIndex = index; }
  // Finds the action's site again by its URL: a command, a gather or the
  // custom-site settings may have removed it (then the site is null).
  void RefindSite();
  Stringy Echo() const;

  // Whether every line of the script is a command that may run while the
  // agent is action-locked.
  static bool ShellCommandsAllowedWhileLocked(const char* text, unsigned long length);
  // The client reset's hook: client and site settings lose their effective
  // dates, administrators and custom sites are removed.
  static void ResetSettingsEffectiveDates();

  void LogEcho(const char* prefix, const Stringy& args);
  void LogEchoSuccess(const Stringy& args);
  void LogEchoSuccess(const char* note, const Stringy& args);
  void LogEchoFailure(const char* note, const Stringy& args);
  void LogEchoSubstitutionFailure(const Stringy& args);
  void LogEchoPaused(const Stringy& args);
  void LogEchoNotPaused(const Stringy& args);

  const Stringy* m_notationFolderPath = nullptr;
  const Stringy* m_siteFolderPath = nullptr;

  // The wait result of the last "wait" (0: all well), for the clean-up.
  static int GetWaitResult();

private:
  // The evaluation context and origin id of one command, on every path.
  class Substitution {
  public:
    explicit Substitution(ActionShellCommand& command);
    ~Substitution();
    Substitution(const Substitution&) = delete;
    Substitution& operator=(const Substitution&) = delete;

  private:
    std::uint32_t m_saved;
  };

  // The settings store's root key of the commands' settings.
  static Stringy SettingsRoot();

  bool Substitute(const Stringy& in, Stringy& out);
  // Substitutes the argument text under the command's context; a failure is
  // logged and gives false.
  bool SubstituteArguments(Stringy& out);
  void LogLine(const char* prefix, const char* note, const Stringy& args);

  // Process commands.
  bool Win32Command();
  bool Win32CommandW(PortableThread** thread);
  bool Win32CommandWCleanup();
  bool RestartShutdown(unsigned long& autoRunSeconds, bool& useDelay, bool restart);
  bool RestartCommand(unsigned long& autoRunSeconds, bool& useDelay);
  bool ShutdownCommand(unsigned long& autoRunSeconds, bool& useDelay);

  // File commands.
  bool Delete();
  bool Copy();
  bool Move();
  bool CopyOrMove(bool move);
  bool AppendfileCommand();
  bool RemoveAppendfile();
  bool CreateFileCommand(ConstData& scriptText, unsigned short& lineCount);
  bool ExtractCommand();
  bool ArchiveNowCommand();
  // A file name in the site folder (the current folder without one).
  FileLocation SiteFile(const char* name) const;

  // Download commands.
  enum DownloadCommandType { cDownloadPlain = 0, cDownloadAsName = 1, cDownloadNowAsName = 2 };
  bool DownloadCommand(PortableThread** thread, DownloadCommandType type);
  bool PrefetchCommand();
  bool UtilityCommand();
  bool DownloadCommandCleanup();
  // The collected-ahead entry at the download ordinal is missing or was not
  // required by the pre-pass.
  bool NotMarkedForPrefetch(const Stringy& url);

  // Settings and action-lock commands.
  bool SettingCommand();
  bool SettingDeleteCommand();
  bool AdministratorAddCommand();
  bool AdministratorDeleteCommand();
  bool AdministratorCommand(bool add);
  bool AdministrativeRightsEnableCommand();
  bool AdministrativeRightsDisableCommand();
  bool DoAdministrativeRightsEnable(const Stringy& value);
  bool ActionLockUntilCommand();
  bool ActionLockIndefiniteCommand();
  bool ActionUnlockCommand();
  bool ActionLockCommand(CommandType type);

  // Site, module and content commands.
  bool SubscribeCommand();
  bool UnsubscribeCommand();
  bool CustomSiteAddCommand();
  bool CustomSiteDeleteCommand();
  bool CustomSiteCommand(bool add);
  bool ReEvaluateCommand();
  bool CustomScheduleCommand();
  bool SetSiteSchedule(int option);
  bool EnableGatherCommand();
  bool RelaySelectCommand();
  bool NotifyClientCommand();
  bool DeleteModuleCommand();
  bool AddModuleCommand();
  bool CommitModulesCommand();
  bool DeleteRemedonCommand();
  bool RestoreRemedonCommand();
  bool SetRemedonInTrash(bool inTrash);

  // Flow and action-state commands.
  bool ContinueIfCommand();
  bool PauseCommand(bool& linePending);
  bool ParameterCommand();
  bool ActionParameterObtainCommand();
  bool ActionRequiresLoginCommand();
  bool ActionRequiresRestartCommand();
  bool ActionMayRequireRestartCommand();

  ActionParameterTable& m_parameters;
  DownloadList& m_downloadList;
  unsigned long m_messageIndex;
  Site* m_site;
  URL m_siteUrl;
  bool m_hasSite = false;
  unsigned long m_originId;
  FileLocation m_appendFile;
  bool m_appendFileStarted = false;
};

// The thread body of "wait"; exposed for the clean-up's tests.
void RunCommandThread(void* unused);
