// KLDClient as a child process: start-up checks, the single-instance lock,
// signals and the shutdown record.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentProcess.h"

namespace {

using agenttest::AgentProcess;
using agenttest::DebugReader;

// Serves both as the texts to look for and as the expected result, so the order of the entries is
// part of the check.
const std::vector<std::string> kUninitializeLines = {
    "DebugMessage (StopActiveAction)",         "DebugMessage (SaveChangedSites)",
    "DebugMessage (AdvicePool::DestroyAll)",   "DebugMessage (AdviceList::ReleaseAll)",
    "DebugMessage (SiteMapHolder::ReleaseAll)", "DebugMessage (Releasing Single Instance lock.)",
    "DebugMessage (Uninitialize() complete)"};

// The shutdown's debug lines, in order, among those of the (plain) debug file.
void ExpectUninitializeLinesInOrder(const AgentProcess& agent) {
  const std::string debug = testsupport::ReadFile(agent.DebugFile());
  std::vector<std::string> lines;
  // Takes only lines that end in a newline; an unfinished rest at the end of the file is not
  // looked at.
  for (std::size_t start = 0, end; (end = debug.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(debug.substr(start, end - start));
  }
  // Holds only if each text turns up in exactly one line and in the listed order. A missing,
  // repeated or swapped step changes the result.
  EXPECT_EQ(agenttest::Matching(lines, kUninitializeLines), kUninitializeLines);
}

// One engine file and how a start with it must end: the exit status and the reason, which is
// expected in the client log as well as in the settings file.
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

// Each row gets a fresh agent with its own folder, so no log or record of an earlier row can
// satisfy a later one. No row names a masthead, hence even a good engine ends with 21.
TEST(ClientProcessTest, StartupChecksEndWithTheirStopReasonAndRecord) {
  for (const StartupCase& row : kStartupCases) {
    SCOPED_TRACE(row.name);
    AgentProcess agent;
    if (row.engine) agent.InstallEngine(row.engine);
    agent.Start();
    const int status = agent.Wait();
    // An assertion, because WEXITSTATUS has a meaning only for a process that exited by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.status);
    EXPECT_EQ(agent.LastClientLogEntry(), std::string("Client shutdown (") + row.reason + ")");
    EXPECT_EQ(agent.LastShutdownReason(), row.reason);
    ExpectUninitializeLinesInOrder(agent);
  }
}

// The inspector folder at start-up, against the engine's language range
// 10-10 and the program's context 24-24: each library's debug lines, or
// none where it is skipped without a message.
TEST(ClientProcessTest, InspectorLibrariesAreCheckedAndLoadedOnceEach) {
  struct InspectorCase {
    const char* file;
    const char* name;  // its name in the inspector folder
    // The outcome selects the one message expected for the library: its bare path for kLoaded,
    // IncompatibleInspector for kIncompatible and ErrorLoadingInspector for kFailsToLoad. For
    // kSilent none of them may appear.
    enum { kLoaded, kIncompatible, kSilent, kFailsToLoad } outcome;
  };
  // The ranges in the names show the rule. Language 9-12 contains the engine's 10 and loads, while
  // 5-9 ends below it. Context 20-30 contains 24 and loads, while 20-23 stops one short.
  const InspectorCase inspectors[] = {
      {KLD_TEST_INSPECTOR_FILE, "libTestInspector.so", InspectorCase::kLoaded},
      {KLD_INSPECTOR_UPPER_NAME_FILE, "libUpperInspector.so", InspectorCase::kLoaded},
      {KLD_INSPECTOR_OTHER_NAME_FILE, "libMisnamedInspector.so", InspectorCase::kSilent},
      {KLD_INSPECTOR_LANGUAGE_5_9_FILE, "libLanguage59Inspector.so", InspectorCase::kIncompatible},
      {KLD_INSPECTOR_LANGUAGE_9_12_FILE, "libLanguage912Inspector.so", InspectorCase::kLoaded},
      {KLD_INSPECTOR_CONTEXT_20_23_FILE, "libContext2023Inspector.so", InspectorCase::kIncompatible},
      {KLD_INSPECTOR_CONTEXT_20_30_FILE, "libContext2030Inspector.so", InspectorCase::kLoaded},
      {KLD_INSPECTOR_WITHOUT_BLOCK_FILE, "libNoBlockInspector.so", InspectorCase::kIncompatible},
      {KLD_INSPECTOR_UNLOADABLE_FILE, "libUnloadableInspector.so", InspectorCase::kFailsToLoad},
      // Two of one module name: the first in folder order (byte order of
      // the names, upper case first) is loaded, the other skipped. Only
      // names ending in ".so" are looked at.
      {KLD_INSPECTOR_TWIN_SECOND_FILE, "LIBTWININSPECTOR.so", InspectorCase::kLoaded},
      {KLD_INSPECTOR_TWIN_FIRST_FILE, "libTwinInspector.so", InspectorCase::kSilent},
  };
  AgentProcess agent;
  agent.InstallEngine(KLD_ENGINE_FILE);
  const std::string folder = agent.Lib() + "/Inspectors";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // The built file is copied under the row's name, since the name in the folder decides the order
  // and may differ on purpose from the module name inside.
  for (const InspectorCase& row : inspectors) testsupport::WriteFile(folder + "/" + row.name, testsupport::ReadFile(row.file));
  // A file of another type is no inspector.
  testsupport::WriteFile(folder + "/notes.txt", "not a library\n");
  // "-noservice" in another letter case and place keeps the foreground.
  agent.Start({"extra", "-NOSERVICE"});
  const int status = agent.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  // The inspectors do not decide the end: with the engine accepted and no masthead named, the
  // start stops at the masthead, also after an incompatible or unloadable library.
  EXPECT_EQ(WEXITSTATUS(status), 21);

  const std::string debug = testsupport::ReadFile(agent.DebugFile());
  const std::size_t begin = debug.find("DebugMessage (Loading Inspector Libraries)");
  const std::size_t end = debug.find("DebugMessage (Done Loading Inspector Libraries)");
  ASSERT_NE(begin, std::string::npos) << debug;
  ASSERT_NE(end, std::string::npos) << debug;
  ASSERT_LT(begin, end);
  // Only the part between the two marks is searched, so a path mentioned elsewhere in the log
  // cannot count as a load message.
  const std::string loading = debug.substr(begin, end - begin);
  std::string unloadable;
  for (const InspectorCase& row : inspectors) {
    SCOPED_TRACE(row.name);
    const std::string path = folder + "/" + row.name;
    // The closing parenthesis is part of the search text, so the path must match to its end.
    const bool loaded = loading.find("DebugMessage (" + path + ")") != std::string::npos;
    const bool incompatible = loading.find("IncompatibleInspector. (" + path + ")") != std::string::npos;
    const bool failed = loading.find("ErrorLoadingInspector (" + path + ")") != std::string::npos;
    EXPECT_EQ(loaded, row.outcome == InspectorCase::kLoaded) << loading;
    EXPECT_EQ(incompatible, row.outcome == InspectorCase::kIncompatible) << loading;
    EXPECT_EQ(failed, row.outcome == InspectorCase::kFailsToLoad) << loading;
    // First and last occurrence are the same when the path is there once, and also when it is
    // absent, since both searches then return npos. Two messages for one library would differ.
    EXPECT_EQ(loading.find(path + ")"), loading.rfind(path + ")")) << "one line at most";
    if (row.outcome == InspectorCase::kFailsToLoad) unloadable = path;
  }
  EXPECT_EQ(loading.find("notes.txt"), std::string::npos);
  // The loader's own reason goes to the standard error stream.
  const std::string errors = testsupport::ReadFile(agent.StderrFile());
  // Relies on the loop above having met the row that fails to load; its path must appear in the
  // loader's message next to the undefined symbol's name.
  EXPECT_NE(errors.find(unloadable), std::string::npos) << errors;
  EXPECT_NE(errors.find("kld_inspector_symbol_nobody_defines"), std::string::npos) << errors;
}

// Holds the agent at its first debug line: with no reader the line waits.
// By then it holds the single-instance lock and has written nothing else.
void HoldAtStart(AgentProcess& agent) {
  agent.Start();
  // Needs an agent made with a FIFO and no open reader. A failed assertion here leaves only this
  // helper, not the calling test.
  ASSERT_TRUE(agenttest::WaitBlockedInOpen(agent.Pid()));
}

// The signal is delivered while the agent is held at its first line, so the stop request comes at
// the same known point in every run.
TEST(ClientProcessTest, StopSignalsShutDownInOrderWithTheServiceManagerReason) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    AgentProcess agent(true);
    agent.InstallEngine(KLD_ENGINE_FILE);
    DebugReader reader(agent.DebugFile());
    HoldAtStart(agent);
    ::kill(agent.Pid(), signal);
    // The reader may open only after the handler has run. Otherwise the agent could go on to its
    // missing masthead and end with 21 before the signal counts.
    ASSERT_TRUE(agenttest::WaitHandlerSpent(agent.Pid(), signal));
    reader.Open();
    const pid_t pid = agent.Pid();
    // Draining has to come before Wait: with a reader that takes nothing, the agent could block on
    // its output and Wait would not return.
    reader.Drain(pid);
    const int status = agent.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 0, although no masthead is named, shows that the stop request took precedence
    // over the start-up failure.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(agent.LastClientLogEntry(), "Client shutdown (Service manager stop request)");
    EXPECT_EQ(agent.LastShutdownReason(), "Service manager stop request");
    EXPECT_EQ(agenttest::Matching(reader.Lines(), kUninitializeLines), kUninitializeLines);
  }
}

