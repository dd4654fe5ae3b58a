// One action from the relevant-action list to its recorded end, pass by
// pass: content built by python3's email package, signed by the openssl
// command line, notations read back by python3's struct module.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ActionData.h"
#include "ActionFixture.h"
#include "ActionRunFixture.h"
#include "ActionReminderUI.h"
#include "ActionServices.h"
#include "ActionState.h"
#include "ActionStateBlock.h"
#include "ActionTestSupport.h"
#include "ActiveAction.h"
#include "AnalysisContentReaders.h"
#include "CertificateTestPKI.h"
#include "ClientDownloadManager.h"
#include "ConsoleUser.h"
#include "DialogTestSupport.h"
#include "EngineLibrary.h"
#include "KlondaContext.h"
#include "OptionsManager.h"
#include "PendingRestart.h"
#include "PostponeList.h"
#include "ReportManager.h"
#include "SignedTestFiles.h"
#include "StoragePath.h"

namespace {

using actiontest::ActionMessage;
using actionrun::ActionAnswers;
using actionrun::kActionGather;
using actionrun::ActionRun;
using actionrun::RestartRecorder;
using actionrun::WithDialog;

// Enter has already spent the first pass on the high-priority scan, so the two passes here do
// different work: the first takes the action and the second runs all three lines and ends it. The
// recorded line is the next one to run, so three lines end at 4.
TEST_F(ActionRun, ASignedThreeLineScriptRunsToLineFourAndIsRecorded) {
  Enter({Action("// one\r\n// two\r\n// three\r\n")});
  ActionManager& manager = ActionManager::The();
  Pass();
  ASSERT_TRUE(manager.IsActiveAction());
  EXPECT_TRUE(m_services.Logged("starting action"));
  // While an action is active the process itself sits in the site folder, which is why TearDown
  // changes back to the saved directory. getcwd with a null buffer allocates the string, so it has
  // to be freed.
  char* during = getcwd(nullptr, 0);
  EXPECT_EQ(std::string(during), Folder());
  std::free(during);
  Pass();
  EXPECT_FALSE(manager.IsActiveAction());
  const actiontest::StoredState state = Stored(0);
  EXPECT_EQ(state.runs, 1);
  EXPECT_EQ(state.attempts, 1);
  EXPECT_EQ(state.line, 4);
  EXPECT_EQ(state.endLine, 4);
  // In these tests bit 0 of the flags goes with a result code: it is set where 220 or 222 is
  // expected and clear where the code is 0.
  EXPECT_EQ(state.flags & 1, 0);
  EXPECT_EQ(state.code, 0);
  EXPECT_EQ(state.end, m_ports.now.Microseconds());
  EXPECT_TRUE(ReportManager::The().GetReportPending());
  // The order matters here: 77, the value of the remedon-context field, is re-evaluated before the
  // action's own id, 100.
  EXPECT_EQ(m_ports.reEvaluated, (std::vector<unsigned long>{77, 100}));
}

// A failing line stops the script where it stands: the record keeps 2, the failing line's own
// number, and the third line is not reached. The failure shows in the message's kFailed flag,
// while the stored code stays 0 with bit 0 clear.
TEST_F(ActionRun, AFailingSecondLineEndsTheActionThere) {
  Enter({Action("// one\r\nregset \"[HKEY_LOCAL_MACHINE]\" \"a\"=\"b\"\r\n// three\r\n")});
  Pass();
  Pass();
  EXPECT_FALSE(ActionManager::The().IsActiveAction());
  const actiontest::StoredState state = Stored(0);
  EXPECT_EQ(state.line, 2);
  EXPECT_EQ(state.flags & 1, 0);
  EXPECT_EQ(state.code, 0);
  EXPECT_TRUE(Location(0).GetFlags() & messageflags::kFailed);
}

// Each row enters a fresh action with its own post-action-shutdown field and runs it to the end.
// The first two rows schedule something. The third names a command that is neither a restart nor a
// shutdown, and the fourth has a valid restart but a script whose only line fails.
TEST_F(ActionRun, TheRestartAfterAnActionIsScheduledOnlyWhenItSucceededAndNamesOne) {
  struct Row {
    const char* postAction;
    const char* script;
    // 0 means that no restart may be pending after the row.
    ActionShellParser::CommandType type;
    // True when the field carries a number after the command. The first row's 9999999999 does not
    // fit in 32 bits and must still count as a delay.
    bool useDelay;
  } rows[] = {
      {"restart 9999999999", "// one\r\n", ActionShellParser::cRestart, true},
      {"shutdown", "// one\r\n", ActionShellParser::cShutdown, false},
      {"run /bin/true", "// one\r\n", 0, false},
      {"restart 5", "regset \"a\"\r\n", 0, false},
  };
  ActionManager& manager = ActionManager::The();
  for (const Row& row : rows) {
    ActionMessage message = Action(row.script);
    message.fields.insert(message.fields.begin(), {"post-action-shutdown", row.postAction});
    Enter({message});
    // The pending restart lives in the one ActionManager, so it is emptied before the run to make
    // sure that what is read afterwards comes from this row.
    manager.ClearPendingRestart();
    RunToCompletion();
    // Completed looks for its text in all debug lines gathered so far. Left in place, this row's
    // line would make the next row's RunToCompletion return at once, before its action had run.
    m_services.debug.clear();
    const ActionManager::PendingRestart& restart = manager.GetPendingRestart();
    EXPECT_EQ(restart.pending, row.type != 0) << row.postAction;
    EXPECT_EQ(restart.commandType, row.type) << row.postAction;
    EXPECT_EQ(restart.useDelay, row.useDelay) << row.postAction;
    if (row.type != 0) {
      EXPECT_EQ(restart.actionId, 100u);
      const actiontest::StoredState state = Stored(0);
      EXPECT_EQ(state.flags & 1, 1);
      // A scheduled restart and a scheduled shutdown leave the same code, 220; the command type
      // tells them apart.
      EXPECT_EQ(state.code, 220);
    }
    manager.ClearPendingRestart();
    // Enter builds the new content file before the assignment drops the old one. Resetting here
    // makes sure the old file is gone before the next row creates its own under the same name.
    m_file.reset();
    manager.ClearRelevantActionList();
  }
}

// One member per take: the fresh group passes its constraints once, each
// completed member moves the leader on, and the group ends by asking for
// its restart.
TEST_F(ActionRun, AGroupRunsItsMembersInOrderAndThenItsRestart) {
  InstallAnalysisContentReaders();
  actiontest::FalseTextGuard guard;
  // The guard counts clause tests, which shows how much of the group's relevance is evaluated at
  // each take.
  m_ports.clauseGuard = &guard;
  ActionManager& manager = ActionManager::The();
  manager.ClearPendingRestart();
  EnterGroup({{"action-retry-limit", "3"}, {"post-action-shutdown", "restart"}},
             {Action("// one\r\n"), Action("// two\r\n")});
  // Stored and Location take an entry's position in the content file, not its id. EnterGroup puts
  // the parent at 0, the leader (id 200) at 1 and the members (201, 202) from 2 on.
  const unsigned long leader = 1;
  Pass();
  ASSERT_TRUE(manager.IsActiveAction());
  EXPECT_EQ(manager.GetActiveAction()->ActionId(), 201u);
  EXPECT_GE(guard.tests, 3);  // activation, retry count, lock, ... and the member's clause
  actiontest::StoredState state = Stored(leader);
  // The leader's line counts members, not script lines: 1 while the first member runs, 2 once it
  // has completed and 3 after the second. The end line stays at 65535 while the group is under
  // way.
  EXPECT_EQ(state.line, 1);
  EXPECT_EQ(state.endLine, 65535);
  EXPECT_EQ(state.attempts, 1);
  // The leader carries kFailed as soon as its first member is taken, so on an unfinished group the
  // flag does not mean that a member failed.
  EXPECT_TRUE(Location(leader).GetFlags() & messageflags::kFailed);
  RunToCompletion();
  EXPECT_EQ(Stored(leader).line, 2);

  // Both resets separate the second take from the first: the old completion line would end the
  // next RunToCompletion early, and the count must cover member 202 alone.
  m_services.debug.clear();
  guard.tests = 0;
  Pass();  // the scan wraps to the list's start
  Pass();
  ASSERT_TRUE(manager.IsActiveAction());
  EXPECT_EQ(manager.GetActiveAction()->ActionId(), 202u);
  EXPECT_EQ(guard.tests, 1);  // only the member's own first clause
  EXPECT_TRUE(m_services.Logged("(action 202 ) starting sub action"));
  RunToCompletion();
  EXPECT_EQ(Stored(leader).line, 3);

  Pass();
  Pass();  // no member left: the group's restart is scheduled (nobody on the console)
  EXPECT_FALSE(manager.IsActiveAction());
  const ActionManager::PendingRestart& restart = manager.GetPendingRestart();
  EXPECT_TRUE(restart.pending);
  EXPECT_EQ(restart.commandType, ActionShellParser::cRestart);
  // The restart belongs to the group, so it is recorded under the leader's id and not under that
  // of the last member.
  EXPECT_EQ(restart.actionId, 200u);
  state = Stored(leader);
  EXPECT_EQ(state.flags & 1, 1);
  EXPECT_EQ(state.code, 220);
  manager.ClearPendingRestart();
  m_file.reset();
  manager.ClearRelevantActionList();
}

// The pending request and its execution are separate steps. Completion only records the request; a
// later pass hands it to the restart ports, and without ports it simply waits.
TEST_F(ActionRun, AScheduledShutdownRunsAtTheNextPassOnlyWhenRestartPortsAreInstalled) {
  ActionManager& manager = ActionManager::The();
  ActionMessage message = Action("// one\r\n");
  message.fields.insert(message.fields.begin(), {"post-action-shutdown", "shutdown"});
  Enter({message});
  manager.ClearPendingRestart();
  RunToCompletion();
  ASSERT_TRUE(manager.GetPendingRestart().pending);
  Pass();  // no restart ports: nothing is run, the request stays
  EXPECT_TRUE(manager.GetPendingRestart().pending);

  RestartRecorder recorder;
  m_ports.restarts = &recorder;
  Pass();
  // The recorder has a clock of its own, so the half minute passes only for the restart logic and
  // not for the action's dates.
  recorder.now += TimeInterval(30LL * 1000000);
  Pass();  // within the minute: nothing more
  EXPECT_EQ(recorder.commands, (std::vector<std::string>{"recorded-shutdown"}));
  // Running the command does not clear the request. It stays pending so that it can be tried again
  // if the machine is still up after the minute.
  EXPECT_TRUE(manager.GetPendingRestart().pending);
  // The recorder is a local of this test while the ports belong to the fixture and are still there
  // in TearDown, so the pointer has to be dropped before the recorder goes.
  m_ports.restarts = nullptr;
  manager.ClearPendingRestart();
  m_file.reset();
  manager.ClearRelevantActionList();
}

// The agent's download port, with the files handed back to the cache
// recorded.
class CacheRecordingPort : public ClientDownloadPort {
public:
  // Records the call and then passes it on unchanged, so the cache behaves as it would with the
  // plain port.
  void AddOrTouchFile(const FileLocation& file, bool utility, const Stringy& hashValue,
                      const Stringy& hashType) override {
    // One entry reads as path, blank, hash type, colon, hash value, which is the form the test
    // compares with.
    touched.push_back(std::string(file.FullPathName()) + " " + hashType.Text() + ":" + hashValue.Text());
    ClientDownloadPort::AddOrTouchFile(file, utility, hashValue, hashType);
  }
  // In call order, one entry per call, so a file handed back twice would show up twice.
  std::vector<std::string> touched;
};

// With the agent's download manager as the port: a file the cache holds
// is moved into the site's download folder, the action runs, and the file
// it leaves there goes back to the cache once it has completed.
TEST_F(ActionRun, AnActionThatRequiresACachedDownloadGetsItsFileAndRuns) {
  // Job folders and caches where the agent keeps them, below the data
  // folder (only there are job folders removed).
  const std::string global = StoragePath::GetGlobalLocation().FullPathName();
  // The download manager is a single shared object; both of its folders are set before the action
  // is entered, since its job and the cached file are looked for there.
  ClientDownloadManager& manager = ClientDownloadManager::The();
  manager.SetStoragePath(FileLocation((global + "/__Download").c_str()));
  manager.SetCacheLoc(FileLocation((global + "/__Cache").c_str()));
  const std::string bytes = "hello, download\n";
  // The digest comes from python3, independent of the code under test. It is taken over the raw
  // bytes, and the empty end keeps a line break out of the file name made from it.
  const std::string sha1 =
      testsupport::RunPython("import hashlib, sys\nprint(hashlib.sha1(sys.stdin.buffer.read()).hexdigest(), end='')", bytes);
  // A cached file is found by its digest, which is its name in the cache's Downloads folder.
  testsupport::WriteFile(global + "/__Cache/Downloads/" + sha1, bytes);
  CacheRecordingPort port;
  m_ports.downloads = &port;
  // The download folder is emptied only below the data folder, where the
  // agent keeps its sites.
  const std::string folder = std::string(StoragePath::GetDataLocation().FullPathName()) + "/downloadsite";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // This replaces the folder that SetUp prepared, so the certificate store has to be written again
  // in the new one. Both must happen before Enter, which already makes a pass.
  m_site.Get().SetFolder(FileLocation(folder.c_str()));
  testsupport::WriteFile(folder + "/CertStore.dat", std::string("\xA1\x00", 2));
  // The line gives name, digest, size (16 bytes here) and source. The source's host lies in the
  // reserved test domain, so the cache is where the file has to come from.
  ActionMessage message = Action("prefetch a.txt sha1:" + sha1 + " size:" + std::to_string(bytes.size()) +
                                 " http://files.example.test/a.txt\r\n// after\r\n");
  message.fields.insert(message.fields.begin(), {"action-requires-downloads", "1"});
  Enter({message});
  RunToCompletion();
  EXPECT_TRUE(m_services.Logged("JobReady - ok to start"));
  EXPECT_TRUE(m_services.Logged("starting action"));
  const std::string placed = std::string(m_site.Get().GetDownloadFolder().FullPathName()) + "/a.txt";
  EXPECT_EQ(testsupport::ReadFile(placed), bytes);
  // Exactly one entry: the file goes back to the cache once, from its place in the download folder
  // and with the digest the script named.
  EXPECT_EQ(port.touched, std::vector<std::string>{placed + " sha1:" + sha1});
  const actiontest::StoredState state = Stored(0);
  EXPECT_EQ(state.flags & 1, 0);
  // Two script lines, the prefetch and the comment, plus one.
  EXPECT_EQ(state.line, 3);
  m_ports.downloads = nullptr;
  m_file.reset();
  testsupport::RunCommand("rm -rf '" + folder + "' '" + global + "/__Download' '" + global + "/__Cache'");
}

TEST_F(ActionRun, ARefusedSignatureRecords222AtLineZeroAndIsNotTakenAgain) {
  Enter({Action("// one\r\n")}, "otherowner");
  Pass();
  EXPECT_FALSE(ActionManager::The().IsActiveAction());
  EXPECT_TRUE(m_services.Logged("action failed signature verification"));
  EXPECT_TRUE(ReportManager::The().GetReportPending());
  // The count is read after the refusal. Two further passes give the scan room to wrap round to
  // the list's start, and an unchanged count shows that the refused action was not even checked
  // for relevance again.
  const int checks = m_ports.relevanceChecks;
  Pass();
  Pass();
  EXPECT_EQ(m_ports.relevanceChecks, checks);
  const actiontest::StoredState state = Stored(0);
  EXPECT_EQ(state.flags & 1, 1);
  EXPECT_EQ(state.code, 222);
  EXPECT_EQ(state.line, 0);
}

TEST_F(ActionRun, AnInlineScriptIsWrittenWithLFOnlyAsAnExecutableFileThatIsGoneAfterwards) {
  // Links planted at the coming script names lead nowhere near the target.
  testsupport::TempDir planted;
  // The links point at this file, so a script written through one of them would overwrite its
  // text.
  const std::string target = planted.Path() + "/target";
  testsupport::WriteFile(target, "keep");
  const std::string data = StoragePath::GetDataLocation().FullPathName();
  for (int i = 0; i < 50; ++i) symlink(target.c_str(), (data + "/__kld" + std::to_string(i)).c_str());
  // The script reports on itself: it copies the very file it runs from and writes that file's
  // mode, both into the site folder. By the time the test can look, the script file is gone.
  Enter({Action("#!/bin/sh\r\ncp \"$0\" copy\r\nstat -c %a \"$0\" > mode\r\n", "application/x-sh")});
  RunToCompletion();
  EXPECT_EQ(testsupport::ReadFile(target), "keep");
  ASSERT_FALSE(ActionManager::The().IsActiveAction());
  // The carriage returns must be removed before the script is run; left in, the first line would
  // name an interpreter whose file name ends in one.
  EXPECT_EQ(testsupport::ReadFile(Folder() + "/copy"), "#!/bin/sh\ncp \"$0\" copy\nstat -c %a \"$0\" > mode\n");
  EXPECT_EQ(testsupport::ReadFile(Folder() + "/mode"), "700\n");
  EXPECT_EQ(Stored(0).line, 5);  // four lines (the last break ends an empty one) + 1
  // The count covers the planted links as well as the script's own file. grep ends with status 1
  // when it counts nothing, so the test compares the output and not the status.
  EXPECT_EQ(testsupport::RunCommand("ls -A '" + data + "' | grep -c '^__kld'").out, "0\n");
}

TEST_F(ActionRun, AnInlineScriptWithoutAnInterpreterLineStillCompletes) {
  Enter({Action("touch ran\r\n", "application/x-sh")});
  RunToCompletion();
  EXPECT_FALSE(ActionManager::The().IsActiveAction());
  EXPECT_NE(access((Folder() + "/ran").c_str(), F_OK), 0);
  const actiontest::StoredState state = Stored(0);
  EXPECT_EQ(state.flags & 1, 0);
  EXPECT_EQ(state.line, 3);
}

// The folder shows twice: the relative redirection puts the file there, and pwd writes the same
// path into it.
TEST_F(ActionRun, AWaitChildRunsInTheSiteFolder) {
  Enter({Action("wait /bin/sh -c \"pwd > where\"\r\n")});
  RunToCompletion();
  EXPECT_EQ(testsupport::ReadFile(Folder() + "/where"), Folder() + "\n");
}

TEST_F(ActionRun, AMissingSiteFolderFailsTheActionBeforeItsFirstLine) {
  // The script would delete a file of the agent's working directory.
  testsupport::TempDir elsewhere;
  // The delete line names a relative path. From here it would hit the sentinel if the script ran
  // although its folder could not be entered.
  ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
  testsupport::WriteFile(elsewhere.Path() + "/sentinel", "keep");
  DownloadConfiguration configuration;
  DownloadList downloads;
  testsupport::TempDir parent;
  const std::string missing = parent.Path() + "/site";
  ASSERT_EQ(mkdir(missing.c_str(), 0700), 0);
  // The folder exists when the site is given it and is removed right afterwards, so the action
  // starts with a path that leads nowhere.
  Site gone(Stringy("gone"), URL(ConstData("http://relay.example/gone")));
  gone.SetFolder(FileLocation(missing.c_str()));
  ASSERT_EQ(testsupport::RunCommand("rm -rf '" + missing + "'").status, 0);
  const std::string script = "delete sentinel\r\n";
  ActiveAction action(5, 0, ConstData(script), MIMEType::cApplicationXRemedonWindowsShell, &gone, 0, nullptr,
                      configuration, 0, false, 0, downloads);
  TimeInterval budget(0);
  // One call is enough even with an empty time budget, because the folder is entered before any
  // line is looked at. That is also why the current line is still 0, where a failing line would
  // leave its own number.
  action.DoWork(budget);
  EXPECT_TRUE(action.Completed());
  EXPECT_TRUE(action.Failed());
  EXPECT_EQ(action.CurrentLine(), 0);
  EXPECT_EQ(testsupport::ReadFile(elsewhere.Path() + "/sentinel"), "keep");
  EXPECT_TRUE(m_services.Logged("cannot make the site folder the working directory"));
}

// The lines after the removal touch the site (its gather schedule, a log
// line); under ASan a freed site would show.
TEST_F(ActionRun, ASiteRemovedWhileItsActionRunsLeavesTheActionRunningWithoutIt) {
  DownloadConfiguration configuration;
  DownloadList downloads;
  // Held by pointer so that the site can be destroyed in the middle of the run.
  auto other = std::make_unique<sitestest::TestSite>("other", "http://relay.example/other");
  const std::string script =
      "// one\r\npause while {true}\r\nsite gather schedule manual\r\n"
      "custom site unsubscribe tag on \"Sun, 01 Jan 2023 10:00:00 +0000\"\r\n";
  actiontest::ScriptedEvaluator evaluator;
  evaluator.sequences["true"] = {"True", "False"};
  ActiveAction action(5, 0, ConstData(script), MIMEType::cApplicationXRemedonWindowsShell, &other->Get(), 0, nullptr,
                      configuration, 0, false, 0, downloads);
  TimeInterval budget(0);
  action.DoWork(budget);
  EXPECT_EQ(action.GetSite(), &other->Get());
  other.reset();  // as a gather or the custom-site settings would
  // Destroying the site clears the action's pointer to it, so the remaining lines see null and not
  // a dead object.
  EXPECT_EQ(action.GetSite(), nullptr);
  for (int i = 0; i < 10 && !action.Completed(); ++i) action.DoWork(budget);
  EXPECT_TRUE(action.Completed());
  EXPECT_FALSE(action.Failed());
  const std::size_t line = m_services.LineAt("custom site unsubscribe tag");
  // LineAt returns the number of lines when nothing matches, so this check has to come before the
  // index is used. logSites runs parallel to log and holds the site passed with each line.
  ASSERT_LT(line, m_services.log.size());
  EXPECT_EQ(m_services.logSites[line], nullptr);
}

// A command whose custom-site resolution removes the action's own site
// logs without it, and the action goes on.
TEST_F(ActionRun, ASiteRemovedByTheActionsOwnLineIsNotUsedAfterwards) {
  DownloadConfiguration configuration;
  DownloadList downloads;
  auto custom = std::make_unique<sitestest::TestSite>("custom", "http://relay.example/custom");
  // Here the site goes while the command's own line is still being carried out, not between two
  // calls of DoWork. The code that runs after the resolution must not rely on a site pointer it
  // read before.
  m_services.onResolveCustomSites = [&] { custom.reset(); };
  const std::string script =
      "custom site unsubscribe custom on \"Sun, 01 Jan 2023 10:00:00 +0000\"\r\nsite gather schedule manual\r\n";
  ActiveAction action(5, 0, ConstData(script), MIMEType::cApplicationXRemedonWindowsShell, &custom->Get(), 0,
                      nullptr, configuration, 0, false, 0, downloads);
  TimeInterval budget(0);
  for (int i = 0; i < 10 && !action.Completed(); ++i) action.DoWork(budget);
  // Proves that the command did resolve the custom sites; otherwise the site would still exist and
  // the checks below would show nothing.
  EXPECT_EQ(custom, nullptr);
  EXPECT_TRUE(action.Completed());
  EXPECT_FALSE(action.Failed()) << testing::PrintToString(m_services.log);
  const std::size_t line = m_services.LineAt("custom site unsubscribe custom");
  ASSERT_LT(line, m_services.log.size());
  EXPECT_EQ(m_services.logSites[line], nullptr);
}

}  // namespace

