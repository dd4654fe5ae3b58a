// "run", "wait", "restart" and "shutdown".
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "ActionServices.h"
#include "ActionShellCommand.h"
#include "ChildProcess.h"
#include "ConsoleUser.h"
#include "DebugMessage.h"
#include "MilliSecondSleep.h"
#include "PortableThread.h"
#include "RelevanceSubstitution.h"

namespace {

// One set for the one action that runs at a time: written by the main thread
// before the wait thread starts, the result read after it has finished.
Stringy commandText;
Stringy consoleUser;
// 0 means no error, a positive value is the errno of a failed fork, and -1 to -5 are the cases
// WaitNote spells out. It is atomic because either thread may look at it while the other runs.
std::atomic<int> waitResult{0};

void LogExecFailure(int error) {
  Stringy line("exec failed (errno=");
  line += Stringy(error);
  line += ")";
  ActionServices::The().DebugLog(line.Text());
}

// An empty text stands for nobody at the console. The name is taken on the main thread before any
// wait thread starts, so that thread only reads it.
void TakeConsoleUser() {
  const char* user = GetLocalUserOnConsole();
  consoleUser = user ? user : "";
}

// Owns the argument array for one scope, so each early return and exception frees it. Copying is
// forbidden because two owners would free the same array twice.
class Argv {
public:
  explicit Argv(const char* line) : m_argv(RelevanceSubstitution::ConvertToArgv(line)) {}
  ~Argv() { RelevanceSubstitution::FreeArgv(m_argv); }
  Argv(const Argv&) = delete;
  Argv& operator=(const Argv&) = delete;
  char** Get() const { return m_argv; }

private:
  char** m_argv;
};

// The returned text may be the caller's buffer, which must outlive its use: 11 gives "fork failed
// (errno=11)" there, while the fixed notes leave it untouched.
const char* WaitNote(int result, char* buffer, std::size_t size) {
  switch (result) {
    case -1: return "error not 0 on thread entry";
    case -2: return "command empty";
    case -3: return "ConvertToArgv failed";
    case -4: return "fork failed for unknown reason";
    case -5: return "child exited with unexpected signal";
    default:
      std::snprintf(buffer, size, "fork failed (errno=%d)", result);
      return buffer;
  }
}

}  // namespace

int ActionShellCommand::GetWaitResult() { return waitResult.load(); }

// The "run" command: starts the program and returns without waiting for it. Success means that the
// child process was created, not that the program did its work.
bool ActionShellCommand::Win32Command() {
  waitResult = 0;
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  try {
    commandText = substituted;
    TakeConsoleUser();
    if (commandText.GetLength() == 0) return false;
    Argv argv(commandText.Text());
    if (!argv.Get()) {
      LogEchoFailure("ConvertToArgv failed", substituted);
      return false;
    }
    ChildEnvironment environment(consoleUser.Text());
    ChildStart child = StartChildProcess(argv.Get()[0], argv.Get(), environment, true);
    if (child.pid < 0) {
      char note[48];
      std::snprintf(note, sizeof note, "fork failed (errno=%d)", child.forkError);
      LogEchoFailure(note, substituted);
      return false;
    }
    if (child.execError) LogExecFailure(child.execError);
    LogEchoSuccess(substituted);
    return true;
  } catch (...) {
    LogEchoFailure("Process creation failed", m_arguments);
    return false;
  }
}

// The "wait" command: hands the program to a thread and returns it in *thread, which is null if it
// could not be created. The result is complete only when that thread has finished, and
// Win32CommandWCleanup is to be called after that. Until then the shared command text and user
// must stay unchanged.
bool ActionShellCommand::Win32CommandW(PortableThread** thread) {
  waitResult = 0;
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  commandText = substituted;
  TakeConsoleUser();
  PortableThread* started = PortableThread::CreatePortableThread(RunCommandThread, nullptr);
  *thread = started;
  if (!started) {
    LogEchoFailure("Thread creation failed", substituted);
    return false;
  }
  // The blank is part of the comparison, so "rpm -i x" matches and "rpmbuild x" does not.
  if (std::strncmp(substituted.Text(), "rpm ", 4) == 0 &&
      ActionServices::The().GetSettingValueBoolean("_KLDClient_ActionManager_RPMConflictExists", true)) {
    // The package database allows one user at a time: no other agent work
    // runs until this program has ended.
    LogEcho("Waiting for rpm completion.", m_arguments);
    while (!ActionServices::The().GetStopRequest() && !started->IsComplete()) ActionServices::The().Sleep(1000);
  }
  return true;
}

bool ActionShellCommand::Win32CommandWCleanup() {
  int result = waitResult.load();
  if (result == 0) {
    // The substituted text was local to Win32CommandW, so the log line takes it from the shared
    // copy.
    LogEchoSuccess(commandText);
    return true;
  }
  char buffer[48];
  LogEchoFailure(WaitNote(result, buffer, sizeof buffer), commandText);
  return false;
}

void RunCommandThread(void*) {
  try {
    if (waitResult.load() != 0) waitResult = -1;
    if (commandText.GetLength() == 0) {
      waitResult = -2;
      return;
    }
    Argv argv(commandText.Text());
    if (!argv.Get()) {
      waitResult = -3;
      return;
    }
    ChildEnvironment environment(consoleUser.Text());
    ChildStart child = StartChildProcess(argv.Get()[0], argv.Get(), environment, true);
    if (child.pid < 0) {
      // Keeps a fork failure different from 0 even when no errno came with it, since 0 would read
      // as success.
      waitResult = child.forkError > 0 ? child.forkError : -4;
      return;
    }
    if (child.execError) {
      LogExecFailure(child.execError);
      return;
    }
    for (;;) {
      // The exit status is not collected, so a program that ends with an error code still leaves
      // waitResult at 0.
      pid_t done = waitpid(child.pid, nullptr, 0);
      if (done == child.pid) return;
      // No such child is left to wait for, which counts as ended.
      if (done < 0 && errno == ECHILD) return;
      if (done < 0 && errno == EINTR) {
        // A signal only interrupted the wait, so it is taken up again after a short pause as long
        // as no error is recorded.
        MilliSecondSleep(100);
        if (waitResult.load() == 0) continue;
        return;
      }
      waitResult = -5;
      return;
    }
  } catch (...) {
    // The thread ends quietly; the clean-up reads what the result says.
  }
}

// Common to both commands, whose difference is not used here. It runs nothing itself: it saves the
// sites and gives the caller the delay.
bool ActionShellCommand::RestartShutdown(unsigned long& autoRunSeconds, bool& useDelay, bool) {
  ActionServices::The().SaveChangedSites();
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  useDelay = false;
  // The word parser wants writable text, so it works on a copy.
  Stringy copy(substituted);
  ArgParser words;
  if (const char* first = words.GetFirstArg(const_cast<char*>(copy.Text()), false)) {
    unsigned long seconds = std::strtoul(first, nullptr, 10);
    // "300" gives 300, larger numbers stop at 2147483647, and a word without digits gives 0.
    // Without any word autoRunSeconds keeps the caller's value and useDelay stays false.
    autoRunSeconds = seconds > 2147483647ul ? 2147483647ul : seconds;
    useDelay = true;
  }
  return true;
}

bool ActionShellCommand::RestartCommand(unsigned long& autoRunSeconds, bool& useDelay) {
  return RestartShutdown(autoRunSeconds, useDelay, true);
}

bool ActionShellCommand::ShutdownCommand(unsigned long& autoRunSeconds, bool& useDelay) {
  return RestartShutdown(autoRunSeconds, useDelay, false);
}