// The handler works for one signal only. After that SIGTERM has its default action again and kills
// the process, wherever its shutdown stands.
TEST(ClientProcessTest, ASecondStopSignalDuringTheShutdownEndsTheProcessWithoutRecord) {
  AgentProcess agent(true);
  agent.InstallEngine(KLD_ENGINE_FILE);
  HoldAtStart(agent);
  // The first stop is on its way out (its handler is spent), held at its
  // next debug line.
  ::kill(agent.Pid(), SIGTERM);
  ASSERT_TRUE(agenttest::WaitHandlerSpent(agent.Pid(), SIGTERM));
  // This second wait must follow the handler check: before it, the agent is still blocked at its
  // first line and the answer would tell nothing about the shutdown.
  ASSERT_TRUE(agenttest::WaitBlockedInOpen(agent.Pid()));
  ::kill(agent.Pid(), SIGTERM);
  const int status = agent.Wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(agent.ClientLog().find("Client shutdown"), std::string::npos);
  // The record is written late in the shutdown, so a process killed before it leaves neither a log
  // entry nor a section in the settings file.
  EXPECT_EQ(agent.LastShutdownReason(), "<none>");
}

TEST(ClientProcessTest, HangupEndsTheProcessWithoutRecord) {
  AgentProcess agent(true);
  agent.InstallEngine(KLD_ENGINE_FILE);
  HoldAtStart(agent);
  ::kill(agent.Pid(), SIGHUP);
  const int status = agent.Wait();
  // The process is ended by the signal itself, not by an exit of its own, so no shutdown step runs
  // and no record is made.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  EXPECT_EQ(agent.LastShutdownReason(), "<none>");
}

