/*
 * Runs action script lines through ScriptRun and checks what they leave behind: the failure flag,
 * the log lines, the recorded service calls and store writes, and the state of sites, module
 * folders and messages. The tests on the two fixtures use a recording service, while the last
 * tests hand chosen calls on to the library's own ActionServices. A test usually sets up state,
 * runs the script with RunToEnd, or with Step where it must interfere midway, and compares the
 * results. Sites, AdviceList, AdvicePool and the option managers are shared by the whole process,
 * so a test that fills the message list releases it at its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ActionTestSupport.h"
#include "AdviceList.h"
#include "AdvicePool.h"
#include "ContentFileFixture.h"
#include "ControlManager.h"
#include "EMsg.h"
#include "Notation.h"
#include "NotationFile.h"
#include "OptionsManager.h"
#include "SettingsFiles.h"
#include "SettingsStore.h"
#include "SiteDataFixture.h"
#include "SiteType.h"
#include "StoragePath.h"
#include "TestSupport.h"
#include "URL.h"
#include "SiteMap.h"

namespace {

using actiontest::RecordingServices;
using actiontest::ScriptedEvaluator;
using actiontest::ScriptRun;
using Log = std::vector<std::string>;

const std::string& kRoot = actiontest::kSettingsRoot;
// Closes the command lines in the log. Its leading space comes on top of the one after the
// keyword, so a command without arguments shows two: "relay select " becomes "relay select
// (remedon 1234)".
const std::string kEnd = " (remedon 1234)";


class SiteCommandsTest : public ::testing::Test {
protected:
  // Log, writes and calls pile up until a test clears them, so tests with several runs clear them
  // in between. Counters such as customResolves add up over the runs.
  RecordingServices services;
  ScriptedEvaluator evaluator;
};

TEST_F(SiteCommandsTest, GatherScheduleLines) {
  struct Case {
    const char* script;
    std::uint32_t option, repeat;
  };
  // A number too large for 32 bits leaves both fields alone. Text without leading digits counts as
  // 0, and text after the digits is dropped, so 12abc gives 12; both of these still select option
  // 1.
  const Case cases[] = {
      {"site gather schedule seconds 3600", 1, 3600},
      {"site gather schedule seconds 4294967295", 1, 4294967295u},
      {"site gather schedule seconds 4294967296", 0, 77},  // 2^32 or more: unchanged
      {"site gather schedule seconds 99999999999999999999", 0, 77},
      {"site gather schedule seconds never", 1, 0},
      {"site gather schedule seconds 12abc", 1, 12},
      {"site gather schedule manual", 2, 77},
      {"site gather schedule disable", 3, 77},
      {"site gather schedule publisher", 0, 77},
  };
  for (const Case& c : cases) {
    Site site(Stringy("content"), URL(ConstData("http://relay.example/content")));
    // Each row starts from option 0 and repeat 77. A repeat of 77 afterwards means the line left
    // the interval alone, as manual and disable do although they change the option.
    site.SetScheduleOption(0);
    site.SetUserRepeat(77);
    services.log.clear();
    ScriptRun run(c.script, nullptr, &site);
    run.RunToEnd();
    // A number out of range is no failure either: the line is passed over with the flag clear and
    // the log empty.
    EXPECT_FALSE(run.failed) << c.script;
    EXPECT_TRUE(services.log.empty()) << c.script;
    EXPECT_EQ(site.GetSchedule().m_option, c.option) << c.script;
    EXPECT_EQ(site.GetSchedule().m_userRepeat, c.repeat) << c.script;
  }
}

TEST_F(SiteCommandsTest, CustomSiteLines) {
  // The rows that fail expect no writes, so a rejected line must leave the store untouched.
  struct Case {
    const char* note;  // null: success; "": no log line
    Log writes;
  };
  // 64 characters are still accepted and 65 are refused. Both tags consist of a letter that is
  // valid in a tag, so length alone decides.
  std::string tag64(64, 'a');
  std::string tag65(65, 'a');
  // The script carries the date in quotes, and the store receives it without them.
  const std::string date = "\"Sun, 01 Jan 2023 10:00:00 +0000\"";
  const std::string plainDate = "Sun, 01 Jan 2023 10:00:00 +0000";
  // The sitename is percent-decoded before it is written, so my%20site is stored as "my site". The
  // note names the part at which reading stopped: "tag s on" already fails for want of 'as', and
  // unsubscribe with "as s" fails on 'on' because that form takes no sitename.
  const std::vector<std::pair<std::string, Case>> cases = {
      {"custom site subscribe Tag-1 as my%20site on " + date,
       {nullptr, {"set " + kRoot + "CustomSites\\Tag-1 = my site @ " + plainDate}}},
      {"custom site subscribe " + tag64 + " as s on " + date,
       {nullptr, {"set " + kRoot + "CustomSites\\" + tag64 + " = s @ " + plainDate}}},
      {"custom site subscribe " + tag65 + " as s on " + date, {"Invalid sitetag", {}}},
      {"custom site subscribe a_b as s on " + date, {"Invalid sitetag", {}}},
      {"custom site subscribe tag s on " + date, {"Missing 'as' keyword", {}}},
      {"custom site subscribe tag as", {"Missing sitename", {}}},
      {"custom site subscribe tag as s", {"Missing 'on' keyword", {}}},
      {"custom site subscribe tag as s on", {"Missing effective date", {}}},
      {"custom site subscribe", {"", {}}},
      {"custom site unsubscribe tag on " + date, {nullptr, {"delete " + kRoot + "CustomSites\\tag @ " + plainDate}}},
      {"custom site unsubscribe t.g on " + date, {"Invalid sitetag", {}}},
      {"custom site unsubscribe tag as s on " + date, {"Missing 'on' keyword", {}}},
      {"custom site unsubscribe tag on", {"Missing effective date", {}}},
  };
  int successes = 0;
  for (const auto& [script, c] : cases) {
    services.log.clear();
    services.writes.clear();
    ScriptRun run(script);
    run.RunToEnd();
    EXPECT_EQ(run.failed, c.note != nullptr) << script;
    Log expected;
    // Built from the parsed command after the run, so each expected log line ends with the keyword
    // and arguments as the parser kept them.
    std::string echo = run.command.GetKeyword() + std::string(" ") + run.command.GetArguments().Text() + kEnd;
    if (!c.note) {
      expected.push_back("Command succeeded " + echo);
      ++successes;
    } else if (*c.note) {
      expected.push_back("Command failed (" + std::string(c.note) + ") " + echo);
    }
    EXPECT_EQ(services.log, expected) << script;
    EXPECT_EQ(services.writes, c.writes) << script;
  }
  // The loop does not clear these counters, so they must match the number of accepted lines, 3
  // here. A rejected line that still resolved a site or updated the columns would make them too
  // high.
  EXPECT_EQ(services.customResolves, successes);
  EXPECT_EQ(services.columnUpdates, successes);

  // The line below is well formed, so the store's refusal alone makes it fail.
  services.storeAccepts = false;
  services.log.clear();
  ScriptRun refused("custom site subscribe tag as s on " + date);
  refused.RunToEnd();
  EXPECT_EQ(services.log, (Log{"Command failed (Error writing custom site designator to registry) custom site "
                               "subscribe tag as s on " + date + kEnd}));
}

TEST_F(SiteCommandsTest, NotifyClientEnableGatheringAndRelaySelect) {
  Site actionSite(Stringy("actionsite"), URL(ConstData("http://relay.example/actionsite")));
  struct Case {
    const char* script;
    bool unregistered;
    bool withActionSite;
    const char* logLine;
    Log calls;
  };
  // The command word is matched without regard to case, but the log repeats it as written. Missing
  // registration and a missing action site are each tried with the other condition met, and both
  // must leave calls empty. Gathering can be enabled without an action site.
  const Case cases[] = {
      {"notify client forcerefresh", false, true, "Command succeeded notify client forcerefresh", {"force refresh"}},
      {"notify client {r}", false, true, "Command succeeded notify client ForceRefresh", {"force refresh"}},
      {"notify client ForceRefresh", true, true, "Command failed (Not registered.) notify client ForceRefresh", {}},
      {"notify client ForceRefresh", false, false, "Command failed (No action site.) notify client ForceRefresh", {}},
      {"notify client refresh", false, true, "Command failed (Invalid notify client command.) notify client refresh",
       {}},
      {"enable gathering", false, false, "Command succeeded enable gathering ", {"enable gathering"}},
  };
  // The blank and the tab around the answer show that a substituted argument is trimmed: the log
  // has plain ForceRefresh.
  evaluator.answers = {{"r", " ForceRefresh\t"}};
  for (const Case& c : cases) {
    services.log.clear();
    services.calls.clear();
    services.unregistered = c.unregistered;
    services.actionSite = c.withActionSite ? &actionSite : nullptr;
    ScriptRun run(c.script);
    run.RunToEnd();
    EXPECT_EQ(services.log, (Log{c.logLine + kEnd})) << c.script;
    EXPECT_EQ(services.calls, c.calls) << c.script;
  }
  services.log.clear();
  // The last row left the action site null, so relay select is seen to succeed without one.
  ScriptRun relay("relay select");
  relay.RunToEnd();
  EXPECT_EQ(services.relaySelects, 1);
  EXPECT_EQ(services.log, (Log{"Command succeeded relay select " + kEnd}));
}

// Sites with folders of their own, and the module folders, below a storage
// root of the test's.
class SiteStorageTest : public SiteCommandsTest {
protected:
  // As a member of the derived fixture it is built after services and evaluator and destroyed
  // before them, so both exist for as long as the storage does.
  sitetest::Storage storage;
};

TEST_F(SiteStorageTest, SubscribeOnlyFromTheMasterActionSite) {
  // The two sites differ in their SiteType: 0 with an empty name for the master, 1 with a name for
  // the operator. They are created with new because DeleteSite disposes of them at the end.
  Site* master = new Site(Stringy("master"), URL(ConstData("http://relay.example/master")),
                          SiteType(true, 0, "", ""), true, Stringy());
  Site* operatorSite = new Site(Stringy("opsite"), URL(ConstData("http://relay.example/op")),
                                SiteType(true, 1, "jane", ""), true, Stringy());
  Site added(Stringy("added"), URL(ConstData("http://relay.example/added")));
  services.addedSite = &added;
  std::string masthead = storage.Root().File("new.efxm");
  std::ofstream(masthead) << "masthead";

  // The masthead file exists, so the kind of site alone causes this failure, which leaves neither
  // a log line nor a service call.
  ScriptRun fromOperator("subscribe " + masthead, nullptr, operatorSite);
  fromOperator.RunToEnd();
  EXPECT_TRUE(fromOperator.failed);
  EXPECT_TRUE(services.log.empty());
  EXPECT_TRUE(services.calls.empty());

  // From the master site the same command gets as far as the file, and a missing one is reported
  // with a reason.
  ScriptRun missing("subscribe \"" + masthead + ".none\"", nullptr, master);
  missing.RunToEnd();
  EXPECT_TRUE(missing.failed);
  EXPECT_EQ(services.log, (Log{"Command failed (Masthead not found) subscribe \"" + masthead + ".none\"" + kEnd}));

  services.log.clear();
  ScriptRun subscribe("subscribe \"" + masthead + "\"", nullptr, master);
  subscribe.RunToEnd();
  EXPECT_FALSE(subscribe.failed);
  EXPECT_EQ(services.log, (Log{"Command succeeded subscribe \"" + masthead + "\"" + kEnd}));
  // The site has to be added before the gather is asked for. The mark checked next is set on the
  // object that the services returned as the added site.
  EXPECT_EQ(services.calls, (Log{"add site " + masthead, "gather selected"}));
  EXPECT_EQ(added.GetActionAfterGather(), 1u);

  // Neither the master action site nor an operator site is left.
  for (Site* site : {master, operatorSite}) {
    services.log.clear();
    services.calls.clear();
    // Taken before the run, so the folder can be checked afterwards without asking a site that
    // might have been deleted.
    const std::string folder = site->GetFolder().FullPathName();
    ScriptRun unsubscribe("unsubscribe", nullptr, site);
    unsubscribe.RunToEnd();
    EXPECT_TRUE(unsubscribe.failed);
    EXPECT_EQ(services.log, (Log{"Command failed (Cannot unsubscribe from action site) unsubscribe " + kEnd}));
    EXPECT_TRUE(services.calls.empty());
    bool listed = false;
    // Compares addresses without reading through site. The assertion then ends the test before
    // DeleteSite could be given a pointer that has left the list.
    for (const Site* s = Site::list; s; s = s->GetNext()) listed = listed || s == site;
    ASSERT_TRUE(listed);
    EXPECT_TRUE(actiontest::PathExists(folder));
  }
  Site::DeleteSite(*operatorSite);
  Site::DeleteSite(*master);
}

TEST_F(SiteStorageTest, UnsubscribeRemovesTheSiteWithoutASuccessLine) {
  Site* content = new Site(Stringy("content"), URL(ConstData("http://relay.example/content")), SiteType(), true,
                           Stringy());
  std::string folder = storage.SiteFolder("content");
  ASSERT_TRUE(actiontest::PathExists(folder));
  AdvicePool::sitesChanged = false;
  // These counts run on through the whole process, so the test compares against their earlier
  // values: the command must add exactly one stop and one start.
  std::uint32_t stops = AdvicePool::stopIdleCount, starts = AdvicePool::startIdleCount;
  // The second line is there to show that the script goes on after its own site is deleted, and
  // that it then gets an ordinary failure.
  ScriptRun run("unsubscribe\nsite force evaluation", nullptr, content);
  run.RunToEnd();
  // The site is gone: the next line finds no site.
  EXPECT_EQ(services.log, (Log{"Command failed (Site not found) site force evaluation " + kEnd}));
  EXPECT_EQ(services.calls, (Log{"unsubscribing"}));
  EXPECT_TRUE(AdvicePool::sitesChanged);
  EXPECT_EQ(AdvicePool::stopIdleCount, stops + 1);
  EXPECT_EQ(AdvicePool::startIdleCount, starts + 1);
  // Searches by name because content may point to a destroyed object by now.
  for (Site* s = Site::list; s; s = s->GetNext()) EXPECT_NE(s->GetName().Text(), std::string("content"));
  EXPECT_FALSE(actiontest::PathExists(folder + "/__Local"));
}

// The background walk stands inside the site when the action runs; the
// stop for the deletion saves that place, and the deletion makes the walk
// forget it (another site may be made at the same address).
TEST_F(SiteStorageTest, UnsubscribeMakesTheBackgroundWalkForgetItsPlaceInTheSite) {
  actiontest::EngineLog engine;
  ASSERT_TRUE(engine.Loaded());
  settingsfiles::SettingsFiles settings;
  const std::string debugLog = storage.Root().File("debug.log");
  SetSettingValueString("_KLDClient_EMsg_Detail", "20");
  SetSettingValueString("_KLDClient_EMsg_File", debugLog.c_str());
  // Called after the settings are written, here and at the end, so that the logger works with the
  // new detail.
  EMsg::SetLogDetail();
  // Only this site is walked.
  std::vector<Site*> marked;
  for (Site* s = Site::list; s; s = s->GetNext())
    if (s->GetEvaluationFlag()) marked.push_back(s);
  // The sites switched off are kept in marked so that exactly these are switched on again at the
  // end.
  for (Site* s : marked) s->SetEvaluationFlag(false);
  Site* content = new Site(Stringy("content"), URL(ConstData("http://relay.example/content")), SiteType(), true,
                           Stringy());
  const std::string file = storage.SiteFolder("content") + "/one";
  testsupport::WriteFile(file, "subject: a\r\nx-remedon-id: 21\r\n\r\nbody\r\n");
  ASSERT_NE(content->AddMessageFile(FileLocation(file.c_str())), nullptr);
  content->SetEvaluationFlag(true);
  AdvicePool& pool = AdvicePool::TheAdvicePool();
  TimeInterval budget(1000000), slept;
  pool.Walk().ReadSome(budget, slept);
  // Without a saved place inside this site the deletion would have nothing to forget, so the test
  // stops here if the walk is elsewhere.
  ASSERT_EQ(pool.CurrentIdleSite(), content);

  ScriptRun run("unsubscribe", nullptr, content);
  run.RunToEnd();
  EXPECT_FALSE(run.failed);
  const std::string log = testsupport::ReadFile(debugLog);
  // The second search begins at the line found here, so a reset logged earlier does not count: the
  // place must first be saved and then dropped.
  const std::size_t saved = log.find("Evaluation stopped, saving site and file: content");
  ASSERT_NE(saved, std::string::npos) << log;
  EXPECT_NE(log.find("Evaluation resume state reset", saved), std::string::npos) << log;
  EXPECT_FALSE(pool.BackGroundAdviceEvaluationStopped());
  AdvicePool::DeletePool();
  AdviceList::ReleaseAll();
  for (Site* s : marked) s->SetEvaluationFlag(true);
  SetSettingValueString("_KLDClient_EMsg_Detail", "0");
  EMsg::SetLogDetail();
}

TEST_F(SiteStorageTest, ModulesAreStagedAndCommittedBetweenUnloadAndLoad) {
  std::string inspectors = StoragePath::GetInspectLocation().FullPathName();
  testsupport::RunCommand("mkdir -p '" + inspectors + "'");
  // old.so is to be replaced and kept.so left alone. Each file has its own content, which tells at
  // the end which version stands in the folder.
  std::ofstream(inspectors + "/old.so") << "old";
  std::ofstream(inspectors + "/kept.so") << "kept";
  std::string source = storage.Root().File("src");
  ::mkdir(source.c_str(), 0700);
  std::ofstream(source + "/old.so") << "new old";
  std::ofstream(source + "/new.so") << "new";
  std::string stage = StoragePath::GetModuleStageLocation().FullPathName();

  {
    // A library of this name is already installed, so adding it is refused unless its deletion was
    // staged first.
    ScriptRun run("module add " + source + "/old.so", nullptr);
    run.RunToEnd();
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(services.log,
              (Log{"Command failed (Stage file should already exist) module add " + source + "/old.so" + kEnd}));
  }
  services.log.clear();
  services.calls.clear();
  {
    // The delete leaves a marker in the stage, named __del plus the module's name, which lets the
    // following add of old.so pass. The run then fails at none.so with changes already staged,
    // which is the state whose cleanup is checked after the block.
    ScriptRun run("module delete old.so\nmodule add " + source + "/old.so\nmodule add " + source +
                      "/new.so\nmodule add " + source + "/none.so\n",
                  nullptr);
    run.RunToEnd();
    EXPECT_TRUE(run.failed);
    EXPECT_TRUE(actiontest::PathExists(stage + "/__delold.so"));
    EXPECT_EQ(services.log.back(), "Command failed (New module not found) module add " + source + "/none.so" + kEnd);
  }
  // The executor's end dropped the staged change: nothing to commit.
  EXPECT_FALSE(actiontest::PathExists(stage));
  services.log.clear();
  services.calls.clear();
  {
    // The earlier stage is gone, so the deletion of old.so has to be staged anew before the add.
    ScriptRun run("module delete old.so\nmodule add " + source + "/old.so\nmodule add " + source +
                      "/new.so\nmodule commit",
                  nullptr);
    run.RunToEnd();
    EXPECT_FALSE(run.failed);
    // Both new libraries are checked before the old ones are unloaded, so a bad one can still stop
    // the commit. The checks need not follow the order of staging.
    EXPECT_EQ(services.calls, (Log{"stage old.so", "stage new.so", "check new.so", "check old.so", "unload",
                                   "load"}));
    // Guards the fixed indexes below: 0 to 2 come before the commit, 3 opens it, 4 to 6 name the
    // changes and 7 closes it. old.so appears twice because replacing a library is a deletion and
    // an addition.
    ASSERT_EQ(services.log.size(), 8u);
    EXPECT_EQ(services.log[3], "module commit " + kEnd);
    EXPECT_EQ(services.log[4], "  deleted module old.so");
    EXPECT_EQ(services.log[5], "  added module new.so");
    EXPECT_EQ(services.log[6], "  added module old.so");
    EXPECT_EQ(services.log[7], "Command succeeded module commit " + kEnd);
  }
  EXPECT_EQ(testsupport::ReadFile(inspectors + "/old.so"), "new old");
  EXPECT_EQ(testsupport::ReadFile(inspectors + "/new.so"), "new");
  EXPECT_EQ(testsupport::ReadFile(inspectors + "/kept.so"), "kept");
}

// A library that cannot be deleted fails the commit, which still carries
// out the rest, loads the libraries again and has every message evaluated
// again with them, as a commit that succeeds does.
TEST_F(SiteStorageTest, AFailedDeletionFailsTheCommitAndEveryMessageIsEvaluatedAgain) {
  const std::string inspectors = StoragePath::GetInspectLocation().FullPathName();
  // A folder with a file in it cannot be removed as a file, so this deletion fails whatever rights
  // the user running the test has.
  testsupport::RunCommand("mkdir -p '" + inspectors + "/busy.so'");
  std::ofstream(inspectors + "/busy.so/inside") << "a folder where a library was";
  std::ofstream(inspectors + "/old.so") << "old";
  sitestest::TestSite site{"content", "http://relay.example/content"};
  sitestest::TestContentFile content(site.Get(), {"m"}, {1234});
  content.File().SetFileMissing(false);
  const Range<std::uint32_t> range = content.Location(0).GetRange();
  InspectionFingerprint held;
  // One non-zero word is enough to tell this fingerprint from the empty one that the commit is
  // expected to leave.
  held.m_words[0] = 7;
  AdviceList& list = AdviceList::TheAdviceList();
  list.RestoreAdvice(content.File(), 0, Range<unsigned long>{range.first, range.last}, 0, messageflags::kLeaf, held,
                     1234, false);
  ASSERT_EQ(list[list.Count() - 1].GetFingerprint(), held);
  struct Row {
    const char* script;
    bool failed;
    Log entries;
  } rows[] = {
      {"module delete busy.so\nmodule delete old.so\nmodule commit", true,
       {"  deleted module old.so", "  failed to deleted module busy.so"}},
      {"module commit", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    // The first row empties the fingerprint. Without setting it again, the second row would pass
    // even if its commit did not touch the message.
    list.At(list.Count() - 1).SetFingerprint(held);
    services.log.clear();
    services.calls.clear();
    ScriptRun run(row.script);
    run.RunToEnd();
    EXPECT_EQ(run.failed, row.failed);
    Log entries;  // in the order of the staging folder's listing, sorted here
    // Lines about single modules start with two blanks; the lines that open or close the commit do
    // not, and are left out here.
    for (const std::string& line : services.log)
      if (line.rfind("  ", 0) == 0) entries.push_back(line);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, row.entries);
    EXPECT_EQ(std::count(services.log.begin(), services.log.end(), "Command succeeded module commit " + kEnd),
              row.failed ? 0 : 1);
    // The second row has nothing staged and still unloads and loads, so a bare commit serves to
    // reload the libraries.
    EXPECT_EQ(services.calls, (Log{"unload", "load"}));
    EXPECT_TRUE(list[list.Count() - 1].GetFingerprint().IsEmpty());
  }
  // The deletion that was possible has been carried out although the command failed.
  EXPECT_FALSE(actiontest::PathExists(inspectors + "/old.so"));
  AdviceList::ReleaseAll();
}

TEST_F(SiteStorageTest, AnIncompatibleModuleStopsTheCommitBeforeAnyUnload) {
  std::string source = storage.Root().File("bad.so");
  // Plain text in place of a library, so that the compatibility check turns it down.
  std::ofstream(source) << "not a library";
  ScriptRun run("module add " + source + "\nmodule commit");
  run.RunToEnd();
  EXPECT_TRUE(run.failed);
  // The calls end with the check: neither unload nor load may follow, so the libraries in use stay
  // loaded.
  EXPECT_EQ(services.calls, (Log{"stage bad.so", "check bad.so"}));
  EXPECT_EQ(services.log.back(), "Command failed (Incompatible module 'bad.so') module commit " + kEnd);

  services.log.clear();
  services.calls.clear();
  services.loadSucceeds = false;
  // Here the commit gets past the checks, and the failing load alone makes the command fail. No
  // check of bad.so is expected, although the first run is still in scope.
  ScriptRun empty("module commit");
  empty.RunToEnd();
  EXPECT_TRUE(empty.failed);
  EXPECT_EQ(services.calls, (Log{"unload", "load"}));
  EXPECT_EQ(services.log, (Log{"module commit " + kEnd, "Command failed (Inspector load failed) module commit " + kEnd}));
}

// The origin item is the leaf with the origin id (7) in the action's site;
// a leaf of that id in another site and a non-leaf of that id are not it.
TEST_F(SiteCommandsTest, RemedonDeleteAndRestoreTheOriginItemOnce) {
  using namespace messageflags;
  sitestest::TestSite actionSite{"content", "http://relay.example/content"};
  sitestest::TestSite otherSite{"other", "http://relay.example/other"};
  struct Entry {
    Site* site;
    MessageFlags flags;
    unsigned long id;
  };
  // Each of the first three differs from the origin item in one respect: its site, its leaf flag
  // or its id. The origin item comes last, so a search that is content with a near match hits a
  // wrong entry first.
  const Entry entries[] = {{&otherSite.Get(), kLeaf, 7}, {&actionSite.Get(), 0, 7}, {&actionSite.Get(), kLeaf, 5},
                           {&actionSite.Get(), kLeaf, 7}};
  std::vector<std::unique_ptr<sitestest::TestContentFile>> files;
  AdviceList& list = AdviceList::TheAdviceList();
  for (const Entry& e : entries) {
    // Held by pointer so that each content file keeps its address while the vector grows; the list
    // entries are made from these files. The growing size gives each file a name of its own,
    // content0 to content3.
    files.push_back(std::make_unique<sitestest::TestContentFile>(*e.site, std::vector<std::string>{"m"},
                                                                  std::vector<unsigned long>{e.id},
                                                                  "content" + std::to_string(files.size())));
    sitestest::TestContentFile& content = *files.back();
    content.File().SetFileMissing(false);
    PersistentMessageLocationData data = content.Location(0).PersistentData();
    data.flags = e.flags;
    // The notation gets the same flags as the list entry below, so the two agree when a command
    // reads them.
    content.File().GetNotationFile().Write(Notation(static_cast<std::uint32_t>(e.id), data), 0);
    const Range<std::uint32_t> range = content.Location(0).GetRange();
    list.RestoreAdvice(content.File(), 0, Range<unsigned long>{range.first, range.last}, 0, e.flags,
                       InspectionFingerprint(), e.id, false);
  }
  const unsigned long origin = list.Count() - 1;

  // The second delete finds the item already in the trash and still counts as a success with its
  // own log line.
  ScriptRun twice("remedon delete\nremedon delete", nullptr, &actionSite.Get());
  twice.RunToEnd();
  EXPECT_FALSE(twice.failed);
  EXPECT_EQ(services.log, (Log{"Command succeeded remedon delete " + kEnd, "Command succeeded remedon delete " + kEnd}));
  EXPECT_TRUE(list[origin].GetFlags() & kInTrash);
  for (unsigned long i = 0; i < origin; ++i) EXPECT_FALSE(list[i].GetFlags() & kInTrash) << i;

  // The notation is read even when nothing is to change: one that cannot
  // be read fails the command, in the trash or not.
  const std::string notations = files.back()->File().GetNotationFileLocation().FullPathName();
  const std::string kept = testsupport::ReadFile(notations);
  // The rows build on each other. The item is in the trash at the first, is taken out by the
  // second and is already out at the third, so both unreadable rows ask for a state that holds
  // already. The word after restore makes no difference.
  struct Row {
    const char* script;
    bool readable;
    const char* line;
  } rows[] = {
      {"remedon delete", false, "Command failed (Unable to load notation reference.) remedon delete "},
      {"remedon restore x", true, "Command succeeded remedon restore x"},
      {"remedon restore", false, "Command failed (Error reading notation.) remedon restore "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    services.log.clear();
    // Drops the cached notation so that the command has to go to the file. With the old copy still
    // in memory, an emptied file could go unnoticed.
    NotationCache::TheNotationCache().ReleaseAll(files.back()->File());
    testsupport::WriteFile(notations, row.readable ? kept : "");
    ScriptRun run(row.script, nullptr, &actionSite.Get());
    run.RunToEnd();
    EXPECT_EQ(services.log, (Log{row.line + kEnd}));
  }
  EXPECT_FALSE(list[origin].GetFlags() & kInTrash);

  services.log.clear();
  // This site has no entry in the list, so there is no origin item to find, whatever the id.
  sitestest::TestSite elsewhere{"elsewhere", "http://relay.example/elsewhere"};
  ScriptRun notFound("remedon delete", nullptr, &elsewhere.Get());
  notFound.RunToEnd();
  EXPECT_TRUE(notFound.failed);
  EXPECT_EQ(services.log, (Log{"Command failed (Remedon not found) remedon delete " + kEnd}));
  AdviceList::ReleaseAll();
}

// The library's own services for what the agent does not replace: the
// notation of the action's message, the message's evaluation context around
// each substitution, and the content files of the action's site.
class LibraryServices : public RecordingServices {
public:
  // The qualified call goes straight to the library's version and bypasses the recorder, as in the
  // overrides below. Log entries are the exception: they are still recorded, with the site added.
  void MarkWaitingForRestart(unsigned long index) override { ActionServices::MarkWaitingForRestart(index); }
  void EnterEvaluationContext(Site* site, unsigned long index) override {
    ActionServices::EnterEvaluationContext(site, index);
  }
  void LeaveEvaluationContext() override { ActionServices::LeaveEvaluationContext(); }
  void ReEvaluateSite(Site& site) override { ActionServices::ReEvaluateSite(site); }
  void MakeLogEntry(const Site* site, const char* text) override {
    RecordingServices::MakeLogEntry(site, text);
    // Keeps one name for each log line, in the same order, with "-" where the line was logged
    // without a site.
    entrySites.emplace_back(site ? site->GetName().Text() : "-");
  }
  std::vector<std::string> entrySites;
};

// "enable gathering" with the library's own service: gathering is no longer
// manual only, and a gather of every site is asked for.
TEST(ActionLibraryServicesTest, EnableGatheringEndsManualOnlyAndAsksForAGatherOfAllSites) {
  // Replaces the recorded call by the library's own, so the test can look at the real settings
  // instead of the calls list.
  struct Services : RecordingServices {
    void EnableGathering() override { ActionServices::EnableGathering(); }
  } services;
  settingsfiles::SettingsFiles settings;
  // Both values start out opposite to what is expected, so neither check can pass by itself.
  ASSERT_TRUE(OptionsManager::The().SetGatherManualOnly(true));
  ControlManager::The().SetGatherAllPending(false);
  ScriptRun run("enable gathering");
  run.RunToEnd();
  EXPECT_FALSE(run.failed);
  EXPECT_EQ(services.log, (Log{"Command succeeded enable gathering " + kEnd}));
  EXPECT_FALSE(OptionsManager::The().GatherManualOnly());
  EXPECT_TRUE(ControlManager::The().GetGatherAllPending());
  // The manager outlives this test, so the pending request is withdrawn before other tests run.
  ControlManager::The().SetGatherAllPending(false);
}

// A site deleted while the action pauses is no site for the lines after:
// nothing reads the deleted object.
TEST(ActionLibraryServicesTest, ASiteDeletedWhileTheActionPausesIsNoneAfterwards) {
  LibraryServices services;
  ScriptedEvaluator evaluator;
  // Two true answers and a false one. The second true keeps the pause going without another log
  // line, and the false ends it.
  evaluator.sequences["p"] = {"true", "true", "false"};
  auto* site = new Site(Stringy("content"), URL(ConstData("http://relay.example/content")));
  ScriptRun run("pause while {p}\n// next\naction requires login", nullptr, site);
  run.Step();
  ASSERT_TRUE(run.pending);
  // Deleted between two steps, while the run is still pending with this site. The entries logged
  // from here on must carry "-" instead of its name.
  delete site;
  run.Step();
  run.Step();
  EXPECT_TRUE(run.completed);
  EXPECT_EQ(services.log, (Log{"Paused pause while true" + kEnd, "Not paused pause while false" + kEnd,
                               "Command succeeded action requires login " + kEnd}));
  EXPECT_EQ(services.entrySites, (std::vector<std::string>{"content", "-", "-"}));
  AdviceList::ReleaseAll();
}

TEST(ActionLibraryServicesTest, TheMessagesNotationContextAndContentFiles) {
  using namespace messageflags;
  LibraryServices services;
  sitestest::TestSite site{"content", "http://relay.example/content"};
  sitestest::TestContentFile content(site.Get(), {"m"}, {1234});
  content.File().SetFileMissing(false);
  PersistentMessageLocationData data = content.Location(0).PersistentData();
  data.flags = kLeaf;
  content.File().GetNotationFile().Write(Notation(1234, data), 0);
  const Range<std::uint32_t> range = content.Location(0).GetRange();
  AdviceList& list = AdviceList::TheAdviceList();
  list.RestoreAdvice(content.File(), 0, Range<unsigned long>{range.first, range.last}, 0, kLeaf,
                     InspectionFingerprint(), 1234, false);
  ASSERT_EQ(list.Count(), 1u);
  std::uint8_t flags = 0;
  {
    // The inner scope releases this reference before the script runs, so the later check takes a
    // fresh one.
    NotationReference notation(list[0]);
    flags = notation->StateBlock()[0];
  }
  ASSERT_FALSE(flags & 0x02);
  // The context before the action's: another site's map (never read here).
  static int elsewhere;
  SiteMap* const outer = reinterpret_cast<SiteMap*>(&elsewhere);
  // 77 differs from the message's index 0. That makes it visible both that a substitution switches
  // to the message and that the old value returns afterwards.
  list.currentIndex = 77;
  list.relevanceEvaluation = true;
  SiteMapHolder::currentSite = outer;

  // Each substitution sees the action's site and message, and the earlier
  // context comes back afterwards.
  static std::vector<std::string> seen;
  seen.clear();
  static const SiteMap* siteMap;
  siteMap = site.Get().GetSiteMap();
  RelevanceSubstitution::SetEvaluator([](const char* text, unsigned long length, Stringy& out) {
    const AdviceList& l = AdviceList::TheAdviceList();
    // Notes the context during the substitution: "a@0 site" means index 0, the action's own site
    // and relevance evaluation off, although it was on before.
    seen.push_back(std::string(text, length) + "@" + std::to_string(l.currentIndex) +
                   (SiteMapHolder::currentSite == siteMap ? " site" : " other") +
                   (l.relevanceEvaluation ? " relevance" : ""));
    out += "true";
    return true;
  });
  ScriptRun run("continue if {a}\naction requires restart {b}\naction requires restart\nsite force evaluation",
                nullptr, &site.Get());
  // Both values are set so that the forced evaluation has something to change: the count must drop
  // to 0 and the reset period must become true.
  content.File().GetSideLinedState().count = 2;
  content.File().SetResetPeriod(false);
  run.RunToEnd();
  RelevanceSubstitution::SetEvaluator(nullptr);
  EXPECT_FALSE(run.failed);
  EXPECT_EQ(seen, (std::vector<std::string>{"a@0 site", "b@0 site"}));
  EXPECT_EQ(list.currentIndex, 77u);
  EXPECT_TRUE(list.relevanceEvaluation);
  EXPECT_EQ(SiteMapHolder::currentSite, outer);
  SiteMapHolder::currentSite = nullptr;
  list.relevanceEvaluation = false;
  {
    NotationReference notation(list[0]);
    // Comparing with the earlier byte plus 0x02 shows that the restart mark was added and the
    // other bits were kept.
    EXPECT_EQ(notation->StateBlock()[0], flags | 0x02);
  }
  EXPECT_TRUE(content.File().GetResetPeriod());
  EXPECT_EQ(content.File().GetSideLinedState().count, 0u);
  // The restart and continue lines are logged with their braces, unlike notify client, whose line
  // shows the substituted text.
  EXPECT_EQ(services.log, (Log{"Command succeeded (evaluated true) continue if {a}" + kEnd,
                               "Command succeeded action requires restart {b}" + kEnd,
                               "Command succeeded action requires restart " + kEnd,
                               "Command succeeded site force evaluation " + kEnd}));
  AdviceList::ReleaseAll();

  // Without an entry at the executor's index the notation cannot be marked.
  services.log.clear();
  ScriptRun alone("action requires restart", nullptr, &site.Get());
  alone.RunToEnd();
  EXPECT_TRUE(alone.failed);
  EXPECT_EQ(services.log, (Log{"Command failed (Error reading notation.) action requires restart " + kEnd}));
  AdviceList::ReleaseAll();
}

}  // namespace
