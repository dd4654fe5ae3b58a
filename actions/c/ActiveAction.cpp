/*
 * Runs one action in small steps: DoWork is called again and again and advances m_state until
 * m_completed is set. A shell body is read line by line by StepScript through m_command, while an
 * inline script is written to a file and run whole on a thread. Both kinds of waiting are polled,
 * so DoWork returns while a thread is busy. The line reached, the start and the end of the run are
 * written to the message's notation as they happen. The constructor makes the site folder the
 * working directory of the process and the destructor goes back.
 */
#include "ActiveAction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "ActionParameterTable.h"
#include "ActionPorts.h"
#include "ActionServices.h"
#include "ActionShellCommand.h"
#include "ActionStateBlock.h"
#include "AdviceList.h"
#include "ChildProcess.h"
#include "FileUtilities.h"
#include "KlondaContext.h"
#include "MessageLocation.h"
#include "MilliSecondSleep.h"
#include "NotationFile.h"
#include "OptionsManager.h"
#include "PortableThread.h"
#include "Site.h"
#include "StoragePath.h"

namespace {

// One value for the whole process, not one per action. It is 0 when a script starts and turns
// nonzero when starting or waiting for its process fails; the exit status of the script does not
// show in it.
std::atomic<int> waitStatus{0};

void Debug(const char* text) { ActionServices::The().DebugLog(text); }

// The thread of an inline script: runs the file and waits for it; its exit
// status is not looked at.
void RunScript(void* argument) {
  // The thread owns this copy of the path, so it stays valid even if the action abandons the
  // thread and is destroyed first.
  std::unique_ptr<std::string> path(static_cast<std::string*>(argument));
  // No exception may leave the thread's function, so everything that can throw sits inside this
  // block.
  try {
    char* argv[] = {&(*path)[0], nullptr};
    ChildEnvironment environment(nullptr);
    const ChildStart child = StartChildProcess(path->c_str(), argv, environment, false);
    if (child.pid < 0) {
      Debug("wait for script command failure: fork() returned -1.");
      waitStatus = -1;
      return;
    }
    if (child.execError) {
      // The helper has collected the ended child.
      Debug("wait for script command failure: execv() returned.");
      return;
    }
    while (waitpid(child.pid, nullptr, 0) < 0) {
      if (errno == EINTR) {
        // An interrupted wait is tried again after a pause, unless a nonzero status has been
        // stored meanwhile.
        if (waitStatus.load() != 0) return;
        MilliSecondSleep(100);
        continue;
      }
      // ECHILD means that the child was already collected elsewhere in the process, which counts
      // as a normal end.
      if (errno != ECHILD) waitStatus = errno;
      return;
    }
  } catch (...) {
  }
}

// CR LF and a lone CR become LF; returns the number of lines.
unsigned short NormaliseLineEnds(Stringy& text) {
  // Works by length and not by a terminating zero. "a\r\nb\rc" becomes "a\nb\nc" and counts 3
  // lines; a final line end counts as the start of one more line, so "a\n" gives 2.
  const std::uint32_t length = text.GetLength();
  std::string out;
  out.reserve(length);
  unsigned long breaks = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < length && text[i + 1] == '\n') ++i;
      out += '\n';
      ++breaks;
    } else {
      if (c == '\n') ++breaks;
      out += c;
    }
  }
  text = Stringy(ConstData(out.data(), out.size()));
  return static_cast<unsigned short>(breaks + 1);
}

}  // namespace

SetDirectory::SetDirectory(const char* path) {
  // Without a path the directory stays as it is, and this is not a failure.
  if (!path || !*path) return;
  // With a null buffer getcwd allocates the result itself, so m_saved belongs to this object and
  // is released with free.
  m_saved = getcwd(nullptr, 0);
  if (chdir(path) != 0) {
    m_failed = true;
    std::free(m_saved);
    m_saved = nullptr;
  }
}

SetDirectory::~SetDirectory() { Reset(); }

void SetDirectory::Reset() {
  // A null m_saved means there is nothing to undo, which makes a second Reset, or one after a
  // failed chdir, harmless.
  if (!m_saved) return;
  if (chdir(m_saved) != 0) Debug("SetDirectory: cannot return to the earlier directory");
  std::free(m_saved);
  m_saved = nullptr;
}