TEST(ClientProcessTest, PipeAndAlarmSignalsNeverEndTheProcess) {
  AgentProcess agent(true);
  agent.InstallEngine(KLD_ENGINE_FILE);
  DebugReader reader(agent.DebugFile());
  HoldAtStart(agent);
  // Both signals are sent repeatedly, because a handler that is good for one delivery could pass a
  // single round and let a later signal kill the agent.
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

// The first agent is held with the lock in its hands, so it changes nothing while the second one
// tries. Any difference in the storage would come from the second.
TEST(ClientProcessTest, ASecondAgentIsRefusedAndTouchesNothing) {
  AgentProcess first(true);
  first.InstallEngine(KLD_ENGINE_FILE);
  DebugReader reader(first.DebugFile());
  HoldAtStart(first);

  // The second agent shares the storage; its own settings file names its
  // own debug file, so it does not wait for the first one's reader.
  AgentProcess second;
  // Replaces the file that the constructor wrote. Only the storage and library paths point to the
  // first agent; the debug file stays in the second one's own folder.
  testsupport::WriteFile(second.Settings(),
                         "[Software\\Klonda\\CorvaneClient\\GlobalOptions]\n"
                         "StoragePath = " + first.Root() + "\n"
                         "LibPath = " + first.Lib() + "\n"
                         "[Software\\Klonda\\CorvaneClient\\Settings\\Client\\_KLDClient_EMsg_Detail]\n"
                         "value = 10\n"
                         "[Software\\Klonda\\CorvaneClient\\Settings\\Client\\_KLDClient_EMsg_File]\n"
                         "value = " + second.DebugFile() + "\n");
  // Both states are taken before the second start and compared after its end. The settings are
  // included because an ordinary end would write a shutdown reason there.
  const std::string storage = agenttest::TreeSnapshot(first.Root());
  const std::string settings = testsupport::ReadFile(second.Settings());
  second.Start({"-NoService"});
  const int status = second.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  // Status 26 stands for the refused start, apart from the start-up failures 18, 19 and 21 of the
  // other tests.
  EXPECT_EQ(WEXITSTATUS(status), 26);
  EXPECT_EQ(testsupport::ReadFile(second.StderrFile()), "KLDClient is already running.\n");
  EXPECT_EQ(agenttest::TreeSnapshot(first.Root()), storage);
  EXPECT_EQ(testsupport::ReadFile(second.Settings()), settings);

  // The first agent's lock, as the kernel lists it.
  struct stat lockFile {};
  ASSERT_EQ(::stat((first.Root() + "/.KLDClientRunning.write").c_str(), &lockFile), 0);
  const std::string locks = testsupport::ReadFile("/proc/locks");
  // The kernel lists a lock's file as device numbers and inode, joined by colons and followed by a
  // space. With both marks, inode 123 does not match 1234 or 5123.
  EXPECT_NE(locks.find(":" + std::to_string(lockFile.st_ino) + " "), std::string::npos) << locks;

  reader.Open();
  reader.Drain(first.Pid());
  // The first agent must be gone before the next start, which would otherwise be refused again.
  first.Wait();
  // Once the first has ended, a new start runs.
  second.Start();
  const int again = second.Wait();
  ASSERT_TRUE(WIFEXITED(again));
  // With 21 instead of 26, the start got past the lock and ended only at the missing masthead.
  EXPECT_EQ(WEXITSTATUS(again), 21);
}

// A killed agent runs no cleanup. The test shows that nothing it leaves in the storage keeps a
// later start from taking the lock.
TEST(ClientProcessTest, AStartAfterAKilledAgentRuns) {
  AgentProcess agent(true);
  agent.InstallEngine(KLD_ENGINE_FILE);
  DebugReader reader(agent.DebugFile());
  HoldAtStart(agent);
  ::kill(agent.Pid(), SIGKILL);
  // Waits for the end of the killed process, so that its lock is released before the new start
  // asks for it.
  agent.Wait();
  // Opened before the start, so the new agent finds a reader and is not held at its first line.
  reader.Open();
  agent.Start();
  reader.Drain(agent.Pid());
  const int status = agent.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 21);
}

