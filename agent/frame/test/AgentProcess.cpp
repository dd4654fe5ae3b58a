/*
 * Runs the client program as a child process for the tests and reads back what it leaves behind.
 * The constructor lays out a temporary folder and writes a settings file; a changed option
 * rewrites that file and so counts from the next Start. Start spawns the child and keeps its pid,
 * on which Running, Wait, the log waits and the destructor work. Signing and datagrams go through
 * a Python script. With a FIFO as debug file, DebugReader collects the child's lines, and closing
 * it holds the child at its next line.
 */
#include "AgentProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace agenttest {

namespace {

// Whether the process has not ended; a child that ended stays unreaped.
bool Alive(pid_t process) {
  // Zero and negative ids must not get further: kill would take them as a process group or as
  // every process it may signal.
  if (process <= 0) return false;
  siginfo_t info{};
  // WNOWAIT leaves an ended child for Wait to collect, and WNOHANG returns at once. With both,
  // success and si_pid 0 means that the child has not ended, which is why info starts zeroed.
  if (::waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == 0;
  // Reached when waitid fails, as it does for a process that is no child of this one. Signal 0 is
  // not delivered; it only tests whether the process exists.
  return ::kill(process, 0) == 0;
}

}  // namespace

AgentProcess::AgentProcess(bool fifo) : m_root(m_folder.File("root")), m_lib(m_folder.File("lib")) {
  ::mkdir(m_root.c_str(), 0755);
  ::mkdir(m_lib.c_str(), 0755);
  if (fifo) ::mkfifo(DebugFile().c_str(), 0600);
  m_port = testsupport::FreeLoopbackUdpPort();
  testsupport::WriteFile(RestartRecorder(), "#!/bin/sh\necho \"$*\" >> '" + RestartsFile() + "'\n");
  ::chmod(RestartRecorder().c_str(), 0755);
  // Last, because the text names the folders, the port and the recorder set up above.
  WriteSettings();
}

// Writes the whole file from the members. Whatever the agent stored there, such as its last
// shutdown reason, is gone after the next call, so read it before changing an option.
void AgentProcess::WriteSettings() const {
  std::string text = "[Software\\Klonda\\CorvaneClient\\GlobalOptions]\n"
                     "StoragePath = " + m_root + "\n"
                     "LibPath = " + m_lib + "\n"
                     "ListenPort = " + std::to_string(m_port) + "\n";
  // These lines belong to the GlobalOptions section and so must come before the next section
  // header.
  for (const auto& global : m_globals) text += global.first + " = " + global.second + "\n";
  text += "[Software\\Klonda\\CorvaneClient\\Settings\\Client\\_KLDClient_EMsg_Detail]\n"
          "value = 10\n"
          "[Software\\Klonda\\CorvaneClient\\Settings\\Client\\_KLDClient_EMsg_File]\n"
          "value = " + DebugFile() + "\n"
          // A restart or shutdown only leaves a line in RestartsFile.
          "[Software\\Klonda\\CorvaneClient\\Settings\\Client\\_KLDClient_ActionManager_RestartCommand]\n"
          "value = " + RestartRecorder() + " restart\n"
          "[Software\\Klonda\\CorvaneClient\\Settings\\Client\\_KLDClient_ActionManager_ShutdownCommand]\n"
          "value = " + RestartRecorder() + " shutdown\n";
  testsupport::WriteFile(Settings(), text);
}

void AgentProcess::SetGlobalOption(const std::string& name, const std::string& value) {
  // A name set twice is not replaced: both lines are written, in the order of the calls.
  m_globals.emplace_back(name, value);
  WriteSettings();
}

// Copies the other agent's values as they are now, so call it after the other one has been signed
// and given its options. Later changes there do not carry over.
void AgentProcess::ShareStorageWith(const AgentProcess& other) {
  m_root = other.m_root;
  m_lib = other.m_lib;
  m_port = other.m_port;
  m_masthead = other.m_masthead;
  m_gatherURL = other.m_gatherURL;
  m_globals = other.m_globals;
  WriteSettings();
}

std::string AgentProcess::SignMasthead() {
  // The relay comes first because the masthead's gather URL is built from its address. It is kept
  // in a member so that it still answers while the agent runs.
  m_relay = std::make_unique<testsupport::TestRelay>(
      m_folder.Path(), "relay", "127.0.0.1",
      testsupport::RelayRules({testsupport::RelayRule("/cgi-bin/rovuvever/clientregister.exe?", 200,
                                                      // The registration gives the listen port: the agent's own.
                                                      {"x-klonda-tovicant-computerid: 5,7," + std::to_string(m_port)})}));
  EXPECT_TRUE(m_relay->Ok());
  m_gatherURL = m_relay->Url("/cgi-bin/actionsite");
  const testsupport::CommandResult made = testsupport::RunCommand(
      "python3 '" AGENT_FIXTURE_PY "' masthead '" + PkiFolder() + "' " + m_gatherURL + " 2>&1");
  EXPECT_EQ(made.status, 0) << made.out;
  // The script's first output line is the masthead's path. Standard error is merged into the
  // output, so a failing run shows its message in the expectation above.
  const std::size_t end = made.out.find('\n');
  m_masthead = made.out.substr(0, end);
  SetGlobalOption("RootCertificateFile", PkiFolder() + "/root.der");
  return m_masthead;
}

std::string AgentProcess::SignWithPki(const std::string& name, const std::string& text, const std::string& signer) const {
  testsupport::WriteFile(PkiFolder() + "/" + name + ".txt", text);
  // The chain has to fit the signer: "contentowner" goes with contentreg.pem, and every other name
  // gets actionreg.pem.
  const std::string chain = signer == "contentowner" ? "contentreg.pem" : "actionreg.pem";
  const testsupport::CommandResult made = testsupport::RunCommand(
      "python3 '" AGENT_FIXTURE_PY "' sign '" + PkiFolder() + "' " + name + " " + signer + " " + chain + " 2>&1");
  EXPECT_EQ(made.status, 0) << made.out;
  return PkiFolder() + "/" + name + ".eml";
}

std::string AgentProcess::SignMastheadVariant(const std::string& name, int version, const std::string& signer,
                                              const std::string& headerLine) const {
  // Needs an earlier SignMasthead, which makes the PKI folder and sets the gather URL used here.
  const testsupport::CommandResult made = testsupport::RunCommand(
      "python3 '" AGENT_FIXTURE_PY "' signmasthead '" + PkiFolder() + "' " + name + " " + m_gatherURL + " " +
      std::to_string(version) + " " + signer + (headerLine.empty() ? "" : " '" + headerLine + "'") + " 2>&1");
  EXPECT_EQ(made.status, 0) << made.out;
  return PkiFolder() + "/" + name + ".eml";
}

bool AgentProcess::WaitForDebugLine(const std::string& text, std::size_t times) const {
  // A bound far above any start on a loaded machine, so that a fault ends
  // the test instead of hanging it.
  for (int round = 0; round < 6000; ++round) {
    // The state is taken before the log is read. A child that writes the line and ends between the
    // two steps is still found; the other order could miss its last lines.
    const bool running = Alive(m_pid);
    if (DebugLineCount(text) >= times) return true;
    if (!running) return false;
    ::usleep(20000);
  }
  return false;
}

std::size_t AgentProcess::DebugLineCount(const std::string& text) const {
  const std::string debug = testsupport::ReadFile(DebugFile());
  std::size_t count = 0;
  // Continues behind each match, so matches do not overlap: "aa" counts once in "aaa". The text
  // must not be empty, since the search would then never move on.
  for (std::size_t at = debug.find(text); at != std::string::npos; at = debug.find(text, at + text.size())) ++count;
  return count;
}

// A good status only says that the script ran without error. Whether the agent took the command
// shows in its debug log.
void AgentProcess::SendCommand(std::uint32_t id, std::uint32_t argument1, std::uint32_t argument2) const {
  const testsupport::CommandResult sent = testsupport::RunCommand(
      "python3 '" AGENT_FIXTURE_PY "' send " + std::to_string(m_port) + " " + std::to_string(id) + " " +
      std::to_string(argument1) + " " + std::to_string(argument2) + " 2>&1");
  EXPECT_EQ(sent.status, 0) << sent.out;
}

AgentProcess::~AgentProcess() {
  // A child that a failed test left running is killed and reaped here. After Wait the pid is -1,
  // so a number the system may have given to another process is never signalled.
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
}

void AgentProcess::InstallEngine(const std::string& file) {
  testsupport::WriteFile(m_lib + "/libEngine.so", testsupport::ReadFile(file));
}

pid_t AgentProcess::Start(const std::vector<std::string>& arguments, mode_t umaskValue) {
  // Each run has a debug log of its own (a FIFO stays as it is).
  struct stat debug {};
  // stat does not open the file, so a FIFO without a peer cannot block here, and the S_ISREG test
  // keeps it from being truncated.
  if (::stat(DebugFile().c_str(), &debug) == 0 && S_ISREG(debug.st_mode)) ::truncate(DebugFile().c_str(), 0);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // Values inherited from the caller's environment would compete with the ones set below, so
    // they are left out first. Without a masthead its variable is then really unset.
    if (entry.rfind("KLDClientConfigPath=", 0) == 0 || entry.rfind("KLDRelayConfigPath=", 0) == 0 ||
        entry.rfind("KLDClientActionMastheadPath=", 0) == 0) {
      continue;
    }
    environment.push_back(entry);
  }
  environment.push_back("KLDClientConfigPath=" + Settings());
  if (!m_masthead.empty()) environment.push_back("KLDClientActionMastheadPath=" + m_masthead);