namespace {

// What the gather asks: the action a take-action dialog waits on is the one
// of interest until the answer is taken.
TEST_F(ActionAnswers, AnOpenTakeActionDialogMakesItsActionTheOneOfInterest) {
  ActionManager& manager = ActionManager::The();
  Enter({WithDialog(Action("// one\r\n"))});
  unsigned long index = 99;
  EXPECT_FALSE(manager.GetActionOfInterestIndex(index));
  // The dialog program prints this file when it runs, so the answer has to be in place before the
  // take opens the dialog.
  Answer("CANCEL\n");
  // TakeAction is called directly, past the scan, with the action's place in the advice list and
  // its id. It returns with the dialog open and the action not yet started.
  ASSERT_TRUE(manager.TakeAction(m_file->First(), 100, false, false, false, false, 0, 0));
  ASSERT_NE(manager.GetPreActionUI(), nullptr);
  ASSERT_TRUE(manager.GetActionOfInterestIndex(index));
  EXPECT_EQ(index, m_file->First());
  Answered();
  EXPECT_FALSE(manager.IsActiveAction());
  EXPECT_FALSE(manager.GetActionOfInterestIndex(index));
}

TEST_F(ActionAnswers, EachAnswerOfTheTakeActionDialogLeavesItsRecord) {
  struct Row {
    const char* answer;
    // 0 is the dialog for the action itself; a restart or shutdown type opens the one for that
    // command instead.
    ActionShellParser::CommandType type;
    // -1 skips the check: OK starts the action, whose record then no longer depends on the answer
    // alone.
    int code;  // after the answer
    bool postponed;
    bool restartPending;
    bool started;
    int marked;  // the action's analysis marked by the answer; -1: not looked at
  } rows[] = {
      {"OK\n", 0, -1, false, false, true, -1},
      {"CANCEL\n", 0, 219, false, false, false, 1},
      {"REMIND:900\n", 0, 218, true, false, false, 1},
      {"CLOSED\n", 0, 217, false, false, false, 0},
      {"no such answer\n", 0, 225, false, false, false, 0},
      {"TranslationError: 1 bad bytes\n", 0, 223, false, false, false, 1},
      {"TranslationError: 2 no override\n", 0, 223, false, false, false, 1},
      {"OK\n", ActionShellParser::cRestart, 220, false, true, false, 0},
      {"CANCEL\n", ActionShellParser::cRestart, 221, false, false, false, 1},
      {"REMIND:900\n", ActionShellParser::cShutdown, 220, true, false, false, 1},
      {"no such answer\n", ActionShellParser::cRestart, 225, false, false, false, 0},
      {"TranslationError: 1 bad bytes\n", ActionShellParser::cRestart, 224, false, false, false, 1},
      {"TranslationError: 2 no override\n", ActionShellParser::cShutdown, 224, false, false, false, 1},
  };
  ActionManager& manager = ActionManager::The();
  // The last argument turns the second message into the analysis of action 100. It becomes entry
  // 1, whose notify flag the rows look at.
  Enter({WithDialog(Action("// one\r\n")), Action("// analysis\r\n")}, "actionowner", "actionreg.pem", true, true);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.answer) + " type " + std::to_string(row.type));
    Answer(row.answer);
    // Every row plays 1000 s after the one before, so an expected due time has to come from that
    // row's own date.
    m_ports.serverDate += TimeInterval(1000LL * 1000000);
    ASSERT_TRUE(manager.TakeAction(m_file->First(), 100, false, false, false, false, 0, row.type));
    ASSERT_NE(manager.GetPreActionUI(), nullptr);
    // A code is stored as soon as the dialog opens: 217 for an action, 220 for a restart or
    // shutdown. A closed action dialog leaves 217 standing, and a postponed shutdown leaves 220.
    EXPECT_EQ(Code(0), row.type ? 220 : 217);
    Location(1).SetUserNotify(false);  // the take marked it
    Answered();
    if (row.code >= 0) {
      EXPECT_EQ(Code(0), row.code);
    }
    if (row.marked >= 0) {
      EXPECT_EQ((Location(1).GetFlags() & messageflags::kUserNotify) != 0, row.marked == 1);
    }
    EXPECT_EQ(manager.IsActiveAction(), row.started);
    EXPECT_EQ(manager.GetPendingRestart().pending, row.restartPending);
    EXPECT_EQ(m_list->IsPostponed(100), row.postponed);
    if (row.postponed) {
      const PostponeList::Entry* entry = nullptr;
      ASSERT_TRUE(m_list->NextPostponed(entry));
      // 3600 s for the action itself; the restart's own postponement is 0.
      const long long seconds = row.type ? 0 : 3600;
      EXPECT_EQ(entry->due.Microseconds(), m_ports.serverDate.Microseconds() + seconds * 1000000);
      EXPECT_EQ(entry->commandType, row.type);
      // The 900 of the answer sets how often the reminder returns and has no part in the due time
      // above. It is a global option, so it is put back to 600 for the rows that follow.
      EXPECT_EQ(OptionsManager::The().GetPostponedActionRemindIntervalSeconds(), 900u);
      OptionsManager::The().SetPostponedActionRemindIntervalSeconds(600);
    }
    // The OK row leaves its action running and others leave a restart or a list entry; all three
    // are cleared so that each row starts from nothing.
    manager.StopActiveAction();
    manager.ClearPendingRestart();
    m_list->ClearPostponeList();
  }
}