// Prepares a run but executes nothing. The action takes ownership of parameters, which may be
// null; a shell body then gets an empty table.
ActiveAction::ActiveAction(unsigned long actionId, unsigned long messageIndex, ConstData body,
                           MIMEType::Type bodyType, Site* site, unsigned long originId,
                           ActionParameterTable* parameters, const DownloadConfiguration& configuration,
                           ActionShellParser::CommandType restartType, bool useDelay, unsigned long autoRunSeconds,
                           const DownloadList& downloads)
    : m_originId(originId),
      m_bodyType(bodyType),
      m_messageIndex(messageIndex),
      m_actionId(actionId),
      m_parameters(parameters),
      m_configuration(configuration),
      m_restartType(restartType),
      m_autoRunSeconds(autoRunSeconds),
      m_useDelay(useDelay),
      m_downloads(downloads) {
  if (body.Length()) m_scriptText = Stringy(body);
  // m_scriptRest is a view into the buffer of m_scriptText, so it has to be set again whenever
  // that text is replaced.
  m_scriptRest = ConstData(m_scriptText.Text(), m_scriptText.GetLength());
  if (site) {
    // The URL is kept instead of the pointer because the site can be removed while the action
    // lives; GetSite looks it up again.
    m_siteUrl = site->GetURL();
    m_hasSite = true;
    m_siteFolderPath = site->GetFolder().FullPathName();
    m_notationFolderPath = site->GetNotationFolder().FullPathName();
  }
  m_directory = std::make_unique<SetDirectory>(m_siteFolderPath.Text());
  StartRunInNotation(false);
  if (m_directory->Failed()) {
    // Relative names of the script must not reach the agent's own
    // directory: the action fails before its first line.
    Stringy line("ActionLogMessage: (action ");
    line += Stringy(static_cast<unsigned long>(actionId));
    line += " ) cannot make the site folder the working directory";
    ActionServices::The().MakeLogEntry(site, line.Text());
    m_failed = true;
    m_state = kEnded;
  }
  if (m_bodyType == MIMEType::cApplicationXRemedonWindowsShell) {
    if (!m_parameters) m_parameters = std::make_unique<ActionParameterTable>();
    // The command receives the table itself, not its owner, so m_parameters must outlive
    // m_command. The two folder paths set below are pointers to members of this action as well.
    m_command = std::make_unique<ActionShellCommand>(actionId, messageIndex, site, originId, m_configuration,
                                                     *m_parameters, m_downloads);
    m_command->m_notationFolderPath = &m_notationFolderPath;
    m_command->m_siteFolderPath = &m_siteFolderPath;
  }
  OptionsManager::The().SetActiveActionId(static_cast<std::uint32_t>(actionId));
}

// Builds an action that has already ended with a result code. No script and no working directory
// are set up, and the first DoWork only reports it complete.
ActiveAction::ActiveAction(unsigned long actionId, unsigned long messageIndex, unsigned short line,
                           unsigned char resultCode)
    : m_currentLine(line),
      m_state(kEndedWithCode),
      m_resultCode(resultCode),
      m_messageIndex(messageIndex),
      m_actionId(actionId),
      m_failed(true) {
  const bool leader = AdviceList::Exists() && messageIndex < AdviceList::TheAdviceList().Count() &&
                      AdviceList::TheAdviceList().IsMultiActionGroupLeader(messageIndex);
  if (MessageLocation* location = Location()) {
    try {
      if (leader) {
        NotationReference notation(*location);
        // A group leader continues from the line in its notation instead of the one passed in. It
        // is read before StartRunInNotation changes the block.
        m_currentLine = ActionStateBlock(const_cast<std::uint8_t*>(notation->StateBlock())).CurrentLine();
      }
    } catch (...) {
    }
  }
  StartRunInNotation(leader);
  CopyLineToNotation();
  OptionsManager::The().SetActiveActionId(static_cast<std::uint32_t>(actionId));
}

// Closes the record of the run: the end line, the end time and the result code are stored here,
// unless the message leads a multiple action group, whose block is left untouched.
ActiveAction::~ActiveAction() {
  if (m_thread) m_thread->Abandon();
  m_thread = nullptr;
  // The command was built on the parameter table, so it goes first.
  m_command.reset();
  m_parameters.reset();
  const bool leader = AdviceList::Exists() && m_messageIndex < AdviceList::TheAdviceList().Count() &&
                      AdviceList::TheAdviceList().IsMultiActionGroupLeader(m_messageIndex);
  if (!leader) {
    try {
      if (MessageLocation* location = Location()) {
        NotationReference notation(*location);
        ActionStateBlock block(notation.Set().StateBlock());
        // The flag tells a recorded code from none. Without it the code is cleared, so that one
        // from an earlier run does not remain.
        if (m_state == kEndedWithCode) {
          block.SetFlags(block.Flags() | ActionStateBlock::kCodeRecorded);
          block.SetCode(static_cast<std::uint8_t>(m_resultCode));
        } else {
          block.SetFlags(block.Flags() & ~ActionStateBlock::kCodeRecorded);
          block.SetCode(0);
        }
        block.SetEndLine(block.CurrentLine());
        block.SetEndTime(ActionPorts::The().Now());
        block.SetDistribution(0);
      }
    } catch (...) {
    }
    try {
      // The path is filled only once an inline script has been prepared; other actions have no
      // file to remove.
      if (m_scriptFile.FullPathName()[0]) FileUtilities::ForceNonexistence(m_scriptFile);
    } catch (...) {
    }
  }
  // The working directory is restored last, after the script file is gone.
  m_directory.reset();
}

