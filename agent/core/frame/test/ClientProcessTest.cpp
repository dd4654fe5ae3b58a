// KLDClient as a child process: start-up checks, the single-instance lock,
// signals and the shutdown record.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentProcess.h"

namespace {

using agenttest::AgentProcess;
using agenttest::DebugReader;

// Listed in the order the shutdown has to write them. The tests compare the whole filtered list,
// so a missing, repeated or reordered line fails. The instance lock is released only after the
// sites and advice are gone.
const std::vector<std::string> kUninitializeLines = {
    "DebugMessage (StopActiveAction)",         "DebugMessage (SaveChangedSites)",
    "DebugMessage (AdvicePool::DestroyAll)",   "DebugMessage (AdviceList::ReleaseAll)",
    "DebugMessage (SiteMapHolder::ReleaseAll)", "DebugMessage (Releasing Single Instance lock.)",
    "DebugMessage (Uninitialize() complete)"};

// The status is the exit status of the process. The reason is the bare text, such as "Missing
// engine": the settings file holds it alone, while the client log wraps it as "Client shutdown
// (Missing engine)".
struct StartupCase {
  const char* name;
  const char* engine;  // null: none installed
  int status;
  const char* reason;
};

// Without a masthead that verifies, every engine that passes its checks
// ends at the masthead (21): that is how "the engine is accepted" shows.
const StartupCase kStartupCases[] = {
    {"no engine", nullptr, 18, "Missing engine"},
    {"evaluator range 11-12", KLD_ENGINE_RANGE_11_12_FILE, 19, "Incompatible engine"},
    {"no version block", KLD_ENGINE_WITHOUT_BLOCK_FILE, 19, "Incompatible engine"},
    {"module name of another file", KLD_ENGINE_OTHER_NAME_FILE, 19, "Incompatible engine"},
    {"library that does not load", KLD_ENGINE_UNLOADABLE_FILE, 19, "Incompatible engine"},
    {"module name in capitals", KLD_ENGINE_UPPER_NAME_FILE, 21, "Failed loading action site masthead"},
    {"evaluator range 9-10", KLD_ENGINE_RANGE_9_10_FILE, 21, "Failed loading action site masthead"},
    {"the engine", KLD_ENGINE_FILE, 21, "Failed loading action site masthead"},
};

// Each row gets an agent with a folder of its own, so no record of an earlier row can satisfy a
// later one. Even a refused start must go through the complete shutdown sequence.
TEST(ClientProcessTest, StartupChecksEndWithTheirStopReasonAndRecord) {
  for (const StartupCase& row : kStartupCases) {
    SCOPED_TRACE(row.name);
    AgentProcess agent;
    if (row.engine) agent.InstallEngine(row.engine);
    agent.Start();
    const int status = agent.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.status);
    EXPECT_EQ(agent.LastClientLogEntry(), std::string("Client shutdown (") + row.reason + ")");
    EXPECT_EQ(agent.LastShutdownReason(), row.reason);
    const std::string debug = testsupport::ReadFile(agent.DebugFile());
    std::vector<std::string> lines;
    // Collects the text between line ends; a last piece without a newline is left out, so
    // "a\nb\nc" gives "a" and "b".
    for (std::size_t start = 0, end; (end = debug.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(debug.substr(start, end - start));
    }
    EXPECT_EQ(agenttest::Matching(lines, kUninitializeLines), kUninitializeLines);
  }
}

// Holds the agent at its first debug line: with no reader the line waits.
// By then it holds the single-instance lock and has written nothing else.
void HoldAtStart(AgentProcess& agent) {
  // ASSERT_TRUE leaves a function with a plain return, so this helper has to stay void.
  agent.Start();
  ASSERT_TRUE(agenttest::WaitBlockedInOpen(agent.Pid()));
}

// The signal arrives while the agent is held at its first debug line, so the shutdown starts from
// a known point. A requested stop exits with 0, unlike the start-up failures, yet writes the same
// shutdown lines.
TEST(ClientProcessTest, StopSignalsShutDownInOrderWithTheServiceManagerReason) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    AgentProcess agent(true);
    agent.InstallEngine(KLD_ENGINE_FILE);
    DebugReader reader(agent.DebugFile());
    HoldAtStart(agent);
    ::kill(agent.Pid(), signal);
    // The reader opens only once the handler has run. Opened earlier, it would release the agent,
    // which could reach its ordinary end with 21 before the signal took effect.
    ASSERT_TRUE(agenttest::WaitHandlerSpent(agent.Pid(), signal));
    reader.Open();
    const pid_t pid = agent.Pid();
    // Draining comes before Wait: with nobody reading the FIFO, the agent would block at its next
    // line and Wait would never return.
    reader.Drain(pid);
    const int status = agent.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(agent.LastClientLogEntry(), "Client shutdown (Service manager stop request)");
    EXPECT_EQ(agent.LastShutdownReason(), "Service manager stop request");
    EXPECT_EQ(agenttest::Matching(reader.Lines(), kUninitializeLines), kUninitializeLines);
  }
}

// No reader is ever opened here, so the agent cannot get through its shutdown by itself and the
// second signal is sure to find it still running.
TEST(ClientProcessTest, ASecondStopSignalDuringTheShutdownEndsTheProcessWithoutRecord) {
  AgentProcess agent(true);
  agent.InstallEngine(KLD_ENGINE_FILE);
  HoldAtStart(agent);
  // The first stop is on its way out (its handler is spent), held at its
  // next debug line.
  ::kill(agent.Pid(), SIGTERM);
  ASSERT_TRUE(agenttest::WaitHandlerSpent(agent.Pid(), SIGTERM));
  ASSERT_TRUE(agenttest::WaitBlockedInOpen(agent.Pid()));
  ::kill(agent.Pid(), SIGTERM);
  const int status = agent.Wait();
  // Killed by the signal rather than exited: the one-shot handler is used up, so the second
  // SIGTERM meets the default action, and no more shutdown code runs that could write the record.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(agent.ClientLog().find("Client shutdown"), std::string::npos);
  EXPECT_EQ(agent.LastShutdownReason(), "<none>");
}

