// ActionShellParser: reads an action script from the front, one command line
// per call, and keeps what spans lines: the line number, the open if-blocks,
// the current command and its argument text, the highest minimum agent
// version of the commands read and the ordinal of the current download.
//
// It recognises commands by the 72-row keyword table (row order breaks ties
// between keywords that share a beginning) and resolves if / elseif / else /
// endif and the data bodies of "createfile until". It substitutes nothing and
// checks no arguments; only the conditions of "if" and "elseif" are evaluated,
// through EvaluateCondition, and only when their branch could run. Syntax
// errors are thrown as the ActionSyntaxError classes with the line number.
// Blocks left open at the end of a script are no error.
#pragma once

#include <cstdint>
#include <vector>

#include "ArgParser.h"
#include "Data.h"
#include "ExtensibleArray.h"
#include "Stringy.h"
#include "WinVersion.h"

class ActionShellParser {
public:
  typedef std::uint32_t CommandType;

  enum : CommandType {
    cNoCommand = 0,
    cDelete = 1, cCopy = 2, cMove = 3, cRegSet = 4, cRegDelete = 5, cRemedonDelete = 6,
    cEnableGathering = 7, cPauseWhile = 8, cRemedonClose = 9, cRemedonRestore = 10,
    cBrowseTo = 11, cDos = 12, cRun = 13, cWait = 14, cScript = 15, cOpen = 16,
    cDownload = 17, cAppendFile = 18, cUnsubscribe = 19, cModuleDelete = 20, cModuleAdd = 21,
    cModuleCommit = 22, cSiteForceEvaluation = 23, cSiteGatherPublisher = 24,
    cSiteGatherManual = 25, cSiteGatherDisable = 26, cSiteGatherSeconds = 27,
    cContinueIf = 28, cComment = 29, cSetClock = 30, cRestart = 31, cShutdown = 32,
    cActionLockIndefinite = 33, cActionUnlock = 34, cActionLockUntil = 35,
    cActionRequiresRestart = 36, cActionMayRequireRestart = 37, cActionRequiresLogin = 38,
    cActionParameterQuery = 39, cSetting = 40, cSettingDelete = 41, cAdministratorAdd = 42,
    cAdministratorDelete = 43, cAdministrativeRightsEnable = 44,
    cAdministrativeRightsDisable = 45, cRunDetached = 46, cWaitDetached = 47,
    cRelaySelect = 48, cArchiveNow = 49, cExtract = 50, cUtility = 51, cDownloadAs = 52,
    cDownloadNowAs = 53, cIf = 54, cElseif = 55, cElse = 56, cEndif = 57, cParameter = 58,
    cCreateFileUntil = 59, cPrefetch = 60, cCustomSiteSubscribe = 61,
    cCustomSiteUnsubscribe = 62, cRunHidden = 63, cWaitHidden = 64, cWow64Redirection = 65,
    cRegSet64 = 66, cRegDelete64 = 67, cScript64 = 68, cLaunchLowPriority = 69,
    cLaunchNormalPriority = 70, cNotifyClient = 71, cSubscribe = 72,
  };

  struct CommandRow {
    const char* keyword;
    CommandType type;
    std::uint8_t usable;
    std::uint8_t lockPermitted;
    WinVersion minimumVersion;
  };

  static constexpr unsigned NumCommands = 72;
  static const CommandRow commandTable[NumCommands];

  ActionShellParser() = default;
  virtual ~ActionShellParser() = default;
  ActionShellParser(const ActionShellParser&) = delete;
  ActionShellParser& operator=(const ActionShellParser&) = delete;

  // Takes the first command line off the front of text and makes it the
  // current command. False only when text is empty; UnknownCommand for a
  // line that begins with no keyword (the line is consumed).
  bool GetCommand(Stringy& text);
  bool GetCommand(ConstData& text);
  // The keyword of the first row of the current type, "unknown" without one.
  const char* GetCommandName() const;
  // Takes one raw line off the front of text (which must be backed by a
  // NUL-terminated buffer); false when text is empty.
  bool GetLine(ConstData& text, ConstData& line);
  // Decides what happens to the current command before it is executed: true
  // when it has been dealt with (block commands and every line of a branch
  // that does not run), false when the caller executes it. lines receives the
  // number of body lines a skipped "createfile until" consumed; isDownload
  // whether the line counts for the download ordinal.
  bool ProcessBlockControl(Stringy& text, unsigned short& lines, bool& isDownload);
  bool ProcessBlockControl(ConstData& text, unsigned short& lines, bool& isDownload);
  // Skips the body of the current "createfile until", adding its lines.
  void SkipCreateFile(Stringy& text, unsigned short& lines);
  void SkipCreateFile(ConstData& text, unsigned short& lines);

  // True for every condition here; the executor evaluates relevance.
  virtual bool EvaluateCondition(const Stringy& condition);

  // Command lines plus the body lines of "createfile until" (delimiter line
  // included); blank lines between commands are not counted.
  static unsigned long GetNumberOfActionLines(const Stringy& text);
  // One entry per command line, "keyword" or "keyword arguments", and after
  // a "createfile until" one entry per body line as written.
  static void BuildCommandLineList(const Stringy& text, std::vector<Stringy>& list);

  CommandType GetCommandType() const { return m_commandType; }
  const Stringy& GetArguments() const { return m_arguments; }
  const char* GetKeyword() const { return m_keyword; }
  unsigned short GetLineNumber() const { return m_lineNumber; }
  const WinVersion& GetMinimumVersion() const { return m_minimumVersion; }
  // The first table row of a type, or null.
  static const CommandRow* FindRow(CommandType type);
  // The first row (usable ones only when usableOnly) whose keyword begins
  // the text without regard to case, or null.
  static const CommandRow* MatchKeyword(const char* text, std::size_t length, bool usableOnly);

  unsigned long m_downloadOrdinal = 0;

protected:
  struct BlockState {
    std::uint8_t executing;
    std::uint8_t branchTaken;
    std::uint8_t elseSeen;
  };

  bool ParentRunning() const;
  void Push(bool executing, bool taken, bool elseSeen);
  BlockState Pop();
  // The body lines of the current "createfile until", each given to sink
  // when it is not null.
  void TakeCreateFileBody(ConstData& text, unsigned short& lines, std::vector<Stringy>* sink);

  unsigned short m_lineNumber = 0;
  ArgParser m_argParser;
  const char* m_keyword = nullptr;
  WinVersion m_minimumVersion;
  ExtensibleArray<BlockState, 8> m_blocks;
  CommandType m_commandType = cNoCommand;
  Stringy m_arguments;
};