// An action with progress texts shows them while it runs when somebody is
// at the console, and the window goes with its completion.
TEST_F(ActionAnswers, AProgressWindowShowsWhileTheActionRunsOnlyWithAUserThere) {
  ActionManager& manager = ActionManager::The();
  // The sleep keeps the action active beyond the pass that takes it, so the window can be observed
  // while it is open.
  ActionMessage message = Action("wait /bin/sleep 0.2\r\n// two\r\n");
  message.fields.insert(message.fields.begin(), {"action-ui-progress-title", "Installing%20now"});
  message.fields.insert(message.fields.begin(), {"action-ui-progress-text", "Step 1"});
  for (bool user : {true, false}) {
    SCOPED_TRACE(user ? "a user at the console" : "nobody at the console");
    SetLocalUserOnConsole(user ? dialogtest::CurrentUser().c_str() : nullptr);
    m_services.debug.clear();
    Enter({message});
    Pass();
    ASSERT_TRUE(manager.IsActiveAction());
    EXPECT_EQ(manager.GetProgressUI() != nullptr, user);
    if (user) {
      // The dialog program creates this file last, after it has read its whole request; without
      // the wait the request might be read half written.
      ASSERT_TRUE(dialogtest::WaitFor([&] { return dialogtest::Exists(m_dir.File("done")); }));
      // Each text follows its length in bytes with nothing after it, so MESSAGE stands directly
      // behind the title. The title arrives decoded: its escaped blank counts as one of the 14
      // bytes.
      EXPECT_EQ(testsupport::ReadFile(m_dir.File("stdin")),
                "UI 1.2\nPROGRESS\nTITLE:14\nInstalling nowMESSAGE:6\nStep 1");
      std::remove(m_dir.File("done").c_str());
    }
    RunToCompletion();
    EXPECT_EQ(manager.GetProgressUI(), nullptr);
    // The starts add up over both rounds, so 1 in the second round means that no window was opened
    // without a user.
    EXPECT_EQ(Starts(), 1);
    m_file.reset();
    manager.ClearRelevantActionList();
  }
}

