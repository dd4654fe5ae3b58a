// The background walk end to end through the stand-in engine: content files
// that python's email package writes, merged and evaluated pass by pass, and
// compared with what a python reading of the same files says is relevant.
// Also side-lining, a stop inside an evaluation and the resume after it, a
// stop in the middle of a merge, notations kept by message id, relevance on
// demand, and the evaluation-period arithmetic.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AdviceList.h"
#include "AdvicePool.h"
#include "ContentFileFixture.h"
#include "ContentEvaluationTimer.h"
#include "ControlAction.h"
#include "EMsg.h"
#include "EasyBackgroundReceiver.h"
#include "FileWriter.h"
#include "GuardReceiver.h"
#include "KlondaContext.h"
#include "NotationFile.h"
#include "RawInspectorEvaluator.h"
#include "RelevanceSubstitution.h"
#include "RelevantMessage.h"
#include "SelectedRelay.h"
#include "SettingsFiles.h"
#include "SiteAdviceListAdapter.h"
#include "SiteDataFixture.h"
#include "SettingsStore.h"
#include "SiteMap.h"
#include "StoragePath.h"
#include "TestSupport.h"

using namespace messageflags;

namespace {

// The helper script is called with one of two commands: "build" turns a JSON layout into content
// files, and "reference" prints the ids it finds relevant in the files it is given.
const std::string kScript = std::string(KLD_TEST_DATA_DIR) + "/walk/contentsite.py";
// Timer readings are in microseconds, so one second is 1000000. The values kept in g_now use the
// same unit.
constexpr std::int64_t kSecond = 1000000;

// The hooks that SetUp installs capture nothing, so the state they read has to live at namespace
// scope. SetUp gives the clock, the side-lining switch and the stop flag their starting values, so
// one test's settings don't reach the next.
std::int64_t g_now = 0;
bool g_sideLine = true;
bool g_stop = false;
int g_fingerprintCalls = 0;
// Holds the engine's own check while CountedCheck stands in its place. A non-null value also tells
// TearDown that there is something to put back.
inspectorengine::FingerprintSeemsUnchangedFunction g_engineCheck = nullptr;

// Counts the call and passes it on, so the walk gets the engine's real answer.
// CountFingerprintChecks must have run first, because the call goes through the pointer saved
// there.
bool CountedCheck(const InspectionFingerprint* fingerprint, InspectorContext* context) {
  ++g_fingerprintCalls;
  return g_engineCheck(fingerprint, context);
}

// Makes a JSON string by putting a backslash before each quote and backslash. For example, exists
// file "/x" becomes "exists file \"/x\"". Other characters go through as they are, so a raw
// newline would end up inside the JSON string.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A clause on a file, as JSON text.
std::string Exists(const std::string& path) { return Quote("exists file \"" + path + "\""); }
std::string NotExists(const std::string& path) { return Quote("not exists file \"" + path + "\""); }

// Runs the walk under full control of the test: the clock, the stop request, the sleep and the
// side-lining switch are all hooks. These hooks are process-wide, so TearDown has to undo what
// would otherwise leak into later tests.
class WalkTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The static makes the engine load once per process, in the first test that gets here. Later
    // tests reuse the result, so a failed load fails each of them at the assertion below.
    static const bool bound =
        RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so"));
    ASSERT_TRUE(bound);
    m_settings = std::make_unique<settingsfiles::SettingsFiles>();
    // The debug log goes to a file in the test's own folder, and several tests search it to see
    // how the walk resumed or side-lined a file. Both settings are stored before SetLogDetail is
    // called.
    SetSettingValueString("_KLDClient_EMsg_Detail", "20");
    SetSettingValueString("_KLDClient_EMsg_File", DebugLogPath().c_str());
    EMsg::SetLogDetail();
    // Kept as a whole copy, so TearDown can put back every control hook at once, including those
    // not replaced here.
    m_savedControl = InspectorInterrupterPort::s_control;
    // With g_stop set, the stop shows in two ways: this query answers true, and ThrowIfMessage
    // raises a ControlAction. The tests see the second one come out of RunPass as an exception.
    InspectorInterrupterPort::s_control.GetStopRequest = [] { return g_stop; };
    InspectorInterrupterPort::s_control.ThrowIfMessage = [] {
      if (g_stop) throw ControlAction(10);
    };
    // Sleeping does nothing, so a pass takes no real waiting time. Time moves only where a test
    // changes g_now.
    InspectorInterrupterPort::s_control.Sleep = [](unsigned long) {};
    g_stop = false;
    // The clock starts at 1000 seconds and not at zero, because a last-pass time of zero means
    // that there was no pass yet and makes everything due, as the first row of the TimeToEvaluate
    // test shows.
    g_now = 1000 * kSecond;
    AdviceListReceiver::s_backgroundNow = [] { return TimeInterval(g_now); };
    EasyBackgroundReceiver::change = TimeInterval();
    g_sideLine = true;
    EasyBackgroundReceiver::s_sideLineOptimization = [] { return g_sideLine; };
    m_context = std::make_unique<KlondaContext>();
    m_site = std::make_unique<sitestest::TestSite>("walk", "http://relay.example/walk");
  }

  // The order matters. The pool and the advice list go first, because list entries refer to
  // message files and sites. The made sites go next, and then the storage root that their folders
  // lie below.
  void TearDown() override {
    AdvicePool::DeletePool();
    AdviceList::ReleaseAll();
    // A test may already have deleted one of these sites through the pool, so a pointer is only
    // compared with the sites still in the list and deleted when found there. The break is needed
    // because the loop would otherwise step on from the freed site.
    for (Site* made : m_made)
      for (Site* site = Site::list; site; site = site->GetNext())
        if (site == made) {
          delete made;
          break;
        }
    m_storage.reset();
    m_site.reset();
    Site::adviceList = nullptr;
    m_context.reset();
    InspectorInterrupterPort::s_control = m_savedControl;
    AdviceListReceiver::s_backgroundNow = nullptr;
    if (g_engineCheck) RawInspectorEvaluator::Fingerprint_Seems_Unchanged = g_engineCheck;
    g_engineCheck = nullptr;
    unsetenv("KLD_ENGINE_TEST_LOG");
    SetSettingValueString("_KLDClient_EMsg_Detail", "0");
    EMsg::SetLogDetail();
  }

  std::string DebugLogPath() const { return m_work.File("debug.log"); }
  std::string Work(const std::string& name) const { return m_work.File(name); }
  std::string ContentPath(const std::string& name) const { return m_site->Folder().File(name); }

  // Writes the files of the JSON layout into the site's folder (or folder).
  void Build(const std::string& layout, const std::string& folder = "") {
    // The layout goes through a file and not the command line, so its quotes need no shell
    // escaping. Building a name again replaces that content file, which is how tests change
    // content between passes.
    testsupport::WriteFile(Work("layout.json"), layout);
    const testsupport::CommandResult result = testsupport::RunCommand(
        std::string(testsupport::kPython) + " '" + kScript + "' build '" +
        (folder.empty() ? m_site->Folder().Path() : folder) + "' '" + Work("layout.json") + "'");
    ASSERT_EQ(result.status, 0);
  }
  MessageFile& Add(const std::string& name) {
    MessageFile* file = m_site->Get().AddMessageFile(FileLocation(ContentPath(name).c_str()));
    EXPECT_NE(file, nullptr);
    return *file;
  }
  // A site made the agent's way, below a storage root of the test's: it has
  // a site map and a folder below the data folder.
  Site& MadeSite(const std::string& name) {
    // The storage root is made on first use, so tests without made sites go without one. It has to
    // exist before CreateSite, which places the new site's folder below it.
    if (!m_storage) m_storage = std::make_unique<sitetest::Storage>();
    Site* site = Site::CreateSite(SiteType(), URL(ConstData("http://relay.example/" + name)), name.c_str(), "");
    EXPECT_NE(site, nullptr);
    m_made.push_back(site);
    return *site;
  }
  static MessageFile& AddTo(Site& site, const std::string& name) {
    const std::string path = std::string(site.GetFolder().FullPathName()) + "/" + name;
    MessageFile* file = site.AddMessageFile(FileLocation(path.c_str()));
    EXPECT_NE(file, nullptr);
    return *file;
  }
  // What python says is relevant in the named files.
  std::string Reference(const std::vector<std::string>& names) const {
    // The names are looked up in the fixture site's folder, so files of made sites can't be
    // checked this way. The trailing newline is stripped below to let the answer compare directly
    // with RelevantIds.
    std::string command = std::string(testsupport::kPython) + " '" + kScript + "' reference";
    for (const std::string& name : names) command += " '" + ContentPath(name) + "'";
    const testsupport::CommandResult result = testsupport::RunCommand(command);
    EXPECT_EQ(result.status, 0);
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The ids of the relevant entries of the advice list, ascending.
  static std::string RelevantIds() {
    // The set sorts the ids and drops repeats, so an id that is relevant in two sites shows once.
    // Entries with id 0, such as the envelopes around parts, are left out.
    std::set<std::uint32_t> ids;
    const AdviceList& list = AdviceList::TheAdviceList();
    for (std::uint32_t i = 0; i < list.Count(); ++i)
      if ((list[i].GetFlags() & kRelevant) && list[i].GetMessageId()) ids.insert(list[i].GetMessageId());
    std::string out;
    for (std::uint32_t id : ids) out += (out.empty() ? "" : " ") + std::to_string(id);
    return out;
  }
  static std::uint32_t EntriesOf(const MessageFile& file) {
    std::uint32_t count = 0;
    const AdviceList& list = AdviceList::TheAdviceList();
    // The comparison is by address and adds 0 or 1. In a flat file the digest gives one entry and
    // each child two, its envelope and its message, so three children make 1 + 2 * 3 = 7 entries.
    for (std::uint32_t i = 0; i < list.Count(); ++i) count += &list[i].GetMessageFile() == &file;
    return count;
  }
  // Gives the first entry with this id, or -1 when there is none, so -1 must not be used to index
  // the list. Look the index up again after a merge, since entries can move when a file is read
  // again.
  static long IndexOf(std::uint32_t id) {
    const AdviceList& list = AdviceList::TheAdviceList();
    for (std::uint32_t i = 0; i < list.Count(); ++i)
      if (list[i].GetMessageId() == id) return i;
    return -1;
  }

  // One call into the walk. The default budget is an hour; a test that wants to halt partway
  // passes a zero interval. The time the walk reports as slept is dropped.
  static bool Slice(TimeInterval budget = TimeInterval(3600 * kSecond)) {
    TimeInterval slept;
    return AdvicePool::TheAdvicePool().DoBackgroundAdviceEvaluation(budget, slept);
  }
  // One whole pass: the call that starts it, then slices until it ends.
  static void RunPass() {
    AdvicePool& pool = AdvicePool::TheAdvicePool();
    // This first slice is needed because the walk also stands at the first site before a pass
    // begins. Without it the loop condition would already hold and no pass would run.
    Slice();
    // The limit turns a walk that never gets back to the first site into a failed assertion and
    // not a hanging test.
    for (int i = 0; i < 100000 && !pool.BackGroundAdviceEvaluationAtFirstSite(); ++i) Slice();
    ASSERT_TRUE(pool.BackGroundAdviceEvaluationAtFirstSite());
  }
  // Time passes over a change notice, so that the files' periods come due.
  static void AfterPeriods() {
    // From a pass at 1000 s, the notice comes at 1002 s and the next pass runs at 1004 s. With a
    // period of one second, a period boundary lies between the notice and the pass, so the files
    // are due.
    g_now += 2 * kSecond;
    EasyBackgroundReceiver::UpdateChangeTime();
    g_now += 2 * kSecond;
  }
  void CountFingerprintChecks() {
    // Call this once per test. A second call would save CountedCheck as the engine's own check,
    // and CountedCheck would then call itself without end.
    g_engineCheck = RawInspectorEvaluator::Fingerprint_Seems_Unchanged;
    RawInspectorEvaluator::Fingerprint_Seems_Unchanged = CountedCheck;
    g_fingerprintCalls = 0;
  }

  // Declared first and so destroyed last: the folder with the layouts, logs and saved copies
  // outlives the other members.
  testsupport::TempDir m_work;
  std::unique_ptr<sitetest::Storage> m_storage;
  // These pointers may dangle once a test has deleted a site through the pool, so they must be
  // compared with the live list before use.
  std::vector<Site*> m_made;
  std::unique_ptr<settingsfiles::SettingsFiles> m_settings;
  InterrupterControl m_savedControl;
  std::unique_ptr<KlondaContext> m_context;
  std::unique_ptr<sitestest::TestSite> m_site;
};