MessageLocation* ActiveAction::Location() const {
  if (!AdviceList::Exists()) return nullptr;
  AdviceList& list = AdviceList::TheAdviceList();
  // The index is checked against the current list because messages can be removed while the action
  // runs; a stale one gives null.
  return m_messageIndex < list.Count() ? &list.At(m_messageIndex) : nullptr;
}

Site* ActiveAction::GetDivadeVovo() const {
  MessageLocation* location = Location();
  return location ? location->GetSite() : nullptr;
}

Site* ActiveAction::GetSite() const { return m_hasSite ? Site::FindSite(m_siteUrl) : nullptr; }

void ActiveAction::StartRunInNotation(bool groupLeader) {
  try {
    MessageLocation* location = Location();
    if (!location) return;
    {
      NotationReference notation(*location);
      ActionStateBlock block(notation.Set().StateBlock());
      block.StartRun(ActionPorts::The().Now());
      // The highest 16-bit line number is stored as the end line of a leader, and the destructor
      // does not replace it.
      if (groupLeader) block.SetEndLine(0xFFFF);
    }
    // The message is marked failed when the run starts, not when something goes wrong. The flag is
    // tested first to avoid setting it twice.
    if (!(location->GetFlags() & messageflags::kFailed)) location->SetFailed(true);
  } catch (...) {
  }
}

void ActiveAction::CopyLineToNotation() {
  MessageLocation* location = Location();
  if (!location) return;
  NotationReference notation(*location);
  ActionStateBlock(notation.Set().StateBlock()).SetCurrentLine(m_currentLine);
}

void ActiveAction::AdjustActiveActionLine(unsigned short n) {
  // Block control and ordinary commands often take no extra lines, and then the notation need not
  // be written.
  if (n == 0) return;
  m_currentLine = static_cast<unsigned short>(m_currentLine + n);
  CopyLineToNotation();
}

bool ActiveAction::ExistsCurrentUser() { return GetLocalUserOnConsole() != nullptr; }

// Tells the action that messages first up to but not including end have left the list. With 2 and
// 5, index 1 stays, index 3 returns true because the action's own message is gone, and index 7
// becomes 4.
bool ActiveAction::RemoveAdviceIndices(unsigned long first, unsigned long end) {
  if (m_messageIndex < first) return false;
  if (m_messageIndex < end) return true;
  m_messageIndex -= end - first;
  // The command keeps its own copy of the index, which has to move along.
  if (m_command) m_command->SetAdviceIndex(m_messageIndex);
  return false;
}

int ActiveAction::ScriptWaitStatus() { return waitStatus.load(); }

void ActiveAction::Fail() {
  m_failed = true;
  m_completed = true;
  m_state = kEnded;
}