// A reminder whose answer names no interval (closed, a bare remind, what
// the reminder does not know) keeps the stored interval: over 100 passes a
// minute apart it opens once per ten minutes, and a clock set back brings
// it at once.
TEST_F(ActionAnswers, TheReminderComesBackOncePerStoredInterval) {
  ActionManager& manager = ActionManager::The();
  Enter({Action("// one\r\n")});
  const Instant start = m_ports.serverDate;
  for (const char* answer : {"CLOSED\n", "REMIND\n", "OK\n"}) {
    SCOPED_TRACE(answer);
    Answer(answer);
    std::remove(m_dir.File("starts").c_str());
    m_ports.serverDate = start;
    // Due ten days on, far beyond the passes below, so the entry stays postponed and only the
    // reminder can act.
    m_list->AddPostponedAction(100, start + TimeInterval(10LL * 86400 * 1000000), false, 0, 0);
    manager.IsReminderDue(true);
    for (int pass = 0; pass < 100; ++pass) {
      // The passes run from 600 s to 6540 s after the start. The reminder opens at 600, 1200 and
      // so on up to 6000, which makes ten; the eleventh would fall at 6600.
      m_ports.serverDate = start + TimeInterval((600LL + 60 * pass) * 1000000);
      Pass();
      if (manager.GetReminderUI()) Answered();
      EXPECT_TRUE(m_list->IsPostponed(100));
      ASSERT_EQ(OptionsManager::The().GetPostponedActionRemindIntervalSeconds(), 600u);
    }
    EXPECT_EQ(Starts(), 10);
    // Back to 2940 s, before the last opening at 6000 s. Waiting for the clock to catch up would
    // silence the reminder for over an hour, so it opens at once.
    m_ports.serverDate = m_ports.serverDate - TimeInterval(3600LL * 1000000);
    Pass();
    EXPECT_NE(manager.GetReminderUI(), nullptr);
    Answered();
    EXPECT_EQ(Starts(), 11);
    m_list->ClearPostponeList();
  }
}