// A message counts only if all its clauses hold and its ancestors are relevant. At first only file
// a exists: 2 and 3 hold, 4 follows its parent, 5 has both clauses true, 6 fails and takes 7 with
// it, 8 fails, and 20 fails with its whole file. That leaves 1 2 3 4 5.
TEST_F(WalkTest, RelevantIdsFollowThePythonReferenceAcrossFileChanges) {
  const std::string a = Work("a"), b = Work("b"), c = Work("c");
  testsupport::WriteFile(a, "here");
  Build("{\"c1\": {\"id\": 1, \"children\": ["
        "  {\"id\": 2, \"when\": [" + Exists(a) + "]},"
        "  {\"id\": 3, \"when\": [" + NotExists(b) + "], \"children\": ["
        "    {\"id\": 4},"
        "    {\"id\": 5, \"when\": [" + Exists(a) + ", " + NotExists(c) + "]},"
        "    {\"id\": 6, \"when\": [" + Exists(c) + "], \"children\": [{\"id\": 7}]}]},"
        "  {\"id\": 8, \"when\": [" + NotExists(a) + "]}]},"
        " \"c2\": {\"id\": 20, \"when\": [" + Exists(b) + "], \"children\": ["
        "  {\"id\": 21}, {\"id\": 22, \"when\": [" + Exists(c) + "]}, {\"id\": 23, \"when\": [" + NotExists(c) + "]}]}}");
  Add("c1");
  Add("c2");

  RunPass();
  const std::string before = Reference({"c1", "c2"});
  EXPECT_EQ(before, "1 2 3 4 5");
  EXPECT_EQ(RelevantIds(), before);

  // With a gone and b and c present, 3 fails and takes 4 to 7 with it, although 6's own clause now
  // holds. 8 becomes relevant, and 20 brings in 21 and 22 but not 23.
  std::remove(a.c_str());
  testsupport::WriteFile(b, "here");
  testsupport::WriteFile(c, "here");
  AfterPeriods();
  RunPass();
  const std::string after = Reference({"c1", "c2"});
  EXPECT_EQ(after, "1 8 20 21 22");
  EXPECT_EQ(RelevantIds(), after);

  // Nothing changes without a change notice: the files are not due.
  testsupport::WriteFile(a, "back");
  g_now += 10 * kSecond;
  RunPass();
  EXPECT_EQ(RelevantIds(), after);
  // The notice makes the files due, and the return of file a is now seen. With all three files
  // present, 2 comes back and 8 drops out, which gives 1 2 20 21 22.
  AfterPeriods();
  RunPass();
  EXPECT_EQ(RelevantIds(), Reference({"c1", "c2"}));
}

