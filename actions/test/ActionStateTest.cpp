// The state evaluation of single actions: one row per result code, the
// distribution delay and the download step against a download double.
#include <gtest/gtest.h>

#include "ActionData.h"
#include "ActionFixture.h"
#include "ActionParameterTable.h"
#include "ActionState.h"
#include "ActionStateBlock.h"
#include "ActionTestSupport.h"
#include "ActionSyntaxError.h"
#include "ActiveAction.h"
#include "ConsoleUser.h"
#include "DownloadList.h"
#include "OptionsManager.h"
#include "SettingsFiles.h"
#include "SettingsStore.h"

namespace {

using actiontest::ActionMessage;

// Builds one action message at a time in a test site, evaluates it with EvaluateActionState and
// compares the result code, the collected data, the pending list and the stored state block. A
// test calls Enter first, then sets flags, settings or the download double, then calls Evaluate
// and reads m_data. The message has number 100 throughout, which ties it to its entry in the
// action manager's pending list. The last tests leave this path: one drives the manager's
// TakeAction and DoWork, the other calls the real download port's pre-pass.
const char* const kSiteUrl = "http://relay.example/actions";

// Stands in for the download service: a test sets status to choose the state of the job, then
// reads the counters to see what the evaluation asked for. Requests and cancels are only counted;
// no file is fetched.
class Downloads : public ActionDownloadPort {
public:
  Status DownloadStatus(unsigned long, const Stringy&, unsigned long&, bool) override { return status; }
  Status ProcessJobRequest(unsigned long, const Stringy&, const DownloadList&, const DownloadConfiguration&,
                           bool) override {
    ++requests;
    return JobInProgress;
  }
  void Cancel(unsigned long, const Stringy&) override { ++cancels; }
  bool MoveFiles(unsigned long, const Stringy&, const FileLocation&, const DownloadList&) override { return true; }
  void AddOrTouchFile(const FileLocation&, bool, const Stringy&, const Stringy&) override {}
  void BuildMirrorDownloadList(const char*, unsigned long, ActionParameterTable*, DownloadList& list) override {
    // The script's conditions would be asked in this context.
    prePassIndex = AdviceList::TheAdviceList().currentIndex;
    prePassSite = SiteMapHolder::currentSite;
    // This single entry is what the pre-pass test later counts in the action data.
    list.Add(ConstData("http://files.example/a 3 sha1:0123456789012345678901234567890123456789"));
  }
  std::uint32_t prePassIndex = 0;
  const SiteMap* prePassSite = nullptr;
  Status status = NoJob;
  int requests = 0;
  int cancels = 0;
};

// The action manager and the console user outlive a test, so both are reset before and after each
// one. Entries left under number 100 would otherwise be found by the next test.
class ActionState : public testing::Test {
protected:
  void SetUp() override {
    actiontest::MakeActionSite(m_site.Get());
    ActionManager::The().ClearRelevantActionList();
    ActionManager::The().ClearPendingList();
    m_ports.downloads = &m_downloads;
    SetLocalUserOnConsole(nullptr);
  }
  void TearDown() override {
    m_file.reset();
    ActionManager::The().ClearRelevantActionList();
    ActionManager::The().ClearPendingList();
    SetLocalUserOnConsole(nullptr);
  }
  // The extra fields are appended and replace nothing in the list: a row that passes activate-when
  // "false" holds "true" first and "false" after it. The later one counts, as that row's code 2
  // shows. The content type is added after the extras.
  static ActionMessage Message(std::vector<std::pair<std::string, std::string>> extra = {},
                               const std::string& script = "// one\r\n",
                               const char* type = "application/x-remedon-windows-shell") {
    ActionMessage message;
    message.fields = {{"activate-when", "true"}, {"site-context", kSiteUrl}, {"remedon-context", "77"}};
    for (auto& field : extra) message.fields.push_back(field);
    message.fields.push_back({"content-type", type});
    message.script = script;
    return message;
  }
  void Enter(const ActionMessage& message) {
    m_file = std::make_unique<actiontest::ActionContentFile>(
        m_site.Get(), std::vector<std::string>{actiontest::MakeActionMessage(message)}, std::vector<std::uint32_t>{100});
  }
  // Looks the message up by its index on each call, so it follows whichever file Enter loaded
  // last.
  MessageLocation& Location() { return AdviceList::TheAdviceList().At(m_file->First()); }
  void SetStateFlags(std::uint8_t flags) {
    NotationReference notation(Location());
    notation.Set().StateBlock()[0] = flags;
  }
  // Each call starts with new ActionData, so m_data describes the latest evaluation only. The
  // parameter table is shared by all calls of a test. The distribution delay and the download step
  // are tested with checkDownloads true.
  bool Evaluate(bool checkDownloads = false, bool dataOnly = false) {
    m_data = std::make_unique<ActionData>();
    m_data->m_parameters = &m_parameters;
    return EvaluateActionState(m_file->First(), Location(), *m_data, checkDownloads, dataOnly);
  }

