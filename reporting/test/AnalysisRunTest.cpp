// The kinds of action-site messages and the analysis runs of a report, on
// messages that python3's email package builds, read with the action
// manager's content readers as the agent installs them and answered by the
// stand-in engine.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AdviceList.h"
#include "AnalysisContentReaders.h"
#include "AnalysisRuns.h"
#include "AuthenticationHandler.h"
#include "ClientMeasureLogger.h"
#include "ContentFileFixture.h"
#include "FileErrors.h"
#include "KlondaContext.h"
#include "MessageFile.h"
#include "NotationFile.h"
#include "OptionsManager.h"
#include "RawInspectorEvaluator.h"
#include "RemedonType.h"
#include "ReportingFixture.h"
#include "URL.h"

namespace {

using namespace messageflags;
using testsupport::ReadFile;

const std::string kMessages = KLD_REPORTING_PYTHON_DIR "/analysis_messages.py";

struct Entry {
  Range<unsigned long> range;
  std::uint32_t id;
  MessageFlags flags;
  std::uint32_t parentOffset;
};

// A content file entered into the advice list, its entries at the given
// ranges, each with a fresh notation.
class EnteredFile {
public:
  EnteredFile(Site& site, const std::string& path, const std::string& bytes, const std::vector<Entry>& entries) {
    std::ofstream(path, std::ios::binary) << bytes;
    m_file = std::make_unique<MessageFile>(site, FileLocation(path.c_str()));
    m_file->SetFileMissing(false);
    AdviceList& list = AdviceList::TheAdviceList();
    m_first = list.Count();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& entry = entries[i];
      PersistentMessageLocationData data;
      data.flags = entry.flags;
      data.rangeStart = static_cast<std::uint32_t>(entry.range.first);
      data.rangeEnd = static_cast<std::uint32_t>(entry.range.last);
      data.parentOffset = entry.parentOffset;
      m_file->GetNotationFile().Write(Notation(entry.id, data), i);
      list.RestoreAdvice(*m_file, i, entry.range, entry.parentOffset, entry.flags, InspectionFingerprint(), entry.id,
                         false);
    }
  }
  ~EnteredFile() {
    AdviceList::ReleaseAll();
    MessageCache::TheMessageCache().ReleaseAll(*m_file);
    NotationCache::TheNotationCache().ReleaseAll(*m_file);
  }

  unsigned long First() const { return m_first; }
  MessageFile& File() { return *m_file; }

private:
  std::unique_ptr<MessageFile> m_file;
  unsigned long m_first = 0;
};

struct Built {
  std::string kind;
  Range<unsigned long> range;
};

// The type bits of the records of a notation file, as python3's struct
// module reads them from the disk.
std::vector<int> StoredTypes(const std::string& notationFile) {
  const testsupport::CommandResult read = testsupport::RunCommand(
      std::string(testsupport::kPython) +
      " -c 'import struct, sys\n"
      "data = open(sys.argv[1], \"rb\").read()\n"
      "print(\" \".join(str(data[80 * i + 40] & 0xF8) for i in range(len(data) // 80)))' '" +
      notationFile + "'");
  EXPECT_EQ(read.status, 0);
  std::vector<int> types;
  std::istringstream words(read.out);
  for (int type = 0; words >> type;) types.push_back(type);
  return types;
}

// How often the engine ended each expression text, from its test log.
std::map<std::string, int> EndedTexts(const std::string& log) {
  std::map<std::string, int> ended;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("ended ", 0) == 0) ++ended[line.substr(6)];
  return ended;
}

class RecordingLines : public LineReceiver {
public:
  void Start(std::uint32_t) override { text += "<start>"; }
  void Receive(ConstData data) override {
    text.append(data.Chars(), data.Length());
    ++pieces;
  }
  void ReceiveLineBreak(Range<std::uint32_t>) override { text += "<break>"; }
  std::string text;
  int pieces = 0;
};