// The top message's clause is false, so nothing below it can be relevant. The file leaves the
// advice list with no entries, and one saved fingerprint state is enough to tell when it is worth
// merging again.
TEST_F(WalkTest, AFileWhoseTopTestsFalseOnAStableFileIsSideLinedUntilThatFileChanges) {
  const std::string never = Work("never");
  Build("{\"c3\": {\"id\": 30, \"when\": [" + Exists(never) + "], \"children\": [{\"id\": 31}, {\"id\": 32}]},"
        " \"c4\": {\"id\": 40, \"children\": [{\"id\": 41}]}}");
  MessageFile& sideLined = Add("c3");
  Add("c4");
  RunPass();
  EXPECT_TRUE(sideLined.GetSideLined());
  EXPECT_EQ(sideLined.GetSideLinedState().count, 1u);
  EXPECT_EQ(EntriesOf(sideLined), 0u);
  EXPECT_EQ(RelevantIds(), "40 41");

  // The check is swapped in only after the file has been side-lined. No message of c4 has a
  // clause, so the one call counted in each pass belongs to c3: a side-lined file costs one check
  // and no merge.
  CountFingerprintChecks();
  for (int pass = 0; pass < 3; ++pass) {
    AfterPeriods();
    g_fingerprintCalls = 0;
    RunPass();
    EXPECT_EQ(g_fingerprintCalls, 1) << "pass " << pass;
    EXPECT_TRUE(sideLined.GetSideLined());
  }

  // Creating the file changes what the saved fingerprint describes. The same pass then takes the
  // file back, merges it and evaluates it, so 30 and its children appear without a second pass.
  testsupport::WriteFile(never, "now here");
  AfterPeriods();
  RunPass();
  EXPECT_FALSE(sideLined.GetSideLined());
  EXPECT_EQ(RelevantIds(), Reference({"c3", "c4"}));
  EXPECT_EQ(RelevantIds(), "30 31 32 40 41");
  const std::string log = testsupport::ReadFile(DebugLogPath());
  EXPECT_NE(log.find("SideLined file: " + ContentPath("c3")), std::string::npos) << log;
  EXPECT_NE(log.find("UnSideLined file: c3"), std::string::npos) << log;
}

TEST_F(WalkTest, WithSideLiningDisabledASideLinedFileIsMergedAgain) {
  Build("{\"c3\": {\"id\": 30, \"when\": [" + Exists(Work("never")) + "], \"children\": [{\"id\": 31}]}}");
  MessageFile& file = Add("c3");
  RunPass();
  ASSERT_TRUE(file.GetSideLined());
  // The file named in the clause is still missing, so the switch alone brings the entries back.
  // They are merged and evaluated but stay irrelevant.
  g_sideLine = false;
  AfterPeriods();
  RunPass();
  EXPECT_FALSE(file.GetSideLined());
  EXPECT_EQ(EntriesOf(file), 3u);  // the digest, the part's envelope and its message
  EXPECT_EQ(RelevantIds(), "");
}

// The engine's test log: how often each expression text was ended.
std::map<std::string, int> EndedTexts(const std::string& log) {
  std::map<std::string, int> counts;
  // Only lines that begin with "ended " count. The prefix is six characters long, and the rest of
  // the line is the expression text used as the key.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("ended ", 0) == 0) ++counts[line.substr(6)];
  return counts;
}

// Six messages on files of their own; the fourth raises a stop from inside
// its own evaluation. Returns with the walk suspended and the stop cleared.
class StopTest : public WalkTest {
protected:
  // The clause of message 54 first asks "files missing". That hook sets the stop flag and answers
  // false, so the engine has to go on to the right side of the "or", and the stop is raised there,
  // in the middle of the evaluation.
  void StopInsideTheFourthEvaluation() {
    std::string children;
    for (int id = 51; id <= 56; ++id) {
      if (id == 54) {
        children += "{\"id\": 54, \"when\": [\"files missing or exists file \\\"" + Work("s54") + "\\\"\"]},";
      } else {
        children += "{\"id\": " + std::to_string(id) + ", \"when\": [" + Exists(Work("s" + std::to_string(id))) + "]},";
      }
    }
    // Removes the comma after the last child, which JSON doesn't allow.
    children.pop_back();
    Build("{\"c5\": {\"id\": 50, \"children\": [" + children + "]}}");
    // Files s52 and s55 are left out on purpose, so a completed walk finds 50 51 53 54 56
    // relevant.
    for (const char* name : {"s51", "s53", "s54", "s56"}) testsupport::WriteFile(Work(name), "x");
    Add("c5");
    m_context->FilesMissing = [] {
      g_stop = true;
      return false;
    };
    // The engine's log has to be switched on before the pass, or the evaluations before the stop
    // would be missing from the counts. TearDown clears the variable again.
    ASSERT_EQ(setenv("KLD_ENGINE_TEST_LOG", EngineLog().c_str(), 1), 0);
    EXPECT_THROW(RunPass(), ControlAction);
    // The exception passes through the pool without leaving it in the stopped state, so the next
    // RunPass can go on.
    EXPECT_FALSE(AdvicePool::TheAdvicePool().BackGroundAdviceEvaluationStopped());
    g_stop = false;
    // The hook has to be replaced, because the resumed pass evaluates message 54 again and would
    // otherwise ask for another stop.
    m_context->FilesMissing = [] { return false; };
  }
  std::string EngineLog() const { return Work("engine.log"); }
  // How often each message's clause text was ended, by message id.
  std::vector<int> EndedCounts() const {
    // The slash before the name and the quote after it tie a text to one message's file. The first
    // count belongs to message 51 and the last to 56.
    const std::map<std::string, int> ended = EndedTexts(testsupport::ReadFile(EngineLog()));
    std::vector<int> counts;
    for (int id = 51; id <= 56; ++id) {
      int count = 0;
      for (const auto& [text, n] : ended)
        if (text.find("/s" + std::to_string(id) + "\"") != std::string::npos) count += n;
      counts.push_back(count);
    }
    return counts;
  }
};