  actiontest::TestPorts m_ports;
  Downloads m_downloads;
  sitestest::TestSite m_site{"actions", kSiteUrl};
  std::unique_ptr<actiontest::ActionContentFile> m_file;
  std::unique_ptr<ActionData> m_data;
  ActionParameterTable m_parameters;
};

TEST_F(ActionState, EachStateTestRecordsItsCodeAndDropsFromThePendingListWhereItShould) {
  struct Row {
    const char* name;
    ActionMessage message;
    // Goes into the first byte of the state block. 0x07 is 1+2+4 and gives 211, while 0x05 is 1+4
    // and gives 212, so bit 2 decides when bits 2 and 4 are both set.
    std::uint8_t stateFlags;
    const char* consoleUser;
    bool result;
    int code;
    // A refusal does not always drop the entry: code 205 and the malformed UI line leave it on the
    // list, while the other refusals in this table remove it.
    bool staysPending;
  } rows[] = {
      {"runs", Message(), 1, nullptr, true, 0, true},
      {"a false clause", Message({{"activate-when", "false"}}), 1, nullptr, false, 2, false},
      {"remedon-context with a letter", Message({{"remedon-context", "12a"}}), 1, nullptr, false, 201, false},
      {"an unknown site", Message({{"site-context", "http://nowhere.example/x"}}), 1, nullptr, false, 202, false},
      {"an empty script", Message({}, ""), 1, nullptr, false, 204, false},
      {"an x-tar body", Message({}, "x", "application/x-tar"), 1, nullptr, false, 205, true},
      {"a dialog without a user", Message({{"action-ui-1", "1, 0, 0, hello"}}), 1, nullptr, false, 206, false},
      {"a dialog with a user", Message({{"action-ui-1", "1, 0, 1, hello"}}), 1, "alice", true, 0, true},
      {"a malformed UI line", Message({{"action-ui-1", "2,0,0,m"}}), 1, nullptr, false, 0, true},
      {"waits for a restart", Message(), 0x07, nullptr, false, 211, false},
      {"state flag 4", Message(), 0x05, nullptr, false, 212, false},
  };
  for (Row& row : rows) {
    Enter(row.message);
    SetStateFlags(row.stateFlags);
    SetLocalUserOnConsole(row.consoleUser);
    // The entry has to be there before the evaluation, or its removal could not be seen. The
    // interval is in microseconds, so 60000000 is one minute.
    ActionManager::The().AddToDownloadPendingList(100, TimeInterval(60000000));
    EXPECT_EQ(Evaluate(), row.result) << row.name;
    EXPECT_EQ(m_data->m_resultCode, row.code) << row.name;
    // Not the same check as the return value: the malformed UI line returns false with code 0 and
    // leaves m_cannotRun unset.
    EXPECT_EQ(m_data->m_cannotRun != 0, row.code != 0) << row.name;
    EXPECT_EQ(ActionManager::The().FindPendingDownload(100) != nullptr, row.staysPending) << row.name;
    ActionManager::The().ClearPendingList();
    m_file.reset();
  }
}

// The lock holds only for actions of sites that are not action sites: a
// script with a line the lock does not permit gets 203 (and stays on the
// pending list), unless the lock has ended or the omit list names the site.
TEST_F(ActionState, ALockedAgentRefusesALineTheLockDoesNotPermitWith203) {
  settingsfiles::SettingsFiles settings;
  const char* const kContentUrl = "http://relay.example/content";
  sitestest::TestSite content("content", kContentUrl);
  const Stringy contentUrl(content.Get().GetURL().TextWithFragment());
  struct Row {
    const char* name;
    // Takes a truth value or a date up to which the lock holds: 2040 still refuses the run line
    // with 203, 2004 lets it pass. An empty value means no lock.
    const char* lock;
    const char* script;
    const char* site;
    bool omitted;
    int code;
  } rows[] = {
      {"locked, a run line", "true", "// one\r\nrun /bin/true\r\n", kContentUrl, false, 203},
      {"locked, only lines the lock permits", "true", "// one\r\naction lock indefinite\r\n", kContentUrl, false, 0},
      {"locked, in the action site", "true", "run /bin/true\r\n", kSiteUrl, false, 0},
      {"locked until a later time", "Mon, 02 Jan 2040 10:00:00 +0000", "run /bin/true\r\n", kContentUrl, false, 203},
      {"locked until a time gone by", "Fri, 02 Jan 2004 10:00:00 +0000", "run /bin/true\r\n", kContentUrl, false, 0},
      {"the omit list names the site", "true", "run /bin/true\r\n", kContentUrl, true, 0},
      {"not locked", "false", "run /bin/true\r\n", kContentUrl, false, 0},
      {"no lock state", "", "run /bin/true\r\n", kContentUrl, false, 0},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(SetSettingValueString("__LockState", row.lock));
    // The omit list belongs to the process-wide options, so the site named by one row would carry
    // over into the rows after it.
    OptionsManager::The().ResetActionLockOmit();
    if (row.omitted) OptionsManager::The().SetActionLockOmitSite(contentUrl);
    // The row's site follows the default site-context in the message and wins: the same run line
    // gives 203 for the content site and 0 for the action site.
    Enter(Message({{"site-context", row.site}}, row.script));
    ActionManager::The().AddToDownloadPendingList(100, TimeInterval(60000000));
    EXPECT_EQ(Evaluate(), row.code == 0) << row.name;
    EXPECT_EQ(m_data->m_resultCode, row.code) << row.name;
    // Checked for every row, as a refusal by the lock keeps the entry just as a successful
    // evaluation does.
    EXPECT_NE(ActionManager::The().FindPendingDownload(100), nullptr) << row.name;
    ActionManager::The().ClearPendingList();
    m_file.reset();
  }
  OptionsManager::The().ResetActionLockOmit();
  ASSERT_TRUE(SetSettingValueString("__LockState", ""));
}

TEST_F(ActionState, TheDataCarriesTheScriptCutAtItsNulTheTextAndTheUserPresence) {
  // The length is given because a plain C string would end at the NUL: 8 characters for the first
  // line with its CR and LF, 1 for the NUL and 6 for "// two" make 15. The evaluation keeps the
  // first 8.
  ActionMessage message = Message({{"action-ui-1", "0, 1, 1,  Install now"}}, std::string("// one\r\n\0// two", 15));
  Enter(message);
  SetLocalUserOnConsole("alice");
  ASSERT_TRUE(Evaluate());
  EXPECT_STREQ(m_data->m_script.get(), "// one\r\n");
  EXPECT_EQ(m_data->m_scriptLength, 8u);
  EXPECT_EQ(std::string(m_data->m_messageText.get()).find("Please run this"), 0u);
  EXPECT_STREQ(m_data->m_messageTitle.Text(), "The fix");
  EXPECT_STREQ(m_data->m_uiMessage.Text(), "Install now");
  EXPECT_TRUE(m_data->m_userPresent);
  // The UI line "0, 1, 1,  Install now" gives its leading 0 to m_dialogRequired and its two ones
  // to the other flags. The blanks before the text are dropped.
  EXPECT_TRUE(m_data->m_uiFlag2 && m_data->m_uiFlag3 && !m_data->m_dialogRequired);
  EXPECT_EQ(m_data->m_actionId, 77u);
  EXPECT_EQ(m_data->m_site, &m_site.Get());

  // Data only: a message that is no longer relevant is still read.
  Location().PatchFlags(Location().GetFlags() & ~messageflags::kRelevant);
  EXPECT_TRUE(Evaluate(false, true));
  EXPECT_STREQ(m_data->m_script.get(), "// one\r\n");
}

TEST_F(ActionState, TheDistributionDelayIsDrawnOnceAndHoldsTheActionUntilItHasPassed) {
  Enter(Message({{"action-distribution-period", "60"}}));
  // A period of 60 is in minutes, 3600 seconds, and the two draws reach the ends of the range: 1
  // gives a delay of 0 seconds, 2147483646 gives 3599, so the full period itself is not reached.
  for (unsigned long r : {1ul, 2147483646ul}) {
    m_ports.random = r;
    {
      NotationReference notation(Location());
      // A stored value of 0 means that nothing has been drawn yet. Without this reset the second
      // pass would keep the time drawn in the first.
      ActionStateBlock(notation.Set().StateBlock()).SetDistribution(0);
    }
    const std::int64_t expected = r == 1 ? 0 : 3599;
    EXPECT_EQ(Evaluate(true), expected == 0) << r;
    if (expected > 0) {
      EXPECT_EQ(m_data->m_resultCode, 208);
    }
    NotationReference notation(Location());
    const std::int64_t drawn = ActionStateBlock(const_cast<std::uint8_t*>(notation->StateBlock())).Distribution();
    // The block holds the moment at which the action may run, not the delay: server date plus
    // delay, in microseconds.
    EXPECT_EQ(drawn - m_ports.serverDate.Microseconds(), expected * 1000000) << r;
  }
  // Moves the server date exactly onto the stored moment, so reaching it is enough. The random
  // source still returns the large value, and a second draw would hold the action for another 3599
  // seconds.
  m_ports.serverDate += TimeInterval(3599LL * 1000000);
  EXPECT_TRUE(Evaluate(true));
}

TEST_F(ActionState, AJobInProgressWaitsAnHourAndARefusedSignatureFetchesNothing) {
  Enter(Message({{"action-requires-downloads", "1"}}));
  m_downloads.status = ActionDownloadPort::JobInProgress;
  EXPECT_FALSE(Evaluate(true));
  EXPECT_EQ(m_data->m_resultCode, 209);
  const ActionManager::PendingDownload* entry = ActionManager::The().FindPendingDownload(100);
  ASSERT_NE(entry, nullptr);
  // The test adds no entry itself; the evaluation put the action on the list with a wait of 3600
  // seconds.
  EXPECT_EQ(entry->interval, TimeInterval(3600LL * 1000000));

  // No job yet: the unsigned content is refused before any request.
  m_downloads.status = ActionDownloadPort::NoJob;
  EXPECT_FALSE(Evaluate(true));
  EXPECT_EQ(m_data->m_resultCode, 222);
  EXPECT_EQ(m_downloads.requests, 0);
  NotationReference notation(Location());
  ActionStateBlock block(const_cast<std::uint8_t*>(notation->StateBlock()));
  // The refusal is written to the message's stored state as well as to m_data, with the current
  // line at 0 because no script line has run.
  EXPECT_EQ(block.Code(), 222);
  EXPECT_EQ(block.CurrentLine(), 0);

  m_downloads.status = ActionDownloadPort::JobFailed;
  // A failed job is not given a result code but leaves the evaluation as an exception, after the
  // job has been cancelled once.
  EXPECT_THROW(Evaluate(true), DownloadJobFailed);
  EXPECT_EQ(m_downloads.cancels, 1);
}

// The pre-pass asks the script's conditions about the action's own message,
// whatever context was open before.
TEST_F(ActionState, TheDownloadPrePassRunsInTheActionMessagesContext) {
  Enter(Message({{"action-requires-downloads", "1"}}));
  // With the job ready, the unsigned message is not stopped by the 222 refusal seen with NoJob, so
  // the evaluation gets through to the download list.
  m_downloads.status = ActionDownloadPort::JobReady;
  AdviceList& list = AdviceList::TheAdviceList();
  static int elsewhere;
  // An address that serves only as a recognizable value. There is no SiteMap behind it, so the
  // evaluation may save it and put it back but must not read through it.
  SiteMap* const outer = reinterpret_cast<SiteMap*>(&elsewhere);
  list.currentIndex = 77;
  SiteMapHolder::currentSite = outer;
  EXPECT_TRUE(Evaluate(true));
  EXPECT_EQ(m_data->m_downloads.GetCount(), 1u);
  EXPECT_EQ(m_downloads.prePassIndex, m_file->First());
  EXPECT_EQ(m_downloads.prePassSite, m_site.Get().GetSiteMap());
  // The index goes from 77 to the message's own during the pre-pass and back to 77 afterwards; the
  // site pointer is restored in the same way.
  EXPECT_EQ(list.currentIndex, 77u);
  EXPECT_EQ(SiteMapHolder::currentSite, outer);
  // TearDown does not touch this pointer, and later tests must not find the made-up address in it.
  SiteMapHolder::currentSite = nullptr;
}

TEST_F(ActionState, ABadlyFormedActionIsRecordedAs226ThroughAnEndedActiveAction) {
  Enter(Message());
  // Clearing the leaf flag is what makes the otherwise valid action badly formed.
  Location().PatchFlags(Location().GetFlags() & ~messageflags::kLeaf);
  ActionManager& manager = ActionManager::The();
  EXPECT_THROW(manager.TakeAction(m_file->First(), 100, true, false, false, false, 0, 0), ActionSyntaxError);
  ASSERT_TRUE(manager.IsActiveAction());
  TimeInterval budget(0);
  // TakeAction throws but leaves an active action behind. This one call, even with a time budget
  // of 0, ends it and records code 226 in the message's state.
  manager.DoWork(0, budget);
  EXPECT_FALSE(manager.IsActiveAction());
  NotationReference notation(Location());
  ActionStateBlock block(const_cast<std::uint8_t*>(notation->StateBlock()));
  EXPECT_EQ(block.Flags() & 1, 1);
  EXPECT_EQ(block.Code(), 226);
  EXPECT_TRUE(Location().GetFlags() & messageflags::kFailed);
}

}  // namespace

namespace {

// The agent's pre-pass reads the script's "parameter" lines into the
// action's table and evaluates its conditions, as the run will.
TEST(ActionDownloadList, TheAgentsPrePassFillsTheParameterTableAndEvaluatesConditions) {
  actiontest::ScriptedEvaluator evaluator;
  // With the condition false, the download inside the if block stays on the list but is not
  // required, while the one after endif is. Both are counted, hence two entries.
  evaluator.answers["cond"] = "false";
  const std::string script =
      "parameter \"h\"=\"1\"\r\nif {cond}\r\ndownload http://h/b\r\nendif\r\ndownload http://h/c\r\n";
  ActionParameterTable parameters;
  DownloadList list;
  ClientDownloadPort::The().BuildMirrorDownloadList(script.c_str(), script.size(), &parameters, list);
  ASSERT_EQ(parameters.GetCount(), 1u);
  ConstData value;
  EXPECT_TRUE(parameters.Find(ConstData("h"), value));
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_FALSE(list.GetDownloadFileInfo(0).m_required);  // its branch does not run
  EXPECT_TRUE(list.GetDownloadFileInfo(1).m_required);
}

}  // namespace