// The client-log entries that the commands write (the registration writes
// its own between them).
std::vector<std::string> CommandEntries(const AgentProcess& agent) {
  // These are beginnings of entries: "Gather" also covers GatherAction, GatherNow and GatherHash.
  // "Register command" is spelled out further so that the registration's own entries are not taken
  // for commands.
  static const char* const kCommands[] = {"Gather", "Refresh", "ForceRefresh", "QuickForceRefresh", "Register command",
                                          "DownloadPing", "ResendReport"};
  std::vector<std::string> entries;
  const std::string log = agent.ClientLog();
  for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = log.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only entries have the three-space indent; the other lines of the log are skipped.
    if (line.rfind("   ", 0) != 0) continue;
    line.erase(0, 3);
    for (const char* command : kCommands) {
      if (line.rfind(command, 0) == 0) {
        entries.push_back(line);
        break;
      }
    }
  }
  return entries;
}

// SIGTERM to an agent in its loop: exit 0 and the service manager's record.
void StopInOrder(AgentProcess& agent) {
  ::kill(agent.Pid(), SIGTERM);
  const int status = agent.Wait();
  // A failure here returns from this helper alone; the calling test goes on with its next
  // statement.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(agent.LastClientLogEntry(), "Client shutdown (Service manager stop request)");
  EXPECT_EQ(agent.LastShutdownReason(), "Service manager stop request");
}

// One command to send, with the client-log entries it must cause. An empty list means that the
// command is taken without any entry.
struct Datagram {
  std::uint32_t id;
  std::uint32_t version;
  // True sends the CRC of the gather URL as the second argument, false sends that value plus one,
  // which no longer matches the action site.
  bool matchingHash;
  std::vector<std::string> lines;
};