// Messages 51 to 53 were done before the stop and are not repeated. 54 was ended once when
// interrupted and once when resumed, and 55 and 56 are first reached in the second pass.
TEST_F(StopTest, TheNextPassResumesAfterTheLastCompletedMessage) {
  StopInsideTheFourthEvaluation();
  RunPass();
  EXPECT_EQ(RelevantIds(), "50 51 53 54 56");
  // Only the interrupted message is evaluated again.
  EXPECT_EQ(EndedCounts(), (std::vector<int>{1, 1, 1, 2, 1, 1}));
  const std::string log = testsupport::ReadFile(DebugLogPath());
  EXPECT_NE(log.find("Evaluation stopped, saving site and file: "), std::string::npos) << log;
  EXPECT_NE(log.find("Evaluation resuming at site: "), std::string::npos) << log;
  EXPECT_NE(log.find("Evaluation resuming at file: "), std::string::npos) << log;
  // The prefix is 23 characters long, so the character at that offset is the "s" of "site", the
  // "f" of "file", or a digit when the walk resumes at a position inside the file. At least one
  // such digit must appear.
  bool atOffset = false;
  for (std::size_t at = log.find("Evaluation resuming at "); at != std::string::npos;
       at = log.find("Evaluation resuming at ", at + 1))
    atOffset = atOffset || std::isdigit(static_cast<unsigned char>(log[at + 23]));
  EXPECT_TRUE(atOffset) << log;
}

TEST_F(StopTest, AFileWhoseTimeChangedSinceIsReadFromItsStart) {
  StopInsideTheFourthEvaluation();
  // Only the modification time is changed; UTIME_OMIT leaves the access time alone, and the
  // content stays the same. The new time is enough to make the saved position useless.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, ContentPath("c5").c_str(), times, 0), 0);
  RunPass();
  EXPECT_EQ(RelevantIds(), "50 51 53 54 56");
  // Read from its start, the file has 51 to 54 evaluated a second time, while 55 and 56 are still
  // reached only once.
  EXPECT_EQ(EndedCounts(), (std::vector<int>{2, 2, 2, 2, 1, 1}));
  const std::string log = testsupport::ReadFile(DebugLogPath());
  EXPECT_NE(log.find("Evaluation resuming, Saved file not found or changed, resuming at start of file loop"),
            std::string::npos)
      << log;
}

TEST_F(WalkTest, StopIdleInTheMiddleOfAMergePutsTheOldNotationsBackAndMergesAgain) {
  // The long body makes the file too big for one chunk, so the merge is still in progress after
  // the second slice.
  const std::string body = Quote(std::string(3000, 'x') + "\\n");
  Build("{\"c6\": {\"id\": 60, \"children\": [{\"id\": 61, \"body\": " + body + "}, {\"id\": 62}]}}");
  MessageFile& file = Add("c6");
  RunPass();
  // The notations must be on disk before the copy is taken, because the copy is compared byte for
  // byte with the file that StopIdle puts back.
  AdviceList::TheAdviceList().FlushDirty(m_site->Get());
  const std::string notations = file.GetNotationFileLocation().FullPathName();
  const std::string saved = Work("notations.saved");
  testsupport::WriteFile(saved, testsupport::ReadFile(notations));

  // The added message 63 makes the file differ from the merged one. No change notice is given
  // here: the changed content file itself starts the new merge.
  Build("{\"c6\": {\"id\": 60, \"children\": [{\"id\": 61, \"body\": " + body +
        "}, {\"id\": 62}, {\"id\": 63}]}}");
  // A zero budget still reads one chunk a slice: the first starts the pass
  // and the merge, the second reads one chunk of the file.
  Slice(TimeInterval());
  Slice(TimeInterval());
  ASSERT_TRUE(AdvicePool::TheAdvicePool().MergeInProgress());
  // Giving up the merge leaves none of the file's entries in the list, neither old nor new, while
  // the notation file on disk is back to its old bytes.
  AdvicePool::StopIdle();
  EXPECT_EQ(testsupport::RunCommand("cmp '" + saved + "' '" + notations + "'").status, 0);
  EXPECT_EQ(EntriesOf(file), 0u);
  AdvicePool::StartIdle();

  RunPass();
  // Three children give 1 + 2 * 3 = 7 entries, and at 80 bytes a record the notation file holds
  // 560 bytes.
  EXPECT_EQ(EntriesOf(file), 7u);
  EXPECT_EQ(testsupport::ReadFile(notations).size(), 7u * 80);
  EXPECT_EQ(RelevantIds(), "60 61 62 63");
}

TEST_F(WalkTest, ARereadFileKeepsEachMessagesNotationById) {
  Build("{\"c7\": {\"id\": 70, \"children\": [{\"id\": 71}, {\"id\": 72},"
        " {\"id\": 73, \"fields\": [[\"X-Remedon-Urgent\", \"true\"]]}]}}");
  MessageFile& file = Add("c7");
  RunPass();
  AdviceList& list = AdviceList::TheAdviceList();
  // The two read marks are flushed before the content file is rebuilt. They are what must follow
  // ids 72 and 73 to their new places.
  list.SetUserRead(IndexOf(72), true);
  list.SetUserRead(IndexOf(73), true);
  list.FlushDirty(m_site->Get());

  // Reordered, one gone, one new, one with a changed body.
  Build("{\"c7\": {\"id\": 70, \"children\": [{\"id\": 73, \"fields\": [[\"X-Remedon-Urgent\", \"true\"]]},"
        " {\"id\": 74, \"fields\": [[\"X-Remedon-Urgent\", \"TRUE\"]]}, {\"id\": 72, \"body\": \"changed\\n\"}]}}");
  RunPass();
  list.FlushDirty(m_site->Get());
  // The header value is matched with its exact case: "true" marks message 73 urgent, and "TRUE"
  // leaves 74 unmarked.
  EXPECT_TRUE(list[IndexOf(73)].GetFlags() & kUrgent);
  EXPECT_FALSE(list[IndexOf(74)].GetFlags() & kUrgent);

  // Each record is 80 bytes of big-endian words, with the flags in word 0 and the id in word 4.
  // Records with id 0 are skipped, and the rest come in the new file order.
  const std::string dump = testsupport::RunPython(
      "import struct\n"
      "data = open('" + std::string(file.GetNotationFileLocation().FullPathName()) + "', 'rb').read()\n"
      "for i in range(len(data) // 80):\n"
      "    f = struct.unpack_from('>10I', data, 80 * i)\n"
      "    if f[4]: print(f[4], f[0] & 1, f[0] & 0x80)\n");
  // Bit 1 is the read mark, kept for 73 and also for 72 although its body changed; the new message
  // 74 starts without it. Bit 0x80 is set for the urgent message 73 only.
  EXPECT_EQ(dump, "70 0 0\n73 1 128\n74 0 0\n72 1 0\n");
}

