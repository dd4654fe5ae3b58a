// Test helper: one KLDClient run as a child process, on a storage root,
// library folder and settings file of its own in a temporary folder, with
// debug detail 10 to a file (or a FIFO the test reads) and a free
// "ListenPort".
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace agenttest {

class AgentProcess {
public:
  // fifo: the debug file is a FIFO that the test reads with DebugReader.
  explicit AgentProcess(bool fifo = false);
  ~AgentProcess();

  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  const std::string& Root() const { return m_root; }
  const std::string& Lib() const { return m_lib; }
  std::string Settings() const { return m_folder.File("client.ini"); }
  std::string DebugFile() const { return m_folder.File("debug.log"); }
  std::string StderrFile() const { return m_folder.File("stderr.txt"); }
  const testsupport::TempDir& Folder() const { return m_folder; }

  // Copies the file into the library folder as "libEngine.so".
  void InstallEngine(const std::string& file);
  // "KLDClientActionMastheadPath" for the next start; empty: unset.
  void SetMasthead(const std::string& path) { m_masthead = path; }

  // Starts KLDClient with the arguments (argument 0 is the program path),
  // its standard error to StderrFile. umask: the child's file-mode mask.
  pid_t Start(const std::vector<std::string>& arguments = {"-noservice"}, mode_t umaskValue = 022);
  // Waits for the child; its wait status.
  int Wait();
  pid_t Pid() const { return m_pid; }

  // Every client-log file's text, oldest first.
  std::string ClientLog() const;
  // The last "   "-indented entry of the client log, without the indent.
  std::string LastClientLogEntry() const;
  // _KLDClient_LastShutdown_Reason as python3's configparser reads the
  // settings file, percent-decoded; "<none>" when absent.
  std::string LastShutdownReason() const;

private:
  testsupport::TempDir m_folder;
  std::string m_root;
  std::string m_lib;
  std::string m_masthead;
  pid_t m_pid = -1;
};

// Reads the lines that an agent writes to a FIFO debug file. Each line is
// written by its own open and close, so the agent blocks at its next line
// while the reader is closed.
class DebugReader {
public:
  explicit DebugReader(const std::string& fifo);
  ~DebugReader();
  // Opens the read end (it must be closed).
  void Open();
  void Close();
  // Reads until a line holding the text arrives (true), or the process
  // ended and nothing more comes (false). Every line read is kept.
  bool WaitFor(const std::string& text, pid_t process);
  // Reads until the process has ended and the FIFO is drained.
  void Drain(pid_t process);
  const std::vector<std::string>& Lines() const { return m_lines; }

private:
  bool ReadSome(int timeoutMs);

  std::string m_path;
  int m_fd = -1;
  std::string m_partial;
  std::vector<std::string> m_lines;
};

// Waits until the process is blocked opening a file (its FIFO debug file
// without a reader); false when it ended first.
bool WaitBlockedInOpen(pid_t process);
// Waits until the process no longer catches the signal (a one-shot handler
// ran); false when it ended first.
bool WaitHandlerSpent(pid_t process, int signal);

// The entries with the text (a part of the line), in order, from lines.
std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::vector<std::string>& texts);

// A snapshot of every file under the folder: path, mode and bytes.
std::string TreeSnapshot(const std::string& folder);

}  // namespace agenttest