class AnalysisRunTest : public reportingtest::ReportingFixture {
protected:
  void SetUp() override {
    ReportingFixture::SetUp();
    static const bool loaded =
        RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so"));
    ASSERT_TRUE(loaded);
    m_context = std::make_unique<KlondaContext>();
    m_context->GetActionDataById = [](unsigned long id, InspectorActionData* out, void (*)()) {
      out->m_messageId = static_cast<std::uint32_t>(id);
      return true;
    };
    InstallAnalysisContentReaders();
    m_site.Get().SetMasterActionType();
    m_site.Get().SetActionSite(true);
    ::mkdir(m_site.Get().GetLocalFolder().FullPathName(), 0777);
    ASSERT_EQ(::setenv("KLD_ENGINE_TEST_LOG", m_work.File("engine.log").c_str(), 1), 0);
  }
  void TearDown() override {
    ::unsetenv("KLD_ENGINE_TEST_LOG");
    m_file.reset();
    AnalysisContentPort::installed = nullptr;
    m_context.reset();
    ReportingFixture::TearDown();
  }

  // The python-made messages, one of each kind, as one content file in the
  // advice list: the old-style analysis (id 2) and the group header part
  // (id 17, a group leader under the message before it) are marked for the
  // report, the others are plain leaves.
  void Enter(const std::string& questions = "q1: 1+1\r\nq2: \"a\" & \"b\"\r\n",
             const std::string& relevance = "true") {
    const std::string path = Content();
    const testsupport::CommandResult made = testsupport::RunCommand(std::string(testsupport::kPython) + " '" +
                                                                    kMessages + "' '" + path + "' '" + questions +
                                                                    "' '" + relevance + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    std::istringstream lines(made.out);
    Built one;
    std::uint32_t ignored = 0;
    m_built.clear();
    while (lines >> one.kind >> one.range.first >> one.range.last >> ignored) m_built.push_back(one);
    ASSERT_EQ(m_built.size(), 8u);
    std::vector<Entry> entries;
    for (const Built& built : m_built) {
      Entry entry{built.range, Id(built.kind), kLeaf | kComplete, 0};
      if (built.kind == "old") entry.flags |= kUserNotify;
      if (built.kind == "digest") {
        entry.flags |= kUserNotify | kMultiActionGroup;
        entry.parentOffset = 1;
      }
      entries.push_back(entry);
    }
    m_file = std::make_unique<EnteredFile>(m_site.Get(), path, ReadFile(path), entries);
  }
  static std::uint32_t Id(const std::string& kind) {
    static const std::map<std::string, std::uint32_t> ids = {{"other", 1}, {"old", 2},        {"single", 3},
                                                             {"new", 4},   {"template", 5},   {"twoactions", 6},
                                                             {"digest", 17}, {"image", 8}};
    return ids.at(kind);
  }
  std::string Content() { return std::string(m_site.Get().GetFolder().FullPathName()) + "/analyses"; }
  unsigned long Index(const std::string& kind) const {
    for (std::size_t i = 0; i < m_built.size(); ++i)
      if (m_built[i].kind == kind) return m_file->First() + i;
    ADD_FAILURE() << kind;
    return 0;
  }
  MessageLocation& At(const std::string& kind) { return AdviceList::TheAdviceList().At(Index(kind)); }
  // Writes the dirty notations back and reads the type bits from the disk.
  std::vector<int> TypesOnDisk() {
    NotationCache::TheNotationCache().ReleaseAll(m_file->File());
    return StoredTypes(m_file->File().GetNotationFileLocation().FullPathName());
  }
  std::string Local(const std::string& name) {
    return std::string(m_site.Get().GetLocalFolder().FullPathName()) + "/" + name;
  }
  bool Exists(const std::string& name) { return ::access(Local(name).c_str(), F_OK) == 0; }
  // The side files ("__" names) of the action site's local folder.
  std::vector<std::string> LocalFiles() {
    const testsupport::CommandResult listed =
        testsupport::RunCommand("ls -1 '" + std::string(m_site.Get().GetLocalFolder().FullPathName()) + "'");
    std::vector<std::string> names;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("__", 0) == 0) names.push_back(line);
    return names;
  }

  sitestest::TestSite m_site{"actionsite", "http://relay.example:52311/cgi-bin/actionsite"};
  std::unique_ptr<KlondaContext> m_context;
  std::unique_ptr<EnteredFile> m_file;
  std::vector<Built> m_built;
};