TEST_F(WalkTest, AGroupsMembersAreGroupMembersWhateverTheirTypeAndItIsTestedWithinItsLimits) {
  Build("{\"c11\": {\"id\": 110, \"children\": [{\"id\": 111, "
        "\"fields\": [[\"X-Action-Component-Type\", \"Group Header\"]], \"children\": [{\"id\": 112}, {\"id\": 113}]},"
        " {\"id\": 114}]}}");
  Add("c11");
  RunPass();
  const AdviceList& list = AdviceList::TheAdviceList();
  struct Row {
    std::uint32_t id;
    bool member;
  };
  // The header 111 is both a member and the leader of its group, and 112 and 113 are members
  // without a component type of their own. The digest and the sibling 114 stay outside.
  for (const Row& row : {Row{110, false}, Row{111, true}, Row{112, true}, Row{113, true}, Row{114, false}})
    EXPECT_EQ((list[IndexOf(row.id)].GetFlags() & kMultiActionGroup) != 0, row.member) << row.id;
  EXPECT_TRUE(list.IsMultiActionGroupLeader(IndexOf(111)));
  EXPECT_FALSE(list.IsMultiActionGroupLeader(IndexOf(112)));
  EXPECT_EQ(RelevantIds(), "110 111 112 113 114");

  // A group is tested within its try and retry limits, read from its
  // notation's state block: group state (bytes 16-17), tries (2-3), retries
  // (4-5).
  struct Limits {
    std::uint16_t state, tries, retries;
    std::uint32_t tryLimit, retryLimit;
    bool tested;
  };
  const MessageLocation& group = list[IndexOf(111)];
  // A try limit of 0 sets no limit, and a nonzero group state passes even with 5 tries against 3.
  // With the tries used up at 3 of 3 and a retry limit of 2, the group is tested with exactly 2
  // retries but not with 0 or 3.
  for (const Limits& row : {Limits{0, 5, 0, 0, 0, true}, Limits{1, 5, 0, 3, 0, true}, Limits{0, 2, 0, 3, 0, true},
                            Limits{0, 3, 0, 3, 2, false}, Limits{0, 3, 2, 3, 2, true}, Limits{0, 3, 3, 3, 2, false}}) {
    {
      NotationReference notation(group);
      std::uint8_t* state = notation.Set().StateBlock();
      const std::pair<unsigned, std::uint16_t> words[] = {{16, row.state}, {2, row.tries}, {4, row.retries}};
      for (const auto& [offset, value] : words) {
        // The words are stored high byte first, so 3 tries become the bytes 0 and 3 at offsets 2
        // and 3.
        state[offset] = static_cast<std::uint8_t>(value >> 8);
        state[offset + 1] = static_cast<std::uint8_t>(value);
      }
    }
    EXPECT_EQ(GroupHeaderWithinLimits(group, row.tryLimit, row.retryLimit), row.tested)
        << row.state << " " << row.tries << " " << row.retries;
  }
}

// One content file merged, then evaluated on demand after its files change.
TEST_F(WalkTest, RelevantMessageEvaluatesTheMessageAndItsAncestorsNow) {
  const std::string parentFile = Work("p"), leafFile = Work("l");
  testsupport::WriteFile(parentFile, "x");
  testsupport::WriteFile(leafFile, "x");
  Build("{\"c8\": {\"id\": 80, \"children\": ["
        "  {\"id\": 81, \"when\": [" + Exists(parentFile) + "], \"children\": ["
        "    {\"id\": 82, \"when\": [" + Exists(leafFile) + "]}, {\"id\": 83}]},"
        "  {\"id\": 84, \"fields\": [[\"X-Classify-Subsequent-Relevance\", \"Targeting\"],"
        "                            [\"X-Relevant-When\", \"true\"],"
        "                            [\"X-Classify-Subsequent-Relevance\", \"Expiration\"],"
        "                            [\"X-Relevant-When\", " + Exists(Work("never")) + "]]}]}}");
  Add("c8");
  RunPass();
  AdviceList& list = AdviceList::TheAdviceList();
  EXPECT_EQ(RelevantIds(), "80 81 82 83");
  // In the background pass: "Targeting" made the first clause a target test
  // too; the expiration clause failed; without a failure clause a new
  // message stays failed.
  const MessageFlags flags84 = list[IndexOf(84)].GetFlags();
  EXPECT_TRUE(flags84 & kBeenTargeted);
  EXPECT_TRUE(flags84 & kExpired);
  EXPECT_TRUE(flags84 & kFailed);

  struct Row {
    std::uint32_t id;
    bool parentExists;
    bool relevant;
    bool expired;
  };
  // No pass runs between the rows; each message is evaluated as the files stand at that moment. 82
  // turns irrelevant with its parent's file gone although its own file exists, and 83, which has
  // no clause, simply follows the parent.
  for (const Row& row : {Row{82, true, true, false}, Row{83, true, true, false}, Row{82, false, false, false},
                         Row{83, false, false, false}, Row{84, true, false, true}}) {
    if (row.parentExists)
      testsupport::WriteFile(parentFile, "x");
    else
      std::remove(parentFile.c_str());
    const long index = IndexOf(row.id);
    ASSERT_GE(index, 0);
    // The evaluation happens while this object is constructed, so its result can be read at once.
    // An irrelevant result carries an empty fingerprint.
    RelevantMessage message(index, list[index]);
    EXPECT_EQ(message.result.relevant, row.relevant) << row.id;
    EXPECT_EQ(message.expired, row.expired) << row.id;
    if (!message.result.relevant) {
      EXPECT_EQ(message.result.fingerprint, InspectionFingerprint()) << row.id;
    }
  }

  // On demand by site and id: the stored relevance follows.
  const long leaf = IndexOf(82);
  // The flag is still set although a row above found 82 irrelevant: those evaluations don't change
  // the stored relevance. The last row also put the parent's file back, so only the leaf's file
  // can clear the flag now.
  ASSERT_TRUE(list[leaf].GetFlags() & kRelevant);
  std::remove(leafFile.c_str());
  list.EvaluateRemedonRelevance(ConstData("http://relay.example/walk"), ConstData("82"));
  EXPECT_FALSE(list[leaf].GetFlags() & kRelevant);
}

// Restoring a site's notations when its content file changed while the
// agent was stopped, or when the stored records are bad: the file is read
// afresh, keeping the notations by id only in the first case.
TEST_F(WalkTest, RestoringNotationsRereadsAChangedFileOrBadRecords) {
  Build("{\"c9\": {\"id\": 90, \"children\": [{\"id\": 91}, {\"id\": 92}]}}");
  MessageFile& file = Add("c9");
  RunPass();
  AdviceList::TheAdviceList().SetUserRead(IndexOf(92), true);
  AdviceList::TheAdviceList().FlushDirty(m_site->Get());
  // The stream keeps the records of the old content, with 92 marked as read. The writer's block
  // ends before the stream is read back, and the content file is rebuilt only after that.
  const FileLocation stream(Work("stream").c_str());
  {
    FileWritingPath path(stream, FileWritingPath::OpenNewFileOrAsNewFile(), AdviceFileTypes::Miscellany());
    FileWriter writer(path, 0);
    file.GetNotationFile().WriteNotations(writer);
  }
  const std::string good = testsupport::ReadFile(Work("stream"));
  Build("{\"c9\": {\"id\": 90, \"children\": [{\"id\": 93}, {\"id\": 92}, {\"id\": 91}]}}");

  struct Row {
    std::string stream;
    const char* logged;
    bool readKept;
  };
  std::string bad = good;
  // The records start 4 bytes into the stream, and the damaged byte is 12 bytes into the first
  // one. Everything else in the stream stays as it was written.
  bad[4 + 12] = '\x7f';  // the first record's parent offset
  for (const Row& row : {Row{good, "NotationFile::RestoreNotations file changed ", true},
                         Row{bad, "NotationFile::RestoreNotations bad notation data file ", false}}) {
    // Dropping the pool and the list puts the test where an agent is just after starting, with
    // nothing merged yet.
    AdvicePool::DeletePool();
    AdviceList::ReleaseAll();
    std::vector<std::string> logged;
    static std::vector<std::string>* s_logged;
    // The hook's lambda captures nothing, so it reaches the row's local vector through a static
    // pointer. That pointer has to be set anew for each row, and the hook is cleared before the
    // vector goes away.
    s_logged = &logged;
    NotationFile::clientLog = [](const char* text) { s_logged->push_back(text); };
    testsupport::WriteFile(Work("stream"), row.stream);
    {
      FileReadingPath path(stream);
      FileReader reader(path, 0);
      EXPECT_FALSE(NotationFile::RestoreNotations(file, reader, AdviceList::TheAdviceList(), false));
    }
    NotationFile::clientLog = nullptr;
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], row.logged + ContentPath("c9"));
    AdviceList& list = AdviceList::TheAdviceList();
    // The call returns false because the stored records were not taken as they are, yet the file
    // has been read: its three children give the full 7 entries.
    EXPECT_EQ(list.Count(), 7u);
    ASSERT_GE(IndexOf(92), 0);
    // The read mark of 92 survives only when the records themselves were good. Message 93 is new
    // in the file and has no mark in either row.
    EXPECT_EQ((NotationReference(list[IndexOf(92)])->Flags() & kUserRead) != 0, row.readKept);
    EXPECT_EQ(NotationReference(list[IndexOf(93)])->Flags() & kUserRead, 0u);
    EXPECT_FALSE(file.FileChanged());
  }
}

