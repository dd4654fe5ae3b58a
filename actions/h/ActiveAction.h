// ActiveAction: the one action that runs, given time once per pass.
//
// An action script (application/x-remedon-windows-shell) runs line by line
// through an ActionShellCommand, several lines per call until a line fails,
// waits, starts a thread or the script ends; an inline script
// (application/octet-stream, application/x-sh) is written to an executable
// file of its own and run as a child on a thread; any other body ends the
// action with result 226. The action keeps the state fields of its
// message's notation current: the start of the run at construction, the
// current line after each step, the end at destruction.
//
// While it exists the agent's working directory is the site folder; when
// that folder cannot be made current the action fails before its first
// line. The site is found again by its URL whenever it is needed, so a site
// removed while the action runs (by one of its commands, a gather or the
// custom-site settings) leaves the action running without a site. Main
// thread only; the inline script's thread only writes the wait status.
#pragma once

#include <cstdint>
#include <memory>

#include "ActionShellParser.h"
#include "Data.h"
#include "DownloadConfiguration.h"
#include "DownloadList.h"
#include "FileLocation.h"
#include "MIMEType.h"
#include "Stringy.h"
#include "URL.h"

class ActionParameterTable;
class ActionShellCommand;
class MessageLocation;
class PortableThread;
class Site;
class TimeInterval;

// A scoped change of the working directory. Failed() tells whether the
// change was refused (the directory then stays as it was).
class SetDirectory {
public:
  explicit SetDirectory(const char* path);
  ~SetDirectory();
  SetDirectory(const SetDirectory&) = delete;
  SetDirectory& operator=(const SetDirectory&) = delete;

  // Back to the saved directory, which is then forgotten.
  void Reset();
  bool Failed() const { return m_failed; }

private:
  char* m_saved = nullptr;
  bool m_failed = false;
};

class ActiveAction {
public:
  enum State : std::uint32_t { kThreadRunning = 0, kReady = 1, kEnded = 2, kEndedWithCode = 3 };

  // The running form; takes the parameter table (may be null).
  ActiveAction(unsigned long actionId, unsigned long messageIndex, ConstData body, MIMEType::Type bodyType, Site* site,
               unsigned long originId, ActionParameterTable* parameters, const DownloadConfiguration& configuration,
               ActionShellParser::CommandType restartType, bool useDelay, unsigned long autoRunSeconds,
               const DownloadList& downloads);
  // The ended form: records a result code at the first DoWork.
  ActiveAction(unsigned long actionId, unsigned long messageIndex, unsigned short line, unsigned char resultCode);
  ~ActiveAction();
  ActiveAction(const ActiveAction&) = delete;
  ActiveAction& operator=(const ActiveAction&) = delete;

  void DoWork(TimeInterval& budget);
  void AdjustActiveActionLine(unsigned short n);
  void UnixInlineScriptCommand(PortableThread** thread);
  static bool ExistsCurrentUser();
  // True when [first, end) holds the action's own message.
  bool RemoveAdviceIndices(unsigned long first, unsigned long end);
  unsigned long GetOriginRemedonId() const { return m_originId; }
  // The action's parameters, null when it has none.
  ActionParameterTable* Parameters() const { return m_parameters.get(); }
  // The site of the action message's advice-list entry, null without one.
  Site* GetDivadeVovo() const;
  // The site the action runs in, null when it has none or it was removed.
  Site* GetSite() const;

  bool Completed() const { return m_completed; }
  bool Failed() const { return m_failed; }
  ActionShellParser::CommandType RestartType() const { return m_restartType; }
  unsigned long AutoRunSeconds() const { return m_autoRunSeconds; }
  bool UseDelay() const { return m_useDelay; }
  unsigned long ActionId() const { return m_actionId; }
  unsigned long MessageIndex() const { return m_messageIndex; }
  const DownloadList& Downloads() const { return m_downloads; }
  unsigned short CurrentLine() const { return m_currentLine; }
  std::uint32_t GetState() const { return m_state; }

  // The wait status of the last inline script (0, -1 fork failed, or the
  // errno of a failed wait).
  static int ScriptWaitStatus();

private:
  // The action message's entry, null when the list has none at the index.
  MessageLocation* Location() const;
  void CopyLineToNotation();
  void StartRunInNotation(bool groupLeader);
  void StepScript();
  void Fail();

  URL m_siteUrl;
  bool m_hasSite = false;
  unsigned long m_originId = 0;
  Stringy m_scriptText;
  // What is left of the script: read from the front, m_scriptText unchanged,
  // so that no line copies the rest.
  ConstData m_scriptRest;
  bool m_completed = false;
  Stringy m_notationFolderPath;
  Stringy m_siteFolderPath;
  unsigned short m_currentLine = 0;
  unsigned short m_lineCount = 0;
  MIMEType::Type m_bodyType = MIMEType::cUnknown;
  PortableThread* m_thread = nullptr;
  bool m_linePending = false;
  std::uint32_t m_state = kReady;
  std::uint32_t m_resultCode = 0;
  std::unique_ptr<ActionShellCommand> m_command;
  unsigned long m_messageIndex;
  unsigned long m_actionId;
  std::unique_ptr<SetDirectory> m_directory;
  std::unique_ptr<ActionParameterTable> m_parameters;
  FileLocation m_scriptFile;
  DownloadConfiguration m_configuration;
  ActionShellParser::CommandType m_restartType = 0;
  unsigned long m_autoRunSeconds = 0;
  bool m_useDelay = false;
  bool m_failed = false;
  DownloadList m_downloads;
};