// The restart scheduled while nobody was there runs at once; a minute
// later, with a user at the console and no countdown, the restart dialog
// comes back, without a postponement.
TEST_F(ActionAnswers, ASecondAttemptWithAUserThereShowsTheRestartDialog) {
  ActionManager& manager = ActionManager::The();
  Enter({Action("// one\r\n")});
  RestartRecorder recorder;
  m_ports.restarts = &recorder;
  SetLocalUserOnConsole(nullptr);
  // With nobody at the console there is no one to ask, so the restart becomes pending without a
  // dialog.
  ASSERT_TRUE(manager.TakeAction(m_file->First(), 100, false, false, false, false, 0, ActionShellParser::cRestart));
  EXPECT_EQ(manager.GetPreActionUI(), nullptr);
  SetLocalUserOnConsole(dialogtest::CurrentUser().c_str());
  // The user's presence is set in two places: the console user for the dialogs and this flag for
  // the restart ports.
  recorder.user = true;
  Answer("CLOSED\n");
  Pass();
  EXPECT_EQ(recorder.commands, (std::vector<std::string>{"recorded-restart"}));
  // 61 s is just past the minute in which a command that has been run is not repeated.
  recorder.now += TimeInterval(61LL * 1000000);
  Pass();
  ASSERT_NE(manager.GetPreActionUI(), nullptr);
  // The request has moved into the dialog: it is no longer pending, so closing the dialog runs no
  // second command.
  EXPECT_FALSE(manager.GetPendingRestart().pending);
  Answered();
  const std::string request = testsupport::ReadFile(m_dir.File("stdin"));
  EXPECT_NE(request.find("Restart Now"), std::string::npos) << request;
  EXPECT_EQ(request.find("REMIND"), std::string::npos) << request;
  EXPECT_EQ(recorder.commands.size(), 1u);
  m_ports.restarts = nullptr;
}