// All commands go to one running agent, one after the other, and the log is compared as a whole at
// the end. A missing, additional or misplaced entry therefore fails the test, whichever command
// caused it.
TEST(ServiceLoopProcessTest, ASignedMastheadReachesTheLoopWhichAnswersDatagramsAndStopsInOrder) {
  AgentProcess agent;
  agent.InstallEngine(KLD_ENGINE_FILE);
  // Before Start, because the masthead's path is handed over in the child's environment and the
  // trust anchor through the settings file.
  agent.SignMasthead();
  agent.Start();
  ASSERT_TRUE(agent.WaitForDebugLine("Entering service loop")) << testsupport::ReadFile(agent.DebugFile());
  const std::uint32_t hash = agenttest::PythonCrc(agent.GatherURL());
  // A new action site holds version 0 until it is gathered.
  const std::vector<Datagram> datagrams = {
      {0, 0, false, {}},
      {1, 0, false, {"Gather command received"}},
      {2, 0, false, {"GatherAction command received", "GatherAction: Version up to date, gathering skipped"}},
      {2, 7, false, {"GatherAction command received", "GatherAction: Version difference, gathering action site"}},
      {3, 0, false, {"Refresh command received"}},
      {4, 7, false, {"ForceRefresh command received", "ForceRefresh: Version difference, gathering action site"}},
      {5, 0, false, {"QuickForceRefresh command received", "QuickForceRefresh: Version up to date, skipping gather"}},
      {5, 7, false,
       {"QuickForceRefresh command received", "QuickForceRefresh: Version difference, gathering action site",
        "QuickForceRefresh: No new site data"}},
      {6, 0, false, {"GatherNow command received"}},
      {8, 3, false, {"DownloadPing command received"}},
      {9, 0, true, {"GatherHash command received", "GatherHash: already have this version of site"}},
      {9, 0, false, {"GatherHash command received", "GatherHash: no matching site"}},
      {10, 7, true, {"ForceRefreshHash command received", "ForceRefreshHash: Matching site found, attempting gather"}},
      {10, 7, false, {"ForceRefreshHash command received", "ForceRefreshHash: No matching site found"}},
      {11, 7, true,
       {"QuickForceRefreshHash command received", "QuickForceRefreshHash: Matching site found, attempting gather",
        "QuickForceRefreshHash: No new site data"}},
      {12, 0, false, {"ResendReport command received"}},
      {1, 0, false, {"Gather command received"}},
      {13, 0, false, {}},
      {7, 0, false, {"Register command received"}},
  };
  std::vector<std::string> expected;
  std::size_t taken = 0;
  for (const Datagram& datagram : datagrams) {
    // Adding one always gives another value; at the largest number it wraps to 0.
    const std::uint32_t argument2 = datagram.matchingHash ? hash : hash + 1;
    // Counted before the command is sent. The agent has registered before, so only one more line
    // than now proves the new registration.
    const std::size_t registered = agent.DebugLineCount("DebugMessage (Registered)");
    // The loop takes one command a pass: the next is sent once this one is
    // taken, so none waits behind another. A command that arrives during an
    // evaluation is seen there first and taken by the loop afterwards.
    const std::string words = std::to_string(datagram.id) + " " + std::to_string(datagram.version) + " " +
                              std::to_string(argument2);
    const std::string takenAtOnce = "NewCommandArrived " + words + " (used)";
    const std::string takenLater = "NewCommandUsed " + words;
    // A count and not a mere search, because command 1 is sent twice with the same words: the
    // second must not be taken as seen on account of the first one's line. The sum covers both
    // ways of being taken.
    const std::size_t before = agent.DebugLineCount(takenAtOnce) + agent.DebugLineCount(takenLater);
    agent.SendCommand(datagram.id, datagram.version, argument2);
    bool seen = false;
    // 6000 rounds of 20 ms give a limit of about two minutes, after which the assertion below
    // reports the end of the log.
    for (int round = 1; round <= 6000 && !seen; ++round) {
      seen = agent.DebugLineCount(takenAtOnce) + agent.DebugLineCount(takenLater) > before;
      if (!seen) ::usleep(20000);
    }
    const std::string debug = testsupport::ReadFile(agent.DebugFile());
    ASSERT_TRUE(seen) << takenAtOnce << "\nThe debug log's end:\n" << debug.substr(debug.size() - std::min<std::size_t>(debug.size(), 6000));
    // Register and ResendReport register anew before the next command.
    if (datagram.id == 7 || datagram.id == 12) {
      // Without this wait the entries of the next command could mix with a registration still
      // under way.
      ASSERT_TRUE(agent.WaitForDebugLine("DebugMessage (Registered)", registered + 1));
    }
    ++taken;
    expected.insert(expected.end(), datagram.lines.begin(), datagram.lines.end());
  }
  EXPECT_EQ(taken, datagrams.size());
  StopInOrder(agent);
  // Read after the agent has ended, so that no entry is still to come. Commands 0 and 13 expect
  // none, and an entry that either caused would shift the rest.
  EXPECT_EQ(CommandEntries(agent), expected);
  ExpectUninitializeLinesInOrder(agent);
}

// One set of trust settings with one masthead, and whether the agent reaches its loop with them.
// Where it does not, debugLine tells the causes apart, since the exit status is 21 each time.
struct TrustCase {
  const char* name;
  // Settings of the GlobalOptions section; "$PKI" stands for the PKI folder.
  std::vector<std::pair<std::string, std::string>> settings;
  const char* masthead;  // a masthead of the PKI folder; null: none named
  bool reachesLoop;      // else it ends with 21
  std::string debugLine;  // a part of its debug log (may be empty)
};

