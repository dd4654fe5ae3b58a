#include "ActionIO.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "AccessLock.h"
#include "ChildProcess.h"
#include "FileUtilitiesPL.h"
#include "OptionsManager.h"
#include "PortableThread.h"

extern char** environ;

namespace {

const char cProgramWord[] = "XKLDAgentUI";
// How long a child that could not start the program keeps its number before
// it ends, as the agent has always done (a seam shortens it).
std::atomic<long> failedChildSeconds{30};

// What a child that cannot start the program answers, before " (" errno
// ")\n".
const char cDupStdoutFailed[] = "Child dup stdout failed";
const char cDupStdinFailed[] = "Child dup stdin failed";
const char cExecReturned[] = "Child execle returned";

// The child's failure text: message, " (", errno, ")\n"; system calls only.
// Then every descriptor goes, the copies of both pipes included, so the
// agent meets the end of the answer and of its write at once, not when this
// child ends.
[[noreturn]] void ChildFails(int out, const char* message, long seconds) {
  int error = errno;
  char text[160];
  std::size_t n = 0;
  for (const char* p = message; *p && n < 120; ++p) text[n++] = *p;
  text[n++] = ' ';
  text[n++] = '(';
  char digits[12];
  std::size_t d = 0;
  unsigned value = error < 0 ? 0u : static_cast<unsigned>(error);
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && d < sizeof digits);
  while (d > 0) text[n++] = digits[--d];
  text[n++] = ')';
  text[n++] = '\n';
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = write(out, text + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  CloseFileDescriptors(0);
  timespec rest{seconds, 0};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
  _exit(255);
}

// Between fork and exec: system calls only.
[[noreturn]] void ChildSide(int in, int out, const char* program, char* const argv[], char* const envp[],
                            long failedSeconds) {
  // Above 2 first, so that moving one pipe end onto 0 or 1 cannot overwrite
  // the other.
  int highOut = fcntl(out, F_DUPFD_CLOEXEC, 3);
  if (highOut < 0) ChildFails(out, cDupStdoutFailed, failedSeconds);
  int highIn = fcntl(in, F_DUPFD_CLOEXEC, 3);
  if (highIn < 0) ChildFails(highOut, cDupStdinFailed, failedSeconds);
  if (dup2(highIn, 0) < 0) ChildFails(highOut, cDupStdinFailed, failedSeconds);
  if (dup2(highOut, 1) < 0) ChildFails(highOut, cDupStdoutFailed, failedSeconds);
  CloseFileDescriptors(3);
  ResetSignalsInChild();
  execve(program, argv, envp);
  ChildFails(1, cExecReturned, failedSeconds);
}

bool CloseEnd(int& fd) {
  int rc = close(fd);
  fd = -1;
  // Linux has released the descriptor even when close was interrupted.
  return rc == 0 || errno == EINTR;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// One lock for every exchange's reference count, never destroyed: an
// exchange thread may still release at process exit.
AccessLock& ReferenceLock() {
  static AccessLock* lock = new AccessLock;
  return *lock;
}

}  // namespace

ActionIO::ActionIO(const char* user) : m_user(user ? user : "") {}

ActionIO::~ActionIO() {
  int pidfd = m_child.exchange(-1);
  if (pidfd >= 0) close(pidfd);
}

std::vector<std::string> ActionIO::LocaleEntries(bool localeGiven, const char* locale, char* const* environment) {
  std::vector<std::string> entries;
  if (localeGiven) {
    entries.push_back(std::string("LANG=") + (locale ? locale : ""));
    return entries;
  }
  for (char* const* e = environment; e && *e; ++e) {
    if (std::strncmp(*e, "LANG", 4) == 0 || std::strncmp(*e, "LC_", 3) == 0) entries.emplace_back(*e);
  }
  return entries;
}

bool ActionIO::IsChildFailure(const char* answer) {
  for (const char* message : {cDupStdoutFailed, cDupStdinFailed, cExecReturned}) {
    const std::size_t n = std::strlen(message);
    if (std::strncmp(answer, message, n) != 0 || std::strncmp(answer + n, " (", 2) != 0) continue;
    const char* p = answer + n + 2;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p > digits && std::strcmp(p, ")\n") == 0) return true;
  }
  return false;
}

void ActionIO::AskQuestion(const Stringy& request) {
  OptionsManager& options = OptionsManager::The();
  m_localeGiven = options.GetActionLocale(m_locale);
  m_program = options.GetActionUIProgram().Text();
  m_environment = LocaleEntries(m_localeGiven, m_locale.Text(), environ);
  m_environment.push_back(std::string("DISPLAY=") + options.GetActionUIDisplay().Text());
  m_request = request;
  Attach();
  m_thread = PortableThread::CreatePortableThread(&ActionIO::ExchangeThread, this);
  if (!m_thread) {
    Finish(cThreadFailed);
    Release();
  }
}