// Run all: one due action per pass, then the restart, then the list is
// cleared.
TEST_F(ActionAnswers, RunAllTakesEachPostponedActionThenTheRestartThenClearsTheList) {
  ActionManager& manager = ActionManager::The();
  Enter({Action("// one\r\n"), Action("// two\r\n")});
  // A day ahead, while the clock below moves on by one hour only. Neither entry falls due by
  // itself; it is the run-all answer that releases them.
  const Instant later = m_ports.serverDate + TimeInterval(86400LL * 1000000);
  m_list->AddPostponedAction(100, later, false, 0, 0);
  m_list->AddPostponedAction(101, later, false, 0, 0);
  m_list->AddPostponedAction(100, later, true, 30, ActionShellParser::cRestart);
  m_list->AddPostponedAction(101, later, false, 0, 0);
  // One entry per action: 100 is now the restart, 101 the action.
  Answer("RUNALL\n");
  manager.IsReminderDue(true);
  m_ports.serverDate += TimeInterval(3600LL * 1000000);
  Pass();
  ASSERT_NE(manager.GetReminderUI(), nullptr);
  // Two items from four additions, since a new entry for an action replaces its old one.
  EXPECT_EQ(manager.GetReminderUI()->GetActionItemCount(), 2u);
  Answered();
  EXPECT_TRUE(m_list->GetRunAll());
  Pass();
  ASSERT_TRUE(manager.IsActiveAction());
  // Action 101 goes before 100 because the entry for 100 is now a restart, and restarts wait until
  // the postponed actions are done.
  EXPECT_EQ(manager.GetActiveAction()->ActionId(), 101u);
  RunToCompletion();
  EXPECT_FALSE(manager.GetPendingRestart().pending);
  Pass();
  EXPECT_TRUE(manager.GetPendingRestart().pending);
  EXPECT_EQ(manager.GetPendingRestart().actionId, 100u);
  EXPECT_TRUE(manager.GetPendingRestart().useDelay);
  EXPECT_FALSE(m_list->IsPostponed(100));
  // With the restart out of the way and no entry left, the next pass ends the run-all mode.
  manager.ClearPendingRestart();
  Pass();
  EXPECT_FALSE(m_list->GetRunAll());
  const PostponeList::Entry* entry = nullptr;
  EXPECT_FALSE(m_list->NextPostponed(entry));
  // The end of run-all is also written to the list's file and not just changed in memory.
  EXPECT_NE(testsupport::ReadFile(m_dir.File("__PostponeList")).find("RunAllOff"), std::string::npos);
}

}  // namespace