TEST_F(WalkTest, SavePoolFileJoinsEverySitesMastheadInListOrder) {
  sitestest::TestSite other("other", "http://relay.example/other");
  testsupport::WriteFile(StoragePath::SiteMastheadLocation(m_site->Get().GetFolder()).FullPathName(),
                         "X-Masthead: walk\r\n\r\none\r\n");
  testsupport::WriteFile(StoragePath::SiteMastheadLocation(other.Get().GetFolder()).FullPathName(),
                         "X-Masthead: other\r\n\r\n" + std::string(3000, 't') + "\r\n");
  // The expected text is built by hand: the head, then a boundary line and the unchanged masthead
  // for each site. Each masthead ends with a line break, which puts the next boundary on a line of
  // its own.
  std::string expected =
      "MIME-Version: 1.0\r\n"
      "Content-Type: Multipart/related; boundary=\"RemedonPoolBoundary\";\r\n"
      "   type=\"Application/x-Remedon-Pool-DS\"\r\n\r\n";
  for (Site* site = Site::list; site; site = site->GetNext())
    expected += "--RemedonPoolBoundary\r\n" +
                testsupport::ReadFile(StoragePath::SiteMastheadLocation(site->GetFolder()).FullPathName());
  expected += "--RemedonPoolBoundary--\r\n";
  const std::string pool = Work("pool");
  AdvicePool::TheAdvicePool().SavePoolFile(FileLocation(pool.c_str()));
  EXPECT_EQ(testsupport::ReadFile(pool), expected);
  // Python's mail parser checks the result a second way and finds one part for each of the two
  // sites.
  EXPECT_EQ(testsupport::RunPython("import email\n"
                                   "m = email.message_from_binary_file(open('" + pool + "', 'rb'))\n"
                                   "print(m.get_content_type(), m.get_param('type'), len(m.get_payload()))\n"),
            "multipart/related Application/x-Remedon-Pool-DS 2\n");
}

// The first value of an expression on the agent's context, as its bytes.
std::string FirstValue(const std::string& text) {
  // The text goes in as a stream: start, receive, end, and then close, all before the handle is
  // evaluated. The value is copied out by length, so one that holds zero bytes comes back whole.
  StringGuardReceiver receiver(AdviceListReceiver::context);
  receiver.Start();
  receiver.Receive(ConstData(text.data(), text.size()));
  receiver.ReceiveEnd();
  receiver.CloseExpression();
  const InspectorValue* value = RawInspectorEvaluator::First_Value_Of_Inspector_Expression(receiver.Handle());
  return value ? std::string(value->m_bytes, value->m_length) : "<none>";
}

// The first value, or "<none>" when the word has none (the engine throws).
std::string Answer(const std::string& text) {
  try {
    return FirstValue(text);
  } catch (const std::exception&) {
    return "<none>";
  }
}

TEST_F(WalkTest, TheEngineReadsTheAdviceListThroughTheContext) {
  Build("{\"c10\": {\"id\": 100, \"children\": [{\"id\": 101, \"fields\": [[\"X-Extra\", \"seven\"]]}]}}");
  Add("c10");
  RunPass();
  // The engine's "remedon header" takes a position in the advice list and not a message id, so 101
  // has to be translated first.
  const std::string index = std::to_string(IndexOf(101));
  EXPECT_EQ(FirstValue("header field \"x-extra\" of (remedon header " + index + ")"), "seven");
  EXPECT_EQ(FirstValue("header field \"x-remedon-id\" of (remedon header " + index + ")"), "101");
  // A boolean comes back as a single byte, 0 for false and 1 for true, which is why the comparison
  // uses a string of length one.
  EXPECT_EQ(FirstValue("files missing"), std::string(1, '\0'));
  {
    NewEvaluationContext scope(nullptr, 0, true);
    // The word answers with the flag given to the current context. Once the scope ends, the
    // earlier value is back and the answer is false again.
    EXPECT_EQ(FirstValue("relevance evaluation"), std::string(1, '\1'));
  }
  EXPECT_EQ(FirstValue("relevance evaluation"), std::string(1, '\0'));
}

// "next remedon" walks the leaves of the site being evaluated only.
TEST_F(WalkTest, TheEngineFindsTheNextMessageOfTheSiteBeingEvaluated) {
  Build("{\"c13\": {\"id\": 130, \"children\": [{\"id\": 131}]}}");
  Add("c13");
  Site& mapped = MadeSite("mapped");
  Build("{\"c14\": {\"id\": 140, \"children\": [{\"id\": 141}, {\"id\": 142, \"when\": [\"false\"]},"
        " {\"id\": 143, \"children\": [{\"id\": 144}]}]}}",
        mapped.GetFolder().FullPathName());
  AddTo(mapped, "c14");
  RunPass();
  ASSERT_NE(mapped.GetSiteMap(), nullptr);
  NewEvaluationContext scope(mapped.GetSiteMap(), 0xFFFFFFFF, true);
  std::vector<std::string> found;
  // Each search starts one past the leaf just found, or the walk would not move on. The limit of
  // 10 ends the loop even if the engine kept giving answers.
  for (std::string at = "0"; found.size() < 10;) {
    const std::string next = Answer("next remedon " + at);
    if (next == "<none>") break;
    found.push_back(next);
    at = std::to_string(std::stoul(next) + 1);
  }
  // The leaves, relevant or not; no digest, and nothing of the other site.
  EXPECT_EQ(found, (std::vector<std::string>{std::to_string(IndexOf(141)), std::to_string(IndexOf(142)),
                                             std::to_string(IndexOf(144))}));
  // The first leaf is 141, because the digest 140 before it has children. In the same way 143 is
  // passed over for its child 144, while 142 counts although its clause is false.
  EXPECT_EQ(Answer("header field \"x-remedon-id\" of (remedon header (next remedon 0))"), "141");
}