TEST(ServiceLoopProcessTest, TrustAnchorSettingsAndTheMastheadDecideTheStart) {
  // This agent is never started. It makes the PKI and the mastheads once for all rows and has to
  // outlive the loop, because the rows use files in its folder.
  AgentProcess signer;
  signer.SignMasthead();
  signer.SignMastheadVariant("older", 1, "actionowner");
  signer.SignMastheadVariant("newer", 3, "actionowner");
  signer.SignMastheadVariant("content", 2, "contentowner");
  const std::string pki = signer.PkiFolder();
  // The length is given explicitly because the bytes include a zero, at which a plain C string
  // would end. The two files differ by the last octet, eight against seven.
  testsupport::WriteFile(pki + "/arc8.bin", std::string("\x2B\x06\x01\x04\x01\x00\x09\x09", 8));
  testsupport::WriteFile(pki + "/arc7.bin", std::string("\x2B\x06\x01\x04\x01\x00\x09", 7));
  // Eight paths made from four different files: the setting asks for eight names, and repeated
  // ones are accepted.
  const std::string eight = "$PKI/actionreg.der;$PKI/contentreg.der;$PKI/actionowner.der;$PKI/contentowner.der;"
                            "$PKI/actionreg.der;$PKI/actionreg.der;$PKI/contentreg.der;$PKI/contentreg.der";
  const std::string root = "$PKI/root.der";
  const TrustCase cases[] = {
      {"root, pairs and arc named", {{"RootCertificateFile", root}, {"NamePairCertificateFiles", eight},
                                     {"PrivateArcFile", "$PKI/arc8.bin"}}, "actionsite.eml", true,
       "Trust anchors read from the settings"},
      {"no root named (none built in)", {}, "actionsite.eml", false, ""},
      {"another certificate as the root", {{"RootCertificateFile", "$PKI/actionreg.der"}}, "actionsite.eml", false,
       "Trust anchors read from the settings"},
      {"relative root path", {{"RootCertificateFile", "pki/root.der"}}, "actionsite.eml", false,
       "Trust anchor setting unusable (RootCertificateFile is not an absolute path: pki/root.der)"},
      {"missing root file", {{"RootCertificateFile", "$PKI/none.der"}}, "actionsite.eml", false,
       "Trust anchor setting unusable (RootCertificateFile: $PKI/none.der cannot be read"},
      {"root in PEM form", {{"RootCertificateFile", "$PKI/root.pem"}}, "actionsite.eml", false,
       "Trust anchor setting unusable (RootCertificateFile: $PKI/root.pem is no DER certificate)"},
      {"three pair files", {{"RootCertificateFile", root},
                            {"NamePairCertificateFiles", "$PKI/actionreg.der;$PKI/contentreg.der;$PKI/root.der"}},
       "actionsite.eml", false, "Trust anchor setting unusable (NamePairCertificateFiles names 3 files, not eight)"},
      {"arc of 7 octets", {{"RootCertificateFile", root}, {"PrivateArcFile", "$PKI/arc7.bin"}}, "actionsite.eml",
       false, "Trust anchor setting unusable (PrivateArcFile: $PKI/arc7.bin does not hold 8 octets)"},
      {"masthead path unset", {{"RootCertificateFile", root}}, nullptr, false, ""},
      {"masthead of version 1", {{"RootCertificateFile", root}}, "older.eml", false, "MastheadIncompatible"},
      {"masthead of version 3", {{"RootCertificateFile", root}}, "newer.eml", false, "MastheadIncompatible"},
      {"content-site masthead", {{"RootCertificateFile", root}}, "content.eml", false, "MastheadIncompatible"},
  };
  // Takes its text by value and replaces until no marker is left, so several paths in one setting
  // all expand. The folder's path must not contain the marker itself, or the loop would not end.
  auto expand = [&pki](std::string text) {
    for (std::size_t at; (at = text.find("$PKI")) != std::string::npos;) text.replace(at, 4, pki);
    return text;
  };
  for (const TrustCase& row : cases) {
    SCOPED_TRACE(row.name);
    AgentProcess agent;
    agent.InstallEngine(KLD_ENGINE_FILE);
    for (const auto& setting : row.settings) agent.SetGlobalOption(setting.first, expand(setting.second));
    // An empty path leaves the variable out of the child's environment, which is the case of the
    // row without a masthead.
    agent.SetMasthead(row.masthead ? pki + "/" + row.masthead : std::string());
    agent.Start();
    if (row.reachesLoop) {
      ASSERT_TRUE(agent.WaitForDebugLine("Entering service loop")) << testsupport::ReadFile(agent.DebugFile());
      StopInOrder(agent);
    } else {
      const int status = agent.Wait();
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 21);
      // The recorded reason is the same for a bad setting and for a bad masthead, so the debug
      // line checked below is what names the cause.
      EXPECT_EQ(agent.LastShutdownReason(), "Failed loading action site masthead");
      EXPECT_EQ(testsupport::ReadFile(agent.DebugFile()).find("Entering service loop"), std::string::npos);
    }
    // Looked at after the agent has ended, when the log is complete. The expected line is expanded
    // too, because some messages quote the path from the setting.
    EXPECT_NE(testsupport::ReadFile(agent.DebugFile()).find(expand(row.debugLine)), std::string::npos)
        << testsupport::ReadFile(agent.DebugFile());
  }
}