  std::vector<char*> argv;
  const std::string program = KLDCLIENT_PATH;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Pointers are taken only once the list is complete: another push_back could move the strings
  // and leave earlier pointers dangling.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The mask belongs to the whole process and is inherited by the child, so it is set just around
  // the spawn and then put back.
  const mode_t saved = ::umask(umaskValue);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_APPEND collects the error output of all starts of this object in one file, unlike the debug
  // log, which starts empty each time.
  posix_spawn_file_actions_addopen(&actions, 2, StderrFile().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  // posix_spawn returns the error number itself and does not report it through errno.
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::umask(saved);
  EXPECT_EQ(error, 0);
  m_pid = error == 0 ? pid : -1;
  return m_pid;
}

bool AgentProcess::Running() const { return Alive(m_pid); }

int AgentProcess::Wait() {
  int status = 0;
  // Call this only after a successful Start: with a pid of -1, waitpid would take any child of the
  // test.
  while (::waitpid(m_pid, &status, 0) == -1 && errno == EINTR) {
  }
  m_pid = -1;
  return status;
}

std::string AgentProcess::ClientLog() const {
  // The quotes end before the pattern, so that the shell expands "*.log" while the root path stays
  // protected.
  return testsupport::RunCommand("cat '" + m_root + "'/__KLDData/__Global/Logs/*.log 2>/dev/null").out;
}

std::string AgentProcess::LastClientLogEntry() const {
  std::istringstream in(ClientLog());
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An entry is told by its three leading spaces; other lines are passed over, and the last
    // match wins. The result is empty when there is none.
    if (line.rfind("   ", 0) == 0) last = line.substr(3);
  }
  return last;
}