// The words the context answers from the agent core, the relay selection
// and the notations.
TEST_F(WalkTest, TheEngineReadsSettingsTheRelayAndTheAnalysisDateThroughTheContext) {
  SetSettingValueString("_KLDClient_Walk_Word", "seven");
  const std::string client = std::string(m_context->InspectorSettings()) + "Client\\";
  EXPECT_EQ(Answer("setting \"" + client + "_KLDClient_Walk_Word\""), "seven");
  // The words "setting names" take the beginning of a name, so "_KLDClient_Walk" finds
  // "_KLDClient_Walk_Word". A setting that doesn't exist gives no value and not an empty one.
  EXPECT_EQ(Answer("setting names \"" + client + "_KLDClient_Walk\""), "_KLDClient_Walk_Word");
  EXPECT_EQ(Answer("setting \"" + client + "_KLDClient_Walk_Absent\""), "<none>");

  HostSelectorEntry relay;
  relay.m_name = Stringy("relay.example");
  SetSelectedHostSelectorEntry(relay);
  EXPECT_EQ(Answer("selected relay"), "relay.example");
  SetSelectedHostSelectorEntry(HostSelectorEntry());
  EXPECT_EQ(Answer("selected relay"), "");

  Build("{\"c15\": {\"id\": 150, \"children\": [{\"id\": 151}]}}");
  Add("c15");
  RunPass();
  const long index = IndexOf(151);
  NotationReference(AdviceList::TheAdviceList()[index]).SetMutable().SetDateAnalyzed(Instant(86400123456789));
  {
    NewEvaluationContext scope(nullptr, index, true);
    EXPECT_EQ(Answer("current analysis date"), "86400123456789");
  }
  // An index equal to the entry count is one past the end, so there is no current message and the
  // date has no value.
  NewEvaluationContext past(nullptr, AdviceList::TheAdviceList().Count(), true);
  EXPECT_EQ(Answer("current analysis date"), "<none>");
}

// A substitution made for a message is timed under its label.
TEST_F(WalkTest, ASubstitutionForTheCurrentMessageIsTimed) {
  // Static because the settings hook below captures nothing and still needs the report's path.
  static std::string s_report;
  s_report = Work("tracking.txt");
  ContentEvaluationTimer::ResetForTest();
  ContentEvaluationTimer::s_readSettings = [](ContentTrackingSettings& settings) {
    settings.trackingFile = s_report;
    settings.count = 1;
    return true;
  };
  Build("{\"c19\": {\"id\": 190, \"children\": [{\"id\": 191}]}}");
  Add("c19");
  RunPass();
  // Read before the substitution is made, to show that the pass alone writes no entry under that
  // label.
  const std::string before = testsupport::ReadFile(s_report);
  Stringy out;
  {
    NewEvaluationContext scope(nullptr, IndexOf(191), true);
    // The text in braces is evaluated and replaced by its value, so 1+1 turns "a{1+1}b" into
    // "a2b". The context around it makes message 191 the current one, under which the time is
    // recorded.
    EXPECT_TRUE(RelevanceSubstitution::SubstituteStrings("a{1+1}b", 7, out));
  }
  EXPECT_STREQ(out.Text(), "a2b");
  const std::string report = testsupport::ReadFile(s_report);
  ContentEvaluationTimer::ResetForTest();
  ContentEvaluationTimer::s_readSettings = nullptr;
  EXPECT_EQ(before.find("Relevance Substitution"), std::string::npos) << before;
  EXPECT_NE(report.find(":Relevance Substitution\n"), std::string::npos) << report;
}

// An analysis message of an action site with an id is marked for its run
// when it is relevant, or, without clauses, when its period comes due.
TEST_F(WalkTest, AnAnalysisOfAnActionSiteIsMarkedWhenRelevantOrDue) {
  // The second site's messages leave the list with it, as in the agent.
  SiteAdviceListAdapter::Install();
  const std::string here = Work("here");
  testsupport::WriteFile(here, "x");
  const std::string analysis = "[\"Content-Type\", \"application/x-klonda-tovicant-analysis\"]";
  const std::string layout =
      "{\"c16\": {\"id\": 160, \"children\": ["
      "  {\"id\": 161, \"fields\": [" + analysis + ", [\"X-Relevance-Evaluation-Period\", \"01:00:00\"]]},"
      "  {\"id\": 162, \"when\": [" + Exists(here) + "], \"fields\": [" + analysis + "]},"
      "  {\"id\": 163, \"when\": [" + Exists(Work("never")) + "], \"fields\": [" + analysis + "]},"
      "  {\"id\": 164, \"when\": [" + Exists(here) + "]},"
      "  {\"id\": 0, \"fields\": [" + analysis + "]}]}}";
  // On the action site, 161 is marked because it has no clauses and its period is due, and 162
  // because it is relevant. 163 is irrelevant, 164 is no analysis, and the last has id 0. The
  // second site gets the same layout but no action flag, so nothing there is marked.
  Build(layout);
  m_site->Get().SetActionSite(true);
  Add("c16");
  sitestest::TestSite plain("plain", "http://relay.example/plain");
  Build(layout, plain.Folder().Path());
  plain.Get().AddMessageFile(FileLocation(plain.Folder().File("c16").c_str()));
  RunPass();

  AdviceList& list = AdviceList::TheAdviceList();
  // Marked ids per site: the first pass finds every message due.
  auto marked = [&list](const Site& site) {
    std::string ids;
    for (std::uint32_t i = 0; i < list.Count(); ++i)
      if (list[i].GetSite() == &site && (list[i].GetFlags() & kUserNotify))
        ids += (ids.empty() ? "" : " ") + std::to_string(list[i].GetMessageId());
    return ids;
  };
  EXPECT_EQ(marked(m_site->Get()), "161 162");
  EXPECT_EQ(marked(plain.Get()), "");

  // After the runs clear the marks: the hourly one is not due four seconds
  // later, the relevant one is marked again.
  for (std::uint32_t i = 0; i < list.Count(); ++i) list[i].SetUserNotify(false);
  AfterPeriods();
  RunPass();
  EXPECT_EQ(marked(m_site->Get()), "162");
  m_site->Get().SetActionSite(false);
}