namespace {

// A clause "ask" asks the engine for the action's parameter while the
// action is being taken, and holds.
class AskingGuard : public GuardReceiverBase {
public:
  explicit AskingGuard(InspectorContext& context) : m_context(context) {}
  void Reset() override { m_text.clear(); }
  // Appends, so a clause that arrives in several pieces is whole by the time Test compares it;
  // Reset empties the text for the next clause.
  void Receive(ConstData bytes) override { m_text.append(bytes.Chars(), bytes.Length()); }
  void Test() override {
    // Test is called in the middle of a take, so the answer shows which parameter table is in
    // force at that moment.
    if (m_text == "ask") answers.push_back(Parameter(m_context));
  }
  // Every clause holds, whatever its text, so the guard watches the take without ever stopping it.
  bool Result() override { return true; }

  // Static, so the test can ask the same question outside a take. The three outcomes stay
  // distinct: the value itself, "?" for any number of values other than one, and "none" when the
  // evaluation throws.
  static std::string Parameter(InspectorContext& context) {
    try {
      std::vector<std::string> values = enginetest::Evaluate("action parameter \"p\" of action 100", "string", &context);
      return values.size() == 1 ? values[0] : "?";
    } catch (...) {
      return "none";
    }
  }
  std::vector<std::string> answers;

private:
  InspectorContext& m_context;
  std::string m_text;
};

TEST_F(ActionRun, RelevanceReadsTheRunningActionsRecordAndTheParametersOfTheActionTakenOrRunning) {
  KlondaContext context;
  // Adds the action words to this context; the expressions below are evaluated in it, so this
  // comes first.
  ActionManager::InstallInspectorWords(context);
  AskingGuard guard(context);
  m_ports.clauseGuard = &guard;
  ActionMessage message = Action("// one\r\n// two\r\n");
  // Replaces the whole field list that Action made, with "ask" as the activation clause and the
  // parameter added. The fields still needed are therefore repeated.
  message.fields = {{"action-parameter", "\"p\" = \"taken%20value\""},
                    {"activate-when", "ask"},
                    {"site-context", kActionGather},
                    {"remedon-context", "77"},
                    {"content-type", "application/x-remedon-windows-shell"}};
  Enter({message});
  Pass();
  ASSERT_TRUE(ActionManager::The().IsActiveAction());
  // While TakeAction evaluated the clause, its own table answered.
  ASSERT_FALSE(guard.answers.empty());
  EXPECT_EQ(guard.answers[0], "taken value");
  // The running action's record and its table.
  std::vector<std::string> hex = enginetest::Evaluate("active action record", "string", &context);
  ASSERT_EQ(hex.size(), 1u);
  actiontest::Fields record = actiontest::ReadRecord(hex[0]);
  // The record is that of the action on its first attempt: its id from Enter, its origin from the
  // remedon-context field.
  EXPECT_EQ(record["id"], 100);
  EXPECT_EQ(record["active"], 1);
  EXPECT_EQ(record["origin"], 77);
  EXPECT_EQ(record["attempts"], 1);
  EXPECT_EQ(record["relevant"], 1);
  EXPECT_EQ(AskingGuard::Parameter(context), "taken value");
  // Looked up by id, the action gives the same active state as through the running action.
  EXPECT_EQ(actiontest::ReadRecord(enginetest::Evaluate("action record 100", "string", &context)[0])["active"], 1);
  RunToCompletion();
  // The guard is a local of this test, so the fixture's ports must let go of it.
  m_ports.clauseGuard = nullptr;
  // No action runs and none is being taken: no table.
  EXPECT_FALSE(ActionManager::The().IsActiveAction());
  EXPECT_EQ(AskingGuard::Parameter(context), "none");
  // The record by id outlives the run and merely turns inactive, whereas the parameters go with
  // the action.
  EXPECT_EQ(actiontest::ReadRecord(enginetest::Evaluate("action record 100", "string", &context)[0])["active"], 0);
}

}  // namespace