TEST_F(AnalysisRunTest, EachKindGetsItsOneTypeBitInTheNotationFile) {
  Enter();
  const std::map<std::string, int> expected = {{"other", 0x20}, {"old", 0x08},      {"single", 0x10},
                                               {"new", 0x40},   {"template", 0x80}, {"twoactions", 0x20},
                                               {"digest", 0x20}, {"image", 0x20}};
  for (const Built& one : m_built) EXPECT_EQ(DetermineRemedonType(At(one.kind)), expected.at(one.kind)) << one.kind;
  const std::vector<int> stored = TypesOnDisk();
  ASSERT_EQ(stored.size(), m_built.size());
  for (std::size_t i = 0; i < m_built.size(); ++i) EXPECT_EQ(stored[i], expected.at(m_built[i].kind)) << m_built[i].kind;
  // Only the new-style analysis is marked as an analysis.
  for (const Built& one : m_built) EXPECT_EQ((At(one.kind).GetFlags() & kAnalysis) != 0, one.kind == "new") << one.kind;
}

TEST_F(AnalysisRunTest, AKnownTypeIsNeverReadAgain) {
  Enter();
  {
    NotationReference notation(At("old"));
    notation.Set().SetType(notationtype::kSingleAction);
  }
  // The content file is gone: a read would fail, yet the type is known.
  ASSERT_EQ(::unlink(Content().c_str()), 0);
  EXPECT_EQ(DetermineRemedonType(At("old")), notationtype::kSingleAction);
}

// In a child whose descriptors are all taken the parts cannot be read: the
// message counts as "any other message" for that call and keeps no type;
// once the descriptors are free again it gets its own.
TEST_F(AnalysisRunTest, AReadFailureStoresNoType) {
  Enter();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    {
      // The whole path once while descriptors are there, so that the
      // sanitizers' type checks (which need a descriptor on a first sight
      // of a type) have seen every type; then the content file is closed.
      DetermineRemedonType(At("other"));
      try {
        FileErrors::Throw(FileErrors::Mapping::Common, EMFILE);
      } catch (const FileIOError&) {
      }
      m_file->File().RealClose();
      NotationReference notation(At("old"));
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = 64;
      ::setrlimit(RLIMIT_NOFILE, &limit);
      std::vector<int> taken;
      for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
      if (errno != EMFILE) code = 10;
      if (DetermineRemedonType(At("old"), notation) != notationtype::kOther) code = 11;
      if (notation->StateByte() & notationtype::kAny) code = 12;
      for (int fd : taken) ::close(fd);
    }
    NotationCache::TheNotationCache().ReleaseAll(m_file->File());
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const unsigned long old = Index("old") - m_file->First();
  EXPECT_EQ(TypesOnDisk()[old], 0);
  EXPECT_EQ(DetermineRemedonType(At("old")), notationtype::kOldAnalysis);
  EXPECT_EQ(TypesOnDisk()[old], notationtype::kOldAnalysis);
}

TEST_F(AnalysisRunTest, GroupQuestionTextIsByteExact) {
  struct Row {
    bool expired, failed;
    const char* text;
  } rows[] = {
      {false, false, R"(q17: action 17 as string & "notexpired=" & "True" & ":relevant=" & "False" & ":")"},
      {true, false, R"(q17: action 17 as string & "notexpired=" & "False" & ":relevant=" & "False" & ":")"},
      {false, true, R"(q17: action 17 as string & "notexpired=" & "True" & ":relevant=" & "True" & ":")"},
      {true, true, R"(q17: action 17 as string & "notexpired=" & "False" & ":relevant=" & "True" & ":")"},
  };
  for (const Row& row : rows) {
    RecordingLines lines;
    const std::uint32_t length = FeedGroupQuestion(lines, 17, row.expired, row.failed);
    EXPECT_EQ(lines.text, std::string("<start>") + row.text) << row.expired << row.failed;
    EXPECT_EQ(length, std::string(row.text).size());
    EXPECT_GT(lines.pieces, 1);
  }
}

