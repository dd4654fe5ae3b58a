// ActionIO: one exchange with the dialog program on the console user's X
// display: start it as a child, write one request on its standard input,
// read its standard output to the end as the answer, record how that went.
//
// All blocking work runs on a thread of its own; AskQuestion returns at
// once. The exchange thread writes the status, error number and answer and
// then sets finished (release); a reader that sees finished (acquire) may
// read them. The child is signalled only through a pidfd taken right after
// the fork, so a child already reaped by the agent's SIGCHLD handler is never
// mistaken for a process that took its number; without a pidfd nothing is
// signalled. A child that cannot start the program answers why at once and
// holds no descriptor while it waits its 30 s before it ends with status
// 255. Interrupted and partial writes and interrupted reads are resumed; a
// program that stops reading ends the write, and its answer is read. An
// error inside the thread still finishes the exchange, with cThreadFailed.
// The object is reference counted (the dialog and the thread) and deletes
// itself at the last Release.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "FileLocation.h"
#include "Stringy.h"

class PortableThread;

class ActionIO {
public:
  enum Status : std::uint32_t {
    cAnswered = 0,
    cProcessed = 1,
    cNoUserOnConsole = 3,
    cNoUserHomeDirectory = 4,
    cPipeToChildFailed = 5,
    cPipeFromChildFailed = 6,
    cForkFailed = 7,
    cWriteToChildFailed = 8,
    cReadFromChildFailed = 9,
    cCloseToChildReadFailed = 10,
    cCloseToChildWriteFailed = 11,
    cCloseFromChildReadFailed = 12,
    cCloseFromChildWriteFailed = 13,
    // The exchange thread could not start or met an error of its own.
    cThreadFailed = 14,
  };
  static constexpr unsigned long cAnswerSize = 1024;

  // References 1, status 3, nothing started. Null or "" user: nobody.
  explicit ActionIO(const char* user);
  ActionIO(const ActionIO&) = delete;
  ActionIO& operator=(const ActionIO&) = delete;

  // Reads the locale, program and display settings, keeps a copy of the
  // request and starts the exchange thread. Call once; returns at once.
  void AskQuestion(const Stringy& request);
  // Appends up to n characters, keeping at most cAnswerSize - 1.
  void AppendAnswer(const char* text, unsigned long n);
  // Sends SIGTERM to a child that still runs, forgets its process id and
  // gives the thread up.
  void KillChild();

  void Attach();
  // At the last reference the exchange is deleted.
  void Release();

  bool IsFinished() const { return m_finished.load(std::memory_order_acquire); }
  // A dialog settles or processes the exchange: status 1, finished; what
  // the thread finds later is dropped.
  void Settle(std::uint32_t status);
  // Read only once finished.
  std::uint32_t GetStatus() const { return m_status; }
  std::uint32_t GetErrorNumber() const { return m_errorNumber; }
  const char* GetAnswer() const { return m_answer; }
  // The child's process id once started, 0 before and once KillChild has
  // run; for information only (the number may belong to another process once
  // the child is reaped).
  pid_t GetChild() const { return m_childPid.load(); }

  void SetTranslationFile(const FileLocation& file) { m_translationFile = file; }
  const FileLocation& GetTranslationFile() const { return m_translationFile; }

  // The locale entries the child gets: "LANG=" + the setting when it exists,
  // else the entries of environment whose names begin with "LANG" or "LC_",
  // in their order.
  static std::vector<std::string> LocaleEntries(bool localeGiven, const char* locale, char* const* environment);

  // Whether an answer is what the child writes when it could not start the
  // program: one of its messages, " (", errno in decimal, ")\n".
  static bool IsChildFailure(const char* answer);

  // Seam: how long a child that could not start the program waits before it
  // ends with status 255 (30 s).
  static void SetFailedChildSeconds(long seconds);

private:
  ~ActionIO();

  static void ExchangeThread(void* exchange);
  void RunExchange();
  // Fills the answer, status and error number; descriptors closed on return.
  void Exchange(const std::string& xauthority);
  void Finish(std::uint32_t status, int errorNumber = 0);
  // The thread's side of KillChild: keeps the child's number and pidfd (-1:
  // none), and signals at once when a kill was asked before they were there.
  void KeepChild(pid_t pid, int pidfd);
  // SIGTERM through the pidfd when one is held, then the child is forgotten.
  void SignalChild();

  std::uint32_t m_references = 1;  // under the process-wide reference lock
  Stringy m_request;
  Stringy m_user;
  // Status, error number and the settled mark change under m_stateLock; a
  // settled exchange keeps its status when the thread ends later.
  std::mutex m_stateLock;
  bool m_settled = false;
  std::uint32_t m_status = cNoUserOnConsole;
  std::uint32_t m_errorNumber = 0;
  std::atomic<bool> m_finished{false};
  char m_answer[cAnswerSize] = {};
  unsigned long m_answerLength = 0;
  // The child's pidfd, -1 when none or once it was signalled.
  std::atomic<int> m_child{-1};
  std::atomic<bool> m_killRequested{false};
  std::atomic<pid_t> m_childPid{0};
  PortableThread* m_thread = nullptr;
  bool m_localeGiven = false;
  Stringy m_locale;
  FileLocation m_translationFile;
  // Read from the settings at AskQuestion.
  std::string m_program;
  std::vector<std::string> m_environment;  // locale entries and DISPLAY
};
