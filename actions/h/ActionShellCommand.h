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
// The commands of the file, download, settings/lock and site/module families
// are not carried out here yet: Execute returns false for them, as for the
// keywords without an executor, without a log line. "run" and "wait" start
// the program's words directly (no shell), and their exit status is never
// looked at. Main thread only; the wait thread shares the process-wide
// command state, read by the main thread after the thread has finished.
#pragma once

#include <cstdint>

#include "ActionShellParser.h"
#include "FileLocation.h"
#include "Stringy.h"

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
               Stringy& text, unsigned short& lines);
  bool CleanUp();
  bool EvaluateCondition(const Stringy& condition) override;
  void SetAdviceIndex(unsigned long index) { m_messageIndex = index; }
  Stringy Echo() const;

  // Whether every line of the script is a command that may run while the
  // agent is action-locked.
  static bool ShellCommandsAllowedWhileLocked(const char* text, unsigned long length);
  // The client reset's hook: no site or client setting command is carried out
  // yet, so there are no effective dates to reset.
  static void ResetSettingsEffectiveDates() {}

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
  unsigned long m_originId;
  FileLocation m_appendFile;
  bool m_appendFileStarted = false;
};

// The thread body of "wait"; exposed for the clean-up's tests.
void RunCommandThread(void* unused);