// A leader at the start of a file and two members inside its range.
TEST_F(AnalysisRunTest, GroupLeaderNeedsAnalysisTable) {
  constexpr std::int64_t kHour = 3600LL * 1000000;
  const Instant base(1700000000LL * 1000000);
  struct Row {
    const char* what;
    bool targeted;
    int changed, analyzed;  // the leader's dates, in hours after base
    int current;            // its current member (1-based, 0: none)
    int member1, member2;   // the members' dates changed
    bool needed;
  } rows[] = {
      {"never targeted, though changed", false, 2, 1, 1, 3, 3, false},
      {"changed after its analysis", true, 2, 1, 0, 0, 0, true},
      {"changed when analyzed: no member running", true, 1, 1, 0, 3, 3, false},
      {"the current member changed later", true, 1, 1, 2, 0, 3, true},
      {"the current member changed earlier", true, 1, 2, 2, 3, 1, false},
      {"only another member changed later", true, 1, 2, 2, 3, 2, false},
      {"the current member changed at the analysis", true, 0, 1, 1, 1, 0, false},
      {"no such member", true, 0, 1, 3, 3, 3, false},
  };
  const std::string path = std::string(m_site.Get().GetFolder().FullPathName()) + "/group";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const MessageFlags leaderFlags = kComplete | kMultiActionGroup | (row.targeted ? kBeenTargeted : 0);
    EnteredFile file(m_site.Get(), path, std::string(1100, 'x'),
                     {{{0, 1000}, 30, leaderFlags, 0},
                      {{10, 100}, 31, kLeaf | kComplete | kMultiActionGroup, 1},
                      {{100, 200}, 32, kLeaf | kComplete | kMultiActionGroup, 2},
                      {{1000, 1100}, 33, kLeaf | kComplete, 0}});
    AdviceList& list = AdviceList::TheAdviceList();
    const unsigned long leader = file.First();
    {
      NotationReference notation(list.At(leader));
      Notation& set = notation.Set();
      set.SetDateChanged(base + TimeInterval(row.changed * kHour));
      set.SetDateAnalyzed(base + TimeInterval(row.analyzed * kHour));
      set.StateBlock()[6] = 0;
      set.StateBlock()[7] = static_cast<std::uint8_t>(row.current);
    }
    const int members[] = {row.member1, row.member2, 9};
    for (int n = 0; n < 3; ++n) {
      NotationReference notation(list.At(leader + 1 + n));
      notation.Set().SetType(notationtype::kSingleAction);
      notation.Set().SetDateChanged(base + TimeInterval(members[n] * kHour));
    }
    EXPECT_EQ(GroupLeaderNeedsAnalysis(list.At(leader), leader), row.needed);
  }
}

// The report's analysis pass: the marked old-style analysis and the marked
// group leader are answered, nothing else is; the report carries the new
// answers and, once accepted, they become the last reported ones.
TEST_F(AnalysisRunTest, ThePassAnswersTheMarkedAnalysesAndTheReportCarriesThem) {
  Enter();
  EXPECT_FALSE(At("other").GetFlags() & kRelevant);
  RunAnalysisPass();
  EXPECT_EQ(ReadFile(Local("__2.qtp")), "1: 2\r\n2: ab\r\n");
  // New answers: the message the analysis names was evaluated at once.
  EXPECT_TRUE(At("other").GetFlags() & kRelevant);
  EXPECT_EQ(ReadFile(Local("__2147483665.qtp")), "17: 17notexpired=True:relevant=False:\r\n");
  EXPECT_EQ(LocalFiles(), (std::vector<std::string>{"__2.qtp", "__2147483665.qtp"}));
  const std::map<std::string, int> ended = EndedTexts(ReadFile(m_work.File("engine.log")));
  // The engine is asked each question in parentheses.
  EXPECT_EQ(ended.count(R"((action 17 as string & "notexpired=" & "True" & ":relevant=" & "False" & ":"))"), 1u)
      << ReadFile(m_work.File("engine.log"));
  EXPECT_EQ(ended.count("(1+1)"), 1u);
  // Both were analyzed now; only the old-style one was typed on the way.
  for (const char* kind : {"old", "digest"}) {
    NotationReference notation(At(kind));
    EXPECT_GT(notation->DateAnalyzed().Microseconds(), 0) << kind;
  }
  EXPECT_EQ(TypesOnDisk(), (std::vector<int>{0, 0x08, 0, 0, 0, 0, 0, 0}));

  const std::unique_ptr<testsupport::TestRelay> relay = AcceptingRelay();
  ASSERT_TRUE(relay->Ok());
  OptionsManager::The().SetDivadeVovoInfo(URL(ConstData("http://relay.example:52311/cgi-bin/actionsite")));
  ClientMeasureLogger logger;
  AuthenticationHandler authentication;
  ReportManager::The().ForceReport();
  ASSERT_TRUE(ReportManager::The().SendChanges(logger, authentication));
  const std::string body = reportingtest::RequestBody(relay->RawRequest(1));
  EXPECT_NE(body.find("SiteSubType: ActionResults\r\n\r\n1: 2\r\n2: ab\r\n17: 17notexpired=True:relevant=False:\r\n"),
            std::string::npos)
      << body;
  EXPECT_EQ(LocalFiles(), (std::vector<std::string>{"__2.qid", "__2147483665.qid"}));
  // The accepted report cleared the marks: the next pass has nothing due.
  RunAnalysisPass();
  EXPECT_EQ(LocalFiles(), (std::vector<std::string>{"__2.qid", "__2147483665.qid"}));
}