// A site deleted while the walk is suspended inside it: its messages go,
// the walk starts its next pass afresh, also after a deletion that throws.
TEST_F(WalkTest, DeletingASiteTakesItsMessagesOutAndTheWalkGoesOn) {
  // As in the agent: a deleted site's files leave the advice list.
  SiteAdviceListAdapter::Install();
  Build("{\"c17\": {\"id\": 170, \"children\": [{\"id\": 171}]}}");
  Add("c17");
  Site& doomed = MadeSite("doomed");
  const std::string folder = doomed.GetFolder().FullPathName();
  // The stop is seen at the inspection after the one that asks for it.
  Build("{\"c18\": {\"id\": 180, \"children\": [{\"id\": 181}, {\"id\": 182, \"when\": [\"files missing or exists file \\\"" +
            Work("s182") + "\\\"\"]}, {\"id\": 183}]}}",
        folder);
  AddTo(doomed, "c18");
  m_context->FilesMissing = [] {
    g_stop = true;
    return false;
  };
  EXPECT_THROW(RunPass(), ControlAction);
  g_stop = false;
  m_context->FilesMissing = [] { return false; };
  // The whole file was merged before the stop, so even 183, which the walk had not yet evaluated,
  // is in the list and has to be taken out by the deletion.
  ASSERT_GE(IndexOf(183), 0);
  const std::string log = testsupport::ReadFile(DebugLogPath());
  ASSERT_NE(log.find("Evaluation stopped, saving site and file: doomed"), std::string::npos) << log;

  AdvicePool& pool = AdvicePool::TheAdvicePool();
  // The address is kept as a plain pointer for comparison only, because the site itself is gone
  // after the next call.
  const void* const gone = &doomed;
  pool.DeleteSite(doomed);
  EXPECT_FALSE(pool.BackGroundAdviceEvaluationStopped());
  EXPECT_NE(::access(folder.c_str(), F_OK), 0);
  for (std::uint32_t i = 0; i < AdviceList::TheAdviceList().Count(); ++i)
    EXPECT_NE(static_cast<const void*>(AdviceList::TheAdviceList()[i].GetSite()), gone) << i;
  EXPECT_EQ(IndexOf(181), -1);
  RunPass();
  EXPECT_EQ(RelevantIds(), "170 171");
  // Only the log text written since the deletion is searched. The walk must say that it reset its
  // resume state and must not try to resume inside the deleted site.
  const std::string after = testsupport::ReadFile(DebugLogPath()).substr(log.size());
  EXPECT_NE(after.find("Evaluation resume state reset"), std::string::npos) << after;
  EXPECT_EQ(after.find("Evaluation resuming"), std::string::npos) << after;

  // A site whose folder is not below the data folder: the deletion throws,
  // and the walk is not left stopped.
  testsupport::TempDir elsewhere;
  Site* outside = new Site(Stringy("outside"), URL(ConstData("http://relay.example/outside")));
  sitestest::GiveFolder(*outside, elsewhere);
  EXPECT_ANY_THROW(pool.DeleteSite(*outside));
  EXPECT_FALSE(pool.BackGroundAdviceEvaluationStopped());
  RunPass();
  EXPECT_EQ(RelevantIds(), "170 171");
}

TEST(NewEvaluationContextTest, NestedContextsRestoreInReverseOrder) {
  AdviceList& list = AdviceList::TheAdviceList();
  // The state found at the start is saved and not assumed, since these are process-wide values
  // that other tests may have changed.
  SiteMap* const outer = SiteMapHolder::currentSite;
  const std::uint32_t index = list.currentIndex;
  const bool flag = list.relevanceEvaluation;
  // Any non-null address that differs from the current site will do here; this one is only
  // compared and never read as a site map.
  const SiteMap* const first = reinterpret_cast<const SiteMap*>(&list);
  {
    NewEvaluationContext one(first, 7, true);
    {
      NewEvaluationContext two(nullptr, 9, false);
      EXPECT_EQ(SiteMapHolder::currentSite, nullptr);
      EXPECT_EQ(list.currentIndex, 9u);
      EXPECT_FALSE(list.relevanceEvaluation);
    }
    EXPECT_EQ(SiteMapHolder::currentSite, first);
    EXPECT_EQ(list.currentIndex, 7u);
    EXPECT_TRUE(list.relevanceEvaluation);
  }
  EXPECT_EQ(SiteMapHolder::currentSite, outer);
  EXPECT_EQ(list.currentIndex, index);
  EXPECT_EQ(list.relevanceEvaluation, flag);
  AdviceList::ReleaseAll();
}

// The period arithmetic on timer readings (microseconds).
TEST(EvaluationPeriods, TimeToEvaluate) {
  constexpr std::int64_t kMinute = 60 * kSecond;
  constexpr std::int64_t kHour = 60 * kMinute;
  struct Row {
    std::int64_t last, now, change, period;
    bool due;
  };
  // In the second and third rows the 2:00 boundary lies between the last pass at 1:59 and now at
  // 2:01. A change at 0:30 is older than the slot from 1:00 to 2:00, so nothing is due, while one
  // at 1:10 falls inside it.
  for (const Row& row : {
           Row{0, 5 * kHour, 0, kHour, true},                           // no last pass: always due
           Row{kHour + 59 * kMinute, 2 * kHour + kMinute, 30 * kMinute, kHour, false},  // change before the slot
           Row{kHour + 59 * kMinute, 2 * kHour + kMinute, kHour + 10 * kMinute, kHour, true},
           Row{kHour + kMinute, kHour + 50 * kMinute, 2 * kHour, kHour, false},  // no boundary passed
           Row{kHour, kHour + 10, 0, kSecond / 2, true},                  // below the minimum
       }) {
    EasyBackgroundReceiver::ResetEvaluationTimes(TimeInterval(row.last), TimeInterval(row.now), TimeInterval());
    EasyBackgroundReceiver::change = TimeInterval(row.change);
    EXPECT_EQ(EasyBackgroundReceiver::TimeToEvaluate(TimeInterval(row.period)), row.due)
        << row.last << " " << row.now << " " << row.change;
  }
  // The change time is a static shared with the other tests, so it is cleared after the last row.
  EasyBackgroundReceiver::change = TimeInterval();
}

TEST(EvaluationPeriods, GreatestCommonDivisorOfAFilesPeriods) {
  struct Row {
    std::vector<std::int64_t> periods;
    std::int64_t first;
  };
  // Periods of 2 and 3 seconds give 1 second, and 6 and 4 give 2. Half a second is raised to the
  // minimum of 1 second, which is also the result for a file without periods.
  for (const Row& row : {Row{{2 * kSecond, 3 * kSecond}, kSecond}, Row{{6 * kSecond, 4 * kSecond}, 2 * kSecond},
                         Row{{kSecond / 2}, kSecond}, Row{{}, kSecond}}) {
    // Gcd folds each period into a shared running value, so every row needs a reset before its
    // first call.
    EasyBackgroundReceiver::ResetEvaluationTimes(TimeInterval(100 * kSecond), TimeInterval(200 * kSecond),
                                                 TimeInterval());
    EasyBackgroundReceiver::change = TimeInterval();
    for (std::int64_t period : row.periods) EasyBackgroundReceiver::Gcd(TimeInterval(period));
    EXPECT_EQ(EasyBackgroundReceiver::GetNextEvaluationTimeInterval0().Microseconds(), row.first);
    // No period slot holds the last change: the second period is never.
    EXPECT_EQ(EasyBackgroundReceiver::GetNextEvaluationTimeInterval1(), EasyBackgroundReceiver::cNever);
  }
}

TEST(EvaluationPeriods, SubsequentRelevanceWords) {
  struct Row {
    const char* text;
    SubsequentRelevanceState state;
  };
  // A word must match exactly, in case and length: "targeting" and "Targeting " with its trailing
  // space are not recognized. An unknown or empty word leaves the state unchanged.
  for (const Row& row : {Row{"Targeting", kTargeting}, Row{"Expiration", kExpiration}, Row{"Failure", kFailure},
                         Row{"Applicability", kApplicability}, Row{"targeting", kUnchangedRelevance},
                         Row{"Targeting ", kUnchangedRelevance}, Row{"", kUnchangedRelevance}})
    EXPECT_EQ(DetermineSubsequentRelevanceState(ConstData(row.text)), row.state) << row.text;
}

}  // namespace
