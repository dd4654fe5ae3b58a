// Test helper: one KLDClient run as a child process, on a storage root,
// library folder and settings file of its own in a temporary folder, with
// debug detail 10 to a file (or a FIFO the test reads) and a free
// "ListenPort". SignMasthead gives it a masthead its trust anchor verifies,
// so that it reaches its service loop.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestRelay.h"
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
  // The restart and shutdown settings name this recorder, which appends its
  // words ("restart" or "shutdown") to RestartsFile.
  std::string RestartRecorder() const { return m_folder.File("restart-recorder"); }
  std::string RestartsFile() const { return m_folder.File("restarts"); }
  const testsupport::TempDir& Folder() const { return m_folder; }

  unsigned short Port() const { return m_port; }
  // A value of the GlobalOptions section, written into the settings file.
  void SetGlobalOption(const std::string& name, const std::string& value);
  // Runs on the other agent's storage root, library folder and port (its
  // own settings and debug file).
  void ShareStorageWith(const AgentProcess& other);
  // Starts a relay on 127.0.0.1 that registers the agent (and answers
  // nothing else), makes a PKI in PkiFolder() with the openssl command line
  // (AgentFixture.py), names its root as the trust anchor and signs an
  // action-site masthead whose gather URL is on that relay, for the next
  // start; the masthead's path.
  std::string SignMasthead();
  // The action site's gather URL of that masthead.
  const std::string& GatherURL() const { return m_gatherURL; }
  // Signs another text with that PKI into NAME.eml, as the action site's
  // owner or as "contentowner" (a content-site owner); its path.
  std::string SignWithPki(const std::string& name, const std::string& text,
                          const std::string& signer = "actionowner") const;
  // A masthead of the version (the agent reads 2) with one more header
  // line, signed by that PKI as the signer; its path.
  std::string SignMastheadVariant(const std::string& name, int version, const std::string& signer,
                                  const std::string& headerLine = "") const;
  // The masthead the next start names ("KLDClientActionMastheadPath").
  const std::string& Masthead() const { return m_masthead; }
  std::string PkiFolder() const { return m_folder.File("pki"); }
  // Waits until the (plain) debug file holds the text that many times;
  // false when the agent ended first (or after two minutes).
  bool WaitForDebugLine(const std::string& text, std::size_t times = 1) const;
  std::size_t DebugLineCount(const std::string& text) const;
  // A command datagram from python3 to the agent's port on 127.0.0.1.
  void SendCommand(std::uint32_t id, std::uint32_t argument1, std::uint32_t argument2) const;

  // Copies the file into the library folder as "libEngine.so".
  void InstallEngine(const std::string& file);
  // "KLDClientActionMastheadPath" for the next start; empty: unset.
  void SetMasthead(const std::string& path) { m_masthead = path; }

  // Starts KLDClient with the arguments (argument 0 is the program path),
  // its standard error to StderrFile, with an empty debug file (unless it is
  // a FIFO). umask: the child's file-mode mask.
  pid_t Start(const std::vector<std::string>& arguments = {"-noservice"}, mode_t umaskValue = 022);
  // Waits for the child; its wait status.
  int Wait();
  pid_t Pid() const { return m_pid; }
  // Whether the started child has not ended (it stays unreaped).
  bool Running() const;

  // Every client-log file's text, oldest first.
  std::string ClientLog() const;
  // The last "   "-indented entry of the client log, without the indent.
  std::string LastClientLogEntry() const;
  // _KLDClient_LastShutdown_Reason as python3's configparser reads the
  // settings file, percent-decoded; "<none>" when absent.
  std::string LastShutdownReason() const;

private:
  void WriteSettings() const;

  testsupport::TempDir m_folder;
  std::string m_root;
  std::string m_lib;
  std::string m_masthead;
  std::string m_gatherURL;
  std::unique_ptr<testsupport::TestRelay> m_relay;
  unsigned short m_port = 0;
  std::vector<std::pair<std::string, std::string>> m_globals;
  pid_t m_pid = -1;
};

// The longest the waits of this file wait for a process: a process that
// never ends or never says what is waited for fails its test instead of
// holding up every later test of the binary.
constexpr std::chrono::seconds kLongestWait{120};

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
  // ended and nothing more comes or kLongestWait passed (false). Every line
  // read is kept.
  bool WaitFor(const std::string& text, pid_t process);
  // Reads until the process has ended (at most kLongestWait) and the FIFO
  // is drained.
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
// without a reader); false when it ended first or did not within
// kLongestWait.
bool WaitBlockedInOpen(pid_t process);
// Waits until the process no longer catches the signal (a one-shot handler
// ran); false when it ended first.
bool WaitHandlerSpent(pid_t process, int signal);

// The entries with the text (a part of the line), in order, from lines.
std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::vector<std::string>& texts);

// The CRC-32/BZIP2 of a URL text (a site's hash in commands), computed bit
// by bit in python3.
std::uint32_t PythonCrc(const std::string& text);

// A snapshot of every file under the folder: path, mode and bytes.
std::string TreeSnapshot(const std::string& folder);

}  // namespace agenttest