// Three starts on one storage: the first stores the masthead, the second offers one that fits the
// stored file list, and the third offers one that does not. Each start builds on the files left by
// the one before.
TEST(ServiceLoopProcessTest, AChangedMastheadIsCopiedInWhenItSignsTheFileListElseTheClientResets) {
  AgentProcess agent;
  agent.InstallEngine(KLD_ENGINE_FILE);
  agent.SignMasthead();
  agent.Start();
  ASSERT_TRUE(agent.WaitForDebugLine("Entering service loop"));
  StopInOrder(agent);
  const std::string local = agent.Root() + "/__KLDData/actionsite/__Local";
  // Shows that the first start stored the masthead byte for byte. The later comparisons mean
  // something only with this starting point, hence an assertion.
  ASSERT_EQ(testsupport::ReadFile(local + "/Masthead"), testsupport::ReadFile(agent.Masthead()));

  // The stored file list is signed by the same owner as the new masthead.
  const std::string listText = "Content-Type: multipart/x-directory2; boundary=\"b\"\r\nversion: 3\r\n\r\n--b--\r\n";
  const std::string list = agent.SignWithPki("filelist", listText);
  testsupport::WriteFile(local + "/FileList", testsupport::ReadFile(list));
  // The additional header line makes this masthead differ from the stored one, so the agent has a
  // change to check and the copy below can be told from the old file.
  const std::string compatible =
      agent.SignMastheadVariant("compatible", 2, "actionowner", "x-remedon-site-update-frequency: Two Weeks");
  agent.SetMasthead(compatible);
  agent.Start();
  ASSERT_TRUE(agent.WaitForDebugLine("Entering service loop"));
  StopInOrder(agent);
  // The debug log is emptied at each start, so this line can only come from the second run.
  EXPECT_NE(testsupport::ReadFile(agent.DebugFile()).find("Action site masthead keys are compatible"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(local + "/Masthead"), testsupport::ReadFile(compatible));
  // The client log is not emptied between runs, so the absence of a reset has to be checked before
  // the third start causes one.
  EXPECT_EQ(agent.ClientLog().find("starting client reset"), std::string::npos);

  // A file list that the new masthead does not sign: a hard reset, and the
  // stored masthead is not replaced by the check.
  testsupport::WriteFile(local + "/FileList", listText);
  // Signed by the same owner as before. What differs in this round is the stored list, which is
  // now plain text without a signature.
  const std::string incompatible =
      agent.SignMastheadVariant("incompatible", 2, "actionowner", "x-remedon-site-update-frequency: One Day");
  agent.SetMasthead(incompatible);
  agent.Start();
  // The reset does not end the agent: it still reaches its loop with the new masthead and can be
  // stopped in the usual way.
  ASSERT_TRUE(agent.WaitForDebugLine("Entering service loop")) << testsupport::ReadFile(agent.DebugFile());
  StopInOrder(agent);
  EXPECT_NE(agent.ClientLog().find("Action site masthead keys are not compatible, starting client reset"),
            std::string::npos);
}

TEST(ServiceLoopProcessTest, OfTwoAgentsStartedTogetherOneRunsAndOneIsRefused) {
  AgentProcess first;
  first.InstallEngine(KLD_ENGINE_FILE);
  first.SignMasthead();
  AgentProcess second;
  // After SignMasthead, since the masthead, the trust anchor setting and the port are copied at
  // this moment.
  second.ShareStorageWith(first);
  // Which agent wins is left to chance, so the start is repeated to give both orders an
  // opportunity.
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE(trial);
    first.Start();
    second.Start();
    // The loser ends by itself; the winner runs until it is stopped.
    while (first.Running() && second.Running()) ::usleep(2000);
    // The loop above ends once one of them has ended. If the first still runs, the second lost;
    // otherwise the first did. Both roles are fixed before Wait.
    AgentProcess& loser = first.Running() ? second : first;
    AgentProcess& winner = first.Running() ? first : second;
    const int refused = loser.Wait();
    ASSERT_TRUE(WIFEXITED(refused));
    EXPECT_EQ(WEXITSTATUS(refused), 26);
    // The winner must be in its loop before it is stopped, so that the signal meets a running
    // agent and the exit status is 0.
    ASSERT_TRUE(winner.WaitForDebugLine("Entering service loop"));
    ::kill(winner.Pid(), SIGTERM);
    const int status = winner.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::string refusals;
  for (int trial = 0; trial < 8; ++trial) refusals += "KLDClient is already running.\n";
  // Standard error is appended over all trials. Each has one loser with one message, so both files
  // together hold eight equal lines, however the wins were spread.
  EXPECT_EQ(testsupport::ReadFile(first.StderrFile()) + testsupport::ReadFile(second.StderrFile()), refusals);
}

// The lock has to cover the whole shutdown. If it were released before the record, a second agent
// could start on the storage while the first still writes to it.
TEST(ServiceLoopProcessTest, AStartDuringTheShutdownIsRefusedUntilTheRecordIsWritten) {
  AgentProcess first(true);
  first.InstallEngine(KLD_ENGINE_FILE);
  first.SignMasthead();
  DebugReader reader(first.DebugFile());
  // Opened before the start, because this agent is to run through to its loop instead of waiting
  // at its first line.
  reader.Open();
  first.Start();
  ASSERT_TRUE(reader.WaitFor("Entering service loop", first.Pid()));
  ::kill(first.Pid(), SIGTERM);
  ASSERT_TRUE(reader.WaitFor("StopActiveAction", first.Pid()));
  // Held at its next shutdown line, before the record.
  reader.Close();
  // Makes sure that the first agent stands still in its shutdown, with the lock held, when the
  // second one starts.
  ASSERT_TRUE(agenttest::WaitBlockedInOpen(first.Pid()));

  // Made with a plain debug file, so it runs without a reader while the first agent is held.
  AgentProcess second;
  second.ShareStorageWith(first);
  second.Start();
  const int refused = second.Wait();
  ASSERT_TRUE(WIFEXITED(refused));
  EXPECT_EQ(WEXITSTATUS(refused), 26);
  // Confirms that the refusal came before the record was written and not after the shutdown had
  // finished.
  EXPECT_EQ(first.ClientLog().find("Client shutdown"), std::string::npos);

  reader.Open();
  // Lets the held shutdown run to its end; the record checked below is written in this stretch.
  reader.Drain(first.Pid());
  const int status = first.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(first.LastClientLogEntry(), "Client shutdown (Service manager stop request)");
  second.Start();
  // The same object that was refused now gets in with unchanged settings, so the only difference
  // is that the first agent has ended.
  ASSERT_TRUE(second.WaitForDebugLine("Entering service loop"));
  StopInOrder(second);
}

// The python fixture's own road, as a python test would take it: lay out,
// start, wait for the loop, one datagram, stop.
TEST(ServiceLoopProcessTest, ThePythonFixtureStartsAnAgentThatAnswersAndStops) {
  testsupport::TempDir folder;
  testsupport::WriteFile(folder.File("road.py"),
                         "import os, sys\n"
                         "sys.path.insert(0, os.path.dirname(sys.argv[1]))\n"
                         "from AgentFixture import AgentFixture\n"
                         "fixture = AgentFixture(sys.argv[2], engine=sys.argv[3], program=sys.argv[4])\n"
                         "fixture.sign_masthead()\n"
                         "agent = fixture.start()\n"
                         "print(agent.wait_for('Entering service loop'))\n"
                         "agent.send_command(1)\n"
                         "print(agent.wait_for('Gather command received'))\n"
                         "print(agent.stop())\n"
                         "fixture.relay.stop()\n");
  // The arguments are, in order, the fixture module, a folder for the agent, the engine and the
  // program. The script uses the first one's folder to find the module to import.
  const testsupport::CommandResult road =
      testsupport::RunCommand("python3 '" + folder.File("road.py") + "' '" AGENT_FIXTURE_PY "' '" +
                              folder.File("agent") + "' '" KLD_ENGINE_FILE "' '" KLDCLIENT_PATH "' 2>&1");
  EXPECT_EQ(road.status, 0) << road.out;
  // One line for each print: both waits succeeded, and the stop gave 0. As standard error is
  // merged in, a warning or traceback would fail the comparison too.
  EXPECT_EQ(road.out, "True\nTrue\n0\n");
}

}  // namespace