void ActionIO::AppendAnswer(const char* text, unsigned long n) {
  while (n > 0 && m_answerLength < cAnswerSize - 1) {
    m_answer[m_answerLength++] = *text++;
    --n;
  }
  m_answer[m_answerLength] = '\0';
}

void ActionIO::KillChild() {
  if (!m_thread) return;
  m_killRequested.store(true);
  SignalChild();
  m_thread->Abandon();
  m_thread = nullptr;
}

void ActionIO::KeepChild(pid_t pid, int pidfd) {
  m_childPid.store(pid);
  if (pidfd >= 0) m_child.store(pidfd);
  if (m_killRequested.load()) SignalChild();
}

void ActionIO::SignalChild() {
  // Whichever side comes second finds the pidfd gone.
  int pidfd = m_child.exchange(-1);
  if (pidfd >= 0) {
    // ESRCH once the child has been reaped: nothing is signalled then.
    syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0u);
    close(pidfd);
  }
  m_childPid.store(0);
}

void ActionIO::SetFailedChildSeconds(long seconds) { failedChildSeconds.store(seconds); }

void ActionIO::Attach() {
  AccessLocker hold(ReferenceLock());
  ++m_references;
}

void ActionIO::Release() {
  bool last;
  {
    AccessLocker hold(ReferenceLock());
    last = --m_references == 0;
  }
  if (last) delete this;
}

void ActionIO::Settle(std::uint32_t status) {
  std::lock_guard<std::mutex> hold(m_stateLock);
  m_settled = true;
  m_status = status;
  m_finished.store(true, std::memory_order_release);
}

void ActionIO::Finish(std::uint32_t status, int errorNumber) {
  std::lock_guard<std::mutex> hold(m_stateLock);
  if (m_settled) return;
  m_status = status;
  m_errorNumber = static_cast<std::uint32_t>(errorNumber);
  m_finished.store(true, std::memory_order_release);
}

void ActionIO::ExchangeThread(void* exchange) {
  ActionIO* io = static_cast<ActionIO*>(exchange);
  try {
    io->RunExchange();
  } catch (...) {
    // Finished all the same: the manager waits on an open dialog before
    // anything else.
    if (!io->IsFinished()) io->Finish(cThreadFailed);
  }
  io->Release();
}

void ActionIO::RunExchange() {
  if (m_user.GetLength() == 0) return Finish(cNoUserOnConsole);
  std::string xauthority = ChildEnvironment::XAuthorityPath(m_user.Text());
  if (xauthority.empty()) return Finish(cNoUserHomeDirectory);
  Exchange(xauthority);
}

void ActionIO::Exchange(const std::string& xauthority) {
  std::vector<std::string> entries = m_environment;
  entries.push_back("XAUTHORITY=" + xauthority);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  std::string word = cProgramWord;
  char* argv[] = {&word[0], nullptr};
  const long failedSeconds = failedChildSeconds.load();

  int toChild[2] = {-1, -1};
  int fromChild[2] = {-1, -1};
  if (pipe2(toChild, O_CLOEXEC) != 0) return Finish(cPipeToChildFailed);
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    CloseIfOpen(toChild[0]);
    CloseIfOpen(toChild[1]);
    return Finish(cPipeFromChildFailed);
  }
  auto fail = [&](std::uint32_t status, int errorNumber) {
    for (int* fd : {&toChild[0], &toChild[1], &fromChild[0], &fromChild[1]}) CloseIfOpen(*fd);
    Finish(status, errorNumber);
  };

  pid_t pid = fork();
  if (pid == 0) ChildSide(toChild[0], fromChild[1], m_program.c_str(), argv, envp.data(), failedSeconds);
  if (pid < 0) return fail(cForkFailed, 0);
  // The program reads its request first, so it is still there now.
  KeepChild(pid, static_cast<int>(syscall(SYS_pidfd_open, pid, 0u)));

  if (!CloseEnd(toChild[0])) return fail(cCloseToChildReadFailed, errno);
  if (!CloseEnd(fromChild[1])) return fail(cCloseFromChildWriteFailed, errno);

  const char* bytes = m_request.Text();
  std::size_t length = m_request.GetLength();
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = write(toChild[1], bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    // A program that stopped reading has answered already; its answer says
    // why.
    if (n < 0 && errno == EPIPE) break;
    if (n <= 0) return fail(cWriteToChildFailed, n < 0 ? errno : 0);
    done += static_cast<std::size_t>(n);
  }
  if (!CloseEnd(toChild[1])) return fail(cCloseToChildWriteFailed, errno);

  char chunk[cAnswerSize - 1];
  for (;;) {
    ssize_t n = read(fromChild[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(cReadFromChildFailed, 0);
    if (n == 0) break;
    AppendAnswer(chunk, static_cast<unsigned long>(n));
  }
  if (!CloseEnd(fromChild[0])) return fail(cCloseFromChildReadFailed, errno);
  Finish(cAnswered);
}