// Leaves *thread null when the file cannot be made or written, and DoWork then keeps its state.
void ActiveAction::UnixInlineScriptCommand(PortableThread** thread) {
  *thread = nullptr;
  TemporaryClientDataFileLocation(m_scriptFile, "kld");
  m_lineCount = NormaliseLineEnds(m_scriptText);
  // The normalised text has a new buffer, so the old view would dangle.
  m_scriptRest = ConstData(m_scriptText.Text(), m_scriptText.GetLength());
  // Made new, never through a name planted in the data folder.
  const int fd = open(m_scriptFile.FullPathName(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) {
    Debug("inline script: cannot create the script file");
    return;
  }
  const char* text = m_scriptText.Text();
  std::size_t left = m_scriptText.GetLength();
  bool written = true;
  while (left) {
    const ssize_t n = write(fd, text, left);
    // write may take only part of the text or be interrupted, so the loop goes on from where it
    // stopped. A result of 0 counts as failure, since it would otherwise loop for ever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    text += n;
    left -= static_cast<std::size_t>(n);
  }
  // The mode given to open is cut by the umask: with 0177 the file would get 0600 and could not be
  // executed.
  if (fchmod(fd, 0700) != 0) written = false;
  // The descriptor must be closed before the script starts, because Linux refuses to execute a
  // file that is open for writing. A late write error can also show up here.
  if (close(fd) != 0) written = false;
  if (!written) {
    Debug("inline script: cannot write the script file");
    return;
  }
  // Reset before the thread exists; done afterwards, it could wipe out a failure the thread has
  // already stored.
  waitStatus = 0;
  *thread = PortableThread::CreatePortableThread(RunScript, new std::string(m_scriptFile.FullPathName()));
}

void ActiveAction::DoWork(TimeInterval&) {
  switch (m_state) {
    case kEnded:
    case kEndedWithCode:
      m_completed = true;
      return;
    case kThreadRunning:
      if (!m_thread->IsComplete()) return;
      Debug("checkpoint 1");
      m_thread->Abandon();
      m_thread = nullptr;
      // The site may have been removed while the thread ran, so it is looked up again before
      // CleanUp.
      if (m_command) m_command->RefindSite();
      if (m_command && !m_command->CleanUp()) {
        m_state = kEnded;
        m_completed = true;
        return;
      }
      if (m_bodyType == MIMEType::cApplicationXRemedonWindowsShell) {
        // The rest of the script is still in m_scriptRest, and the next DoWork goes on from there.
        m_state = kReady;
        return;
      }
      m_currentLine = static_cast<unsigned short>(m_lineCount + 1);
      CopyLineToNotation();
      m_state = kEnded;
      m_completed = true;
      return;
    default:
      break;
  }
  if (m_bodyType == MIMEType::cApplicationOctetStream || m_bodyType == MIMEType::cApplicationXSh) {
    PortableThread* thread = nullptr;
    UnixInlineScriptCommand(&thread);
    if (!thread) return;
    m_thread = thread;
    m_currentLine = 1;
    CopyLineToNotation();
    m_state = kThreadRunning;
    return;
  }
  if (m_bodyType == MIMEType::cApplicationXRemedonWindowsShell) {
    StepScript();
    return;
  }
  // A body type that cannot be run ends with a code instead of an exception. The destructor stores
  // that code, and the next DoWork sets m_completed.
  m_state = kEndedWithCode;
  m_resultCode = 226;
  m_failed = true;
  if (MessageLocation* location = Location()) {
    if (!(location->GetFlags() & messageflags::kFailed)) location->SetFailed(true);
  }
}

// Executes lines until one needs a thread, must be tried again, fails or ends the script, or until
// a stop is requested. Its place is held in m_scriptRest and m_linePending, so a later call
// resumes there.
void ActiveAction::StepScript() {
  try {
    for (;;) {
      // Between passes a gather or the custom-site settings may have
      // removed the site, and a line may remove it too.
      m_command->RefindSite();
      if (m_scriptRest.Empty() && !m_linePending) {
        Debug("bumping active action line");
        // The end counts as one more line, so a finished script stands one past its last line.
        AdjustActiveActionLine(1);
        m_completed = true;
        m_state = kEnded;
        return;
      }
      if (!m_linePending) {
        Debug("bumping active action line");
        AdjustActiveActionLine(1);
        if (!m_command->GetCommand(m_scriptRest)) {
          // Arguments left behind by a refused line mean text that could not be read as a command.
          // Without them there is nothing to execute, and the next line is taken.
          if (m_command->GetArguments().GetLength()) return Fail();
          continue;
        }
      } else if (m_command->GetCommandType() == ActionShellParser::cNoCommand) {
        m_linePending = false;
        continue;
      }
      m_linePending = false;
      // "unsubscribe" may remove the site folder: the action stays in it
      // (the removed folder), so later relative names fail instead of
      // reaching another directory.
      unsigned short lines = 0;
      bool download = false;
      // True means that the line was dealt with as part of the block structure and Execute is
      // skipped. A download among such lines still raises the ordinal.
      if (m_command->ProcessBlockControl(m_scriptRest, lines, download)) {
        AdjustActiveActionLine(lines);
        if (download) ++m_command->m_downloadOrdinal;
      } else {
        PortableThread* thread = nullptr;
        const bool ok =
            m_command->Execute(thread, m_linePending, m_autoRunSeconds, m_useDelay, m_scriptRest, lines);
        // Lines the command took from m_scriptRest are counted before the result is tested, so a
        // failed action also records how far it had read.
        AdjustActiveActionLine(lines);
        if (!ok) return Fail();
        if (download) ++m_command->m_downloadOrdinal;
        const ActionShellParser::CommandType type = m_command->GetCommandType();
        // The last restart or shutdown executed wins over earlier ones and over the type given to
        // the constructor.
        if (type == ActionShellParser::cRestart || type == ActionShellParser::cShutdown) m_restartType = type;
        if (thread) {
          m_thread = thread;
          m_state = kThreadRunning;
          return;
        }
        // A pending line is executed again on the next call without being parsed or counted a
        // second time.
        if (m_linePending) return;
      }
      if (ActionServices::The().GetStopRequest()) return;
    }
  } catch (...) {
    Fail();
  }
}