std::string AgentProcess::LastShutdownReason() const {
  // The section name passes through three levels of escaping: eight backslashes in this source are
  // four in the command, two after the shell's double quotes and one in the Python string.
  const testsupport::CommandResult result = testsupport::RunCommand(
      "python3 -c \"import configparser, sys, urllib.parse\n"
      "p = configparser.ConfigParser(interpolation=None)\n"
      "p.read(sys.argv[1])\n"
      "s = 'Software\\\\\\\\Klonda\\\\\\\\CorvaneClient\\\\\\\\Settings\\\\\\\\Client\\\\\\\\_KLDClient_LastShutdown_Reason'\n"
      "print(urllib.parse.unquote(p[s]['value']) if s in p else '<none>', end='')\" '" +
      Settings() + "'");
  return result.out;
}

DebugReader::DebugReader(const std::string& fifo) : m_path(fifo) {}

DebugReader::~DebugReader() { Close(); }

// O_NONBLOCK lets the open return although no writer is there yet. O_CLOEXEC keeps the read end
// out of a child started later, which would otherwise be a reader of its own FIFO and not block.
void DebugReader::Open() { m_fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

void DebugReader::Close() {
  if (m_fd != -1) ::close(m_fd);
  m_fd = -1;
}

// False means that nothing was read this time, be it a timeout, no writer or a closed reader.
// Later calls may still deliver, so callers also look at the process.
bool DebugReader::ReadSome(int timeoutMs) {
  struct pollfd wait {m_fd, POLLIN, 0};
  ::poll(&wait, 1, timeoutMs);
  char chunk[4096];
  const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  // A chunk may end inside a line. After "ab\ncd", "ab" becomes a line and "cd" waits here for the
  // rest.
  m_partial.append(chunk, static_cast<std::size_t>(n));
  std::size_t end;
  while ((end = m_partial.find('\n')) != std::string::npos) {
    m_lines.push_back(m_partial.substr(0, end));
    m_partial.erase(0, end + 1);
  }
  return true;
}

bool DebugReader::WaitFor(const std::string& text, pid_t process) {
  // The search starts with the first line ever kept, so a text that came in during an earlier call
  // is found at once.
  std::size_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  for (;;) {
    for (; seen < m_lines.size(); ++seen) {
      if (m_lines[seen].find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Only silence together with an ended process finishes the wait; either alone may be passing.
    if (!ReadSome(100) && !Alive(process)) {
      // A last look at what the writer left.
      while (ReadSome(0)) {
      }
      for (; seen < m_lines.size(); ++seen) {
        if (m_lines[seen].find(text) != std::string::npos) return true;
      }
      return false;
    }
  }
}

void DebugReader::Drain(pid_t process) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  // Reading goes on while the process lives, because an agent whose lines nobody takes would block
  // and never end.
  while ((ReadSome(100) || Alive(process)) && std::chrono::steady_clock::now() < deadline) {
  }
  while (ReadSome(0)) {
  }
}

bool WaitBlockedInOpen(pid_t process) {
  const std::string path = "/proc/" + std::to_string(process) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  // The kernel's file begins with the number of the system call the process is blocked in. The
  // space after 257 rules out longer numbers with the same start.
  while (Alive(process) && std::chrono::steady_clock::now() < deadline) {
    // openat is system call 257 on x86_64.
    if (testsupport::ReadFile(path).rfind("257 ", 0) == 0) return true;
    ::usleep(2000);
  }
  return false;
}

bool WaitHandlerSpent(pid_t process, int signal) {
  const std::string path = "/proc/" + std::to_string(process) + "/status";
  while (Alive(process)) {
    const std::string status = testsupport::ReadFile(path);
    const std::size_t at = status.find("SigCgt:\t");
    if (at != std::string::npos) {
      // The mask is hexadecimal and follows the 8 characters of the label. Signal n is bit n-1:
      // SIGTERM, 15, is 0x4000, and the bit is clear once the handler is gone.
      const unsigned long long caught = std::strtoull(status.c_str() + at + 8, nullptr, 16);
      if (!(caught & (1ULL << (signal - 1)))) return true;
    }
    ::usleep(2000);
  }
  return false;
}

std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    for (const std::string& text : texts) {
      if (line.find(text) != std::string::npos) {
        // The text is stored, not the line, and at most one per line. A result equal to texts
        // therefore proves that each came once and in that order.
        out.push_back(text);
        break;
      }
    }
  }
  return out;
}

std::uint32_t PythonCrc(const std::string& text) {
  // The text is pasted into a Python bytes literal, so it must hold no quote or backslash. The
  // assertion tries the routine on a known input before its result is used.
  return static_cast<std::uint32_t>(std::stoul(testsupport::RunPython(
      "def crc(data):\n"
      "    c = 0xFFFFFFFF\n"
      "    for byte in data:\n"
      "        c ^= byte << 24\n"
      "        for _ in range(8):\n"
      "            c = ((c << 1) ^ 0x04C11DB7 if c & 0x80000000 else c << 1) & 0xFFFFFFFF\n"
      "    return c ^ 0xFFFFFFFF\n"
      "assert crc(b'123456789') == 0xFC891918\n"
      "print(crc(b'" + text + "'))\n")));
}

std::string TreeSnapshot(const std::string& folder) {
  // Sorting makes two snapshots comparable, whatever order find delivers. With -r, sha1sum is not
  // run when there are no files; it would otherwise read standard input.
  return testsupport::RunCommand("cd '" + folder +
                                 "' && find . -print0 | sort -z | xargs -0 stat -c '%n %a %s' && "
                                 "find . -type f -print0 | sort -z | xargs -0 -r sha1sum")
      .out;
}

}  // namespace agenttest
