// The state evaluation of group actions over groups that python3's email
// package builds (a multipart/digest of member actions), entered into the
// advice list as the content reader does: a parent, the leader, its members.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ActionData.h"
#include "ActionFixture.h"
#include "ActionGroup.h"
#include "ActionParameterTable.h"
#include "ActionStateBlock.h"
#include "AnalysisContentReaders.h"
#include "ConsoleUser.h"
#include "DownloadList.h"
#include "GroupActionState.h"

namespace {

using actiontest::ActionMessage;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Used both for the subscribed test site and for the members' site-context; the two must agree for
// a member to find its site.
const char* const kSiteUrl = "http://relay.example/groups";

// Keeps every download job in progress, so a member that requires downloads stays in its waiting
// state however often it is evaluated.
class BusyDownloads : public ActionDownloadPort {
public:
  Status DownloadStatus(unsigned long, const Stringy&, unsigned long&, bool) override { return JobInProgress; }
  Status ProcessJobRequest(unsigned long, const Stringy&, const DownloadList&, const DownloadConfiguration&,
                           bool) override {
    return JobInProgress;
  }
  void Cancel(unsigned long, const Stringy&) override {}
  bool MoveFiles(unsigned long, const Stringy&, const FileLocation&, const DownloadList&) override { return true; }
  void AddOrTouchFile(const FileLocation&, bool, const Stringy&, const Stringy&) override {}
  void BuildMirrorDownloadList(const char*, unsigned long, ActionParameterTable*, DownloadList&) override {}
};

// A member action; an extra field replaces the default of its name or goes
// before the content type.
std::string Member(const Fields& extra = {}, const std::string& script = "// one\r\n") {
  ActionMessage message;
  // These defaults make a member that can be chosen: a true first clause and the address of the
  // test site.
  message.fields = {{"activate-when", "true"}, {"site-context", kSiteUrl}, {"remedon-context", "77"}};
  for (const auto& field : extra) {
    bool replaced = false;
    for (auto& present : message.fields)
      if (present.first == field.first) {
        present.second = field.second;
        replaced = true;
      }
    if (!replaced) message.fields.push_back(field);
  }
  // Added after the merge, so a content-type passed as an extra field would stand beside this one
  // instead of replacing it.
  message.fields.push_back({"content-type", "application/x-remedon-windows-shell"});
  message.script = script;
  return actiontest::MakeActionMessage(message);
}

std::string Analysis() {
  ActionMessage message;
  message.extraJson = "\"outer_type\": \"application/x-klonda-tovicant-analysis\"";
  return actiontest::MakeActionMessage(message);
}

// (A new notation holds bit 0 with code 0: "no code" is code 0 here.)
class GroupState : public testing::Test {
protected:
  void SetUp() override {
    m_ports.clauseGuard = &m_guard;
    actiontest::MakeActionSite(m_site.Get());
    InstallAnalysisContentReaders();
    // The action manager is shared by the whole process, so entries from an earlier test would
    // otherwise still be listed. TearDown clears the same lists again.
    ActionManager::The().ClearRelevantActionList();
    ActionManager::The().ClearPendingList();
    m_ports.downloads = &m_downloads;
    SetLocalUserOnConsole(nullptr);
  }
  void TearDown() override {
    // Dropped here, while the site and the ports it was set up with are still alive.
    m_file.reset();
    ActionManager::The().ClearRelevantActionList();
    ActionManager::The().ClearPendingList();
  }
  // Parent (id 1), leader (id 200), members 201, 202, ...
  void Enter(const Fields& fields, const std::vector<std::string>& members) {
    std::vector<Range<unsigned long>> ranges;
    // The call also fills the byte range of each member within the message, which the entries
    // below need.
    const std::string bytes = actiontest::MakeGroupMessage({fields, members}, ranges);
    // A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(ranges.size(), members.size());
    const Range<unsigned long> whole{0, bytes.size()};
    // The same bytes are entered twice, first as the parent and then as the leader. The members
    // follow with their own ranges, so the third member gets id 203 and lies at index Leader() +
    // 3.
    std::vector<actiontest::ActionContentFile::Entry> entries = {
        {whole, 1, messageflags::kComplete, 0},
        {whole, 200, messageflags::kMultiActionGroup | messageflags::kRelevant | messageflags::kComplete, 1}};
    for (std::size_t i = 0; i < ranges.size(); ++i)
      entries.push_back({ranges[i], static_cast<std::uint32_t>(201 + i),
                         messageflags::kLeaf | messageflags::kMultiActionGroup | messageflags::kRelevant |
                             messageflags::kComplete,
                         static_cast<std::uint32_t>(i + 1)});
    m_file = std::make_unique<actiontest::ActionContentFile>(m_site.Get(), bytes, entries, "group");
    m_headers = std::make_unique<ActionGroupHeaderSet>();
    ActionGroupHeaderSetMaker maker;
    // The headers come from the whole message, that is from the group's own fields, and Evaluate
    // passes them on with every call.
    ReadActionGroup(m_file->File().Location(), whole, maker(*m_headers));
  }
  // The parent takes the first index of the file and the leader the one after it; member n,
  // counted from 1, is at Leader() + n.
  unsigned long Leader() const { return m_file->First() + 1; }
  MessageLocation& At(unsigned long index) { return AdviceList::TheAdviceList().At(index); }
  // The entry's state fields, read through its notation.
  struct State {
    State(GroupState& test, unsigned long index) {
      NotationReference notation(test.At(index));
      // The block works on a copy, so reading cannot alter the entry, and the values stay as they
      // were when this object was built. Build a new State after each Evaluate.
      std::uint8_t bytes[40];
      std::memcpy(bytes, notation->StateBlock(), sizeof bytes);
      const ActionStateBlock block(bytes);
      flags = block.Flags();
      code = block.Code();
      line = block.CurrentLine();
    }
    int Flags() const { return flags; }
    int Code() const { return code; }
    int CurrentLine() const { return line; }
    int flags, code, line;
  };
  void Change(unsigned long index, const std::function<void(ActionStateBlock&)>& change) {
    // Set() gives the writable notation, so whatever the callback changes is seen by the next
    // evaluation.
    NotationReference notation(At(index));
    ActionStateBlock block(notation.Set().StateBlock());
    change(block);
  }
  // A group that already ran: end line set, current line given.
  void Resume(std::uint16_t currentLine) {
    // The set end line marks the group as started, which makes Evaluate skip the group
    // constraints. The current line counts members from 1: Resume(2) continues with the second
    // member, id 202.
    Change(Leader(), [&](ActionStateBlock& block) {
      block.SetEndLine(65535);
      block.SetCurrentLine(currentLine);
    });
  }
  bool Evaluate(bool dataOnly = false) {
    // Fresh data and cleared outputs on each call, so that what a test reads afterwards comes from
    // this evaluation and not from the one before.
    m_data = std::make_unique<ActionData>();
    m_data->m_parameters = &m_parameters;
    member = 0;
    finished = fresh = false;
    memberIndex = memberId = 0;
    return EvaluateMultiActionState(Leader(), At(Leader()), *m_headers, *m_data, dataOnly, member, finished, fresh,
                                    memberIndex, memberId);
  }