TEST_F(AnalysisRunTest, AnAnalysisNoLongerRelevantLosesItsMarkAndIsNotRun) {
  Enter("q1: 1+1\r\n", "false");
  RunAnalysisPass();
  EXPECT_FALSE(At("old").GetFlags() & kUserNotify);
  EXPECT_FALSE(At("old").GetFlags() & kRelevant);
  EXPECT_FALSE(Exists("__2.qtp"));
  EXPECT_FALSE(At("other").GetFlags() & kRelevant);
  EXPECT_EQ(EndedTexts(ReadFile(m_work.File("engine.log"))).count("(1+1)"), 0u);
  EXPECT_TRUE(Exists("__2147483665.qtp"));  // the group still ran
}

TEST_F(AnalysisRunTest, AnUnmarkedGroupLeaderRunsOnlyOnceTargetedAndChanged) {
  Enter();
  MessageLocation& leader = At("digest");
  leader.PatchFlags(leader.GetFlags() & ~kUserNotify);
  RunAnalysisPass();
  EXPECT_FALSE(Exists("__2147483665.qtp"));
  leader.SetBeenTargeted();  // its notation changed after it was last analyzed (never)
  RunAnalysisPass();
  EXPECT_TRUE(Exists("__2147483665.qtp"));
}

TEST_F(AnalysisRunTest, FileErrorsAfterTheRelevanceAreLoggedAndThePassGoesOn) {
  Enter();
  // No local folder: the answers cannot be written.
  std::filesystem::remove_all(m_site.Get().GetLocalFolder().FullPathName());
  RunAnalysisPass();
  const std::string log = ClientLog();
  EXPECT_NE(log.find("Error running old style analysis: FileNotFoundError"), std::string::npos) << log;
  EXPECT_NE(log.find("Error running group analysis: FileNotFoundError"), std::string::npos) << log;
  NotationReference notation(At("old"));
  EXPECT_EQ(notation->DateAnalyzed().Microseconds(), 0);
}

// A notation that cannot be read is an error of the pass: the report
// attempt ends.
TEST_F(AnalysisRunTest, ANotationReadErrorEndsTheReportAttempt) {
  Enter();
  NotationCache::TheNotationCache().ReleaseAll(m_file->File());
  ASSERT_EQ(::truncate(m_file->File().GetNotationFileLocation().FullPathName(), 0), 0);
  const std::unique_ptr<testsupport::TestRelay> relay = AcceptingRelay();
  ASSERT_TRUE(relay->Ok());
  ClientMeasureLogger logger;
  AuthenticationHandler authentication;
  ReportManager::The().ForceReport();
  EXPECT_FALSE(ReportManager::The().SendChanges(logger, authentication));
  const std::string log = ClientLog();
  EXPECT_NE(log.find("Error running analysis: EndOfFileError"), std::string::npos) << log;
  EXPECT_NE(log.find("Error building or posting report: FileIOError"), std::string::npos) << log;
  EXPECT_TRUE(relay->Requests().empty());
}

TEST_F(AnalysisRunTest, ARelevanceErrorEndsTheRunsWithoutAWord) {
  Enter();
  ASSERT_EQ(::unlink(Content().c_str()), 0);
  RunOldAnalysis(Index("old"), At("old"));
  RunGroupActionAnalysis(Index("digest"), At("digest"));
  EXPECT_TRUE(LocalFiles().empty());
  EXPECT_EQ(ClientLog().find("Error running"), std::string::npos) << ClientLog();
}

}  // namespace