// The hangup takes its default action, which ends the process on the spot, so the shutdown path
// that writes the reason is never entered.
TEST(ClientProcessTest, HangupEndsTheProcessWithoutRecord) {
  AgentProcess agent(true);
  agent.InstallEngine(KLD_ENGINE_FILE);
  HoldAtStart(agent);
  ::kill(agent.Pid(), SIGHUP);
  const int status = agent.Wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  EXPECT_EQ(agent.LastShutdownReason(), "<none>");
}

TEST(ClientProcessTest, PipeAndAlarmSignalsNeverEndTheProcess) {
  AgentProcess agent(true);
  agent.InstallEngine(KLD_ENGINE_FILE);
  DebugReader reader(agent.DebugFile());
  HoldAtStart(agent);
  // Sent repeatedly because a one-shot handler would absorb only the first signal of a kind; the
  // default action of a later one would then end the process.
  for (int i = 0; i < 3; ++i) {
    ::kill(agent.Pid(), SIGPIPE);
    ::kill(agent.Pid(), SIGALRM);
  }
  reader.Open();
  reader.Drain(agent.Pid());
  const int status = agent.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  // It ran on to its ordinary end.
  EXPECT_EQ(WEXITSTATUS(status), 21);
  EXPECT_EQ(agent.LastShutdownReason(), "Failed loading action site masthead");
}

// The refusal has to show in the exit status and on standard error alone: neither the shared
// storage nor the second agent's settings may change, so no shutdown reason is recorded either.
TEST(ClientProcessTest, ASecondAgentIsRefusedAndTouchesNothing) {
  AgentProcess first(true);
  first.InstallEngine(KLD_ENGINE_FILE);
  DebugReader reader(first.DebugFile());
  HoldAtStart(first);

  // The second agent shares the storage; its own settings file names its
  // own debug file, so it does not wait for the first one's reader.
  AgentProcess second;
  testsupport::WriteFile(second.Settings(),
                         "[Software\\Klonda\\CorvaneClient\\GlobalOptions]\n"
                         "StoragePath = " + first.Root() + "\n"
                         "LibPath = " + first.Lib() + "\n"
                         "[Software\\Klonda\\CorvaneClient\\Settings\\Client\\_KLDClient_EMsg_Detail]\n"
                         "value = 10\n"
                         "[Software\\Klonda\\CorvaneClient\\Settings\\Client\\_KLDClient_EMsg_File]\n"
                         "value = " + second.DebugFile() + "\n");
  // Taken while the first agent is held and cannot write, so a difference found later can only
  // come from the second one.
  const std::string storage = agenttest::TreeSnapshot(first.Root());
  const std::string settings = testsupport::ReadFile(second.Settings());
  second.Start({"-NoService"});
  const int status = second.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 26);
  EXPECT_EQ(testsupport::ReadFile(second.StderrFile()), "KLDClient is already running.\n");
  EXPECT_EQ(agenttest::TreeSnapshot(first.Root()), storage);
  EXPECT_EQ(testsupport::ReadFile(second.Settings()), settings);

  // The first agent's lock, as the kernel lists it.
  struct stat lockFile {};
  ASSERT_EQ(::stat((first.Root() + "/.KLDClientRunning.write").c_str(), &lockFile), 0);
  const std::string locks = testsupport::ReadFile("/proc/locks");
  // An entry in /proc/locks names its file as major:minor:inode followed by a space. The colon and
  // the space make the whole inode number match: ":123 " is not found in an entry for 5123 or
  // 1234.
  EXPECT_NE(locks.find(":" + std::to_string(lockFile.st_ino) + " "), std::string::npos) << locks;

  // The first agent is let run to its end and reaped, so that its lock is gone before the next
  // start.
  reader.Open();
  reader.Drain(first.Pid());
  first.Wait();
  // Once the first has ended, a new start runs.
  second.Start();
  const int again = second.Wait();
  ASSERT_TRUE(WIFEXITED(again));
  // The settings still point at the first agent's storage and library, so 21 instead of 26 shows
  // that the lock was free and the start went on as far as the masthead.
  EXPECT_EQ(WEXITSTATUS(again), 21);
}

// SIGKILL cannot be caught, so the agent gets no chance to release its lock itself; the next start
// must still not take it for a running agent.
TEST(ClientProcessTest, AStartAfterAKilledAgentRuns) {
  AgentProcess agent(true);
  agent.InstallEngine(KLD_ENGINE_FILE);
  DebugReader reader(agent.DebugFile());
  HoldAtStart(agent);
  ::kill(agent.Pid(), SIGKILL);
  // The killed process must be gone before the restart, or its lock could still be in force.
  agent.Wait();
  // Opened ahead of the start, so the new agent is not held at its first debug line as the killed
  // one was.
  reader.Open();
  agent.Start();
  reader.Drain(agent.Pid());
  const int status = agent.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  // With 26 the start would have been refused as a second instance; 21 is the ordinary end without
  // a verified masthead.
  EXPECT_EQ(WEXITSTATUS(status), 21);
}

}  // namespace