  // Holds plain pointers to the guard and the downloads below, set in SetUp; those members must
  // live as long as the ports are used.
  actiontest::TestPorts m_ports;
  // The time-of-day clause is false.
  actiontest::FalseTextGuard m_guard{"mod day"};
  BusyDownloads m_downloads;
  sitestest::TestSite m_site{"groups", kSiteUrl};
  std::unique_ptr<actiontest::ActionContentFile> m_file;
  std::unique_ptr<ActionGroupHeaderSet> m_headers;
  std::unique_ptr<ActionData> m_data;
  ActionParameterTable m_parameters;
  unsigned short member = 0;
  bool finished = false, fresh = false;
  unsigned long memberIndex = 0, memberId = 0;
};

TEST_F(GroupState, AFreshGroupOutsideItsHoursGivesCode2AndLooksAtNoMember) {
  Enter({{"action-time-range", "08:00:00-17:30:00"}}, {Member(), Member()});
  // Set to zero after Enter so that only checks made by Evaluate are counted.
  m_ports.relevanceChecks = 0;
  EXPECT_FALSE(Evaluate());
  EXPECT_EQ(m_data->m_resultCode, 2);
  EXPECT_EQ(m_data->m_cannotRun, 1);
  EXPECT_EQ(m_ports.relevanceChecks, 1);  // the leader's only
  EXPECT_EQ(State(*this, Leader() + 1).Code(), 0);
}

// The hours clause would be false here as in the test above, yet the group goes on, because
// constraints apply only before the first start. The chosen member is 1 counted from 0, and the
// leader's current line ends up as that same number.
TEST_F(GroupState, AStartedGroupSkipsTheConstraintsAndResumesAtItsCurrentLineLessOne) {
  Enter({{"action-time-range", "08:00:00-17:30:00"}}, {Member(), Member(), Member()});
  Resume(2);
  m_guard.tests = 0;
  ASSERT_TRUE(Evaluate());
  EXPECT_EQ(m_guard.tests, 1);  // the member's own first clause
  EXPECT_FALSE(fresh);
  EXPECT_EQ(member, 1);
  EXPECT_EQ(memberIndex, Leader() + 2);
  EXPECT_EQ(memberId, 202u);
  EXPECT_EQ(State(*this, Leader()).CurrentLine(), 1);
}

// A fresh group with no member to run reports code 1 and is not finished, but a resumed one that
// runs out of members is. The current line is then one past the last member: three members give 4.
TEST_F(GroupState, MembersWhoseFirstClauseIsFalseGiveCode1FreshAndFinishResumed) {
  const Fields falseFirst = {{"activate-when", "false"}};
  Enter({}, {Member(falseFirst), Member(falseFirst), Member(falseFirst)});
  EXPECT_FALSE(Evaluate());
  EXPECT_FALSE(finished);
  EXPECT_EQ(m_data->m_resultCode, 1);
  EXPECT_EQ(m_data->m_cannotRun, 1);
  for (unsigned long i = 1; i <= 3; ++i) {
    // Bit 0 together with a nonzero code shows that the member was looked at and turned down.
    EXPECT_EQ(State(*this, Leader() + i).Flags() & 1, 1);
    EXPECT_EQ(State(*this, Leader() + i).Code(), 1);
  }
  Resume(1);
  EXPECT_FALSE(Evaluate());
  EXPECT_TRUE(finished);
  EXPECT_EQ(m_data->m_cannotRun, 0);
  EXPECT_EQ(State(*this, Leader()).CurrentLine(), 4);
}

TEST_F(GroupState, AnEmptyScriptAndAnAnalysisAreSkippedUnmarkedAndTheNextMemberIsChosen) {
  Enter({}, {Member({}, ""), Analysis(), Member()});
  // The analysis counts as a member only when its notation says it is a
  // single action (a type stored before its content changed).
  {
    // The inner block ends this reference before Evaluate runs.
    NotationReference notation(At(Leader() + 2));
    notation.Set().SetType(notationtype::kSingleAction);
  }
  // 202 is the id of the analysis, the second member.
  m_ports.unrelated = {202};
  ASSERT_TRUE(Evaluate());
  EXPECT_TRUE(fresh);
  EXPECT_EQ(member, 2);
  EXPECT_EQ(memberId, 203u);
  EXPECT_EQ(State(*this, Leader() + 1).Code(), 0);
  EXPECT_EQ(State(*this, Leader() + 2).Code(), 0);
  // Members 0 and 1 were passed over, so member 2, counted from 0, is stored.
  EXPECT_EQ(State(*this, Leader()).CurrentLine(), 2);
}

TEST_F(GroupState, AMemberWaitingForItsDownloadsHolds209AndTheLeaderPointsAtIt) {
  // Only the second member needs downloads, and the port never finishes them.
  Enter({}, {Member(), Member({{"action-requires-downloads", "1"}}), Member()});
  Resume(2);
  EXPECT_FALSE(Evaluate());
  EXPECT_FALSE(finished);
  EXPECT_EQ(m_data->m_resultCode, 209);
  EXPECT_EQ(State(*this, Leader() + 2).Flags() & 1, 1);
  EXPECT_EQ(State(*this, Leader() + 2).Code(), 209);
  // The third member is not reached: a waiting member holds up those after it.
  EXPECT_EQ(State(*this, Leader() + 3).Code(), 0);
  EXPECT_EQ(State(*this, Leader()).CurrentLine(), 2);  // member 1, counted from 1
}

TEST_F(GroupState, AMemberOnNoSubscribedSiteTakesTheMasterActionSite) {
  Enter({}, {Member({{"site-context", "http://elsewhere.example/x"}})});
  // Without a master action site the member has no site at all, which gives 202. With one set, the
  // same fresh group is evaluated again and the member is chosen.
  ActionManager::The().SetDivadeVovo(nullptr);
  EXPECT_FALSE(Evaluate());
  EXPECT_EQ(m_data->m_resultCode, 202);
  ActionManager::The().SetDivadeVovo(&m_site.Get());
  EXPECT_TRUE(Evaluate());
  EXPECT_EQ(m_data->m_site, &m_site.Get());
  // The manager outlives this test while m_site does not, so the pointer must not stay behind. The
  // checks above are EXPECTs, which let control get here even when they fail.
  ActionManager::The().SetDivadeVovo(nullptr);
}

TEST_F(GroupState, DataOnlyCopiesThePostActionTextsWhateverTheGroupsState) {
  Enter({{"action-time-range", "08:00:00-17:30:00"},
         {"post-action-ui-message-title", "Bye"},
         {"post-action-ui-message-text", "Going down"},
         {"post-action-ui-shutdown-allow-cancel", "1"}},
        {Member({{"activate-when", "false"}})});
  // Together with the false hours and the false member clause, this wait would stop an ordinary
  // evaluation.
  Change(Leader(), [](ActionStateBlock& block) { block.SetFlags(ActionStateBlock::kWaitsForRestart); });
  m_ports.relevanceChecks = 0;
  ASSERT_TRUE(Evaluate(true));
  EXPECT_EQ(m_ports.relevanceChecks, 0);
  const ConstData title = m_data->m_postActionMessageTitle.Written();
  // Built with its length, so the comparison does not depend on a terminating null.
  EXPECT_EQ(std::string(title.Chars(), title.Length()), "Bye");
  EXPECT_EQ(m_data->m_shutdownAllowCancel, 1u);
}

TEST_F(GroupState, TheLeadersWaitForARestartGives211) {
  Enter({}, {Member()});
  // The wait belongs to the leader, so code 211 comes back although the only member could run.
  Change(Leader(), [](ActionStateBlock& block) {
    block.SetFlags(ActionStateBlock::kWaitsForRestart | ActionStateBlock::kStateFlag4);
  });
  EXPECT_FALSE(Evaluate());
  EXPECT_EQ(m_data->m_resultCode, 211);
}

}  // namespace
