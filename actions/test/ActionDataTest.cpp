// The action records relevance reads: asked through the stand-in engine's
// record words on the agent's context, their bytes read back by python3's
// struct module at the record's offsets; the search by id, its cache and its
// polling asked of the manager directly.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "ActionFixture.h"
#include "ActionGroup.h"
#include "ActionManager.h"
#include "ActionStateBlock.h"
#include "ActionTestSupport.h"
#include "AdviceList.h"
#include "ContentFileFixture.h"
#include "EngineLibrary.h"
#include "InspectorContext.h"
#include "KlondaContext.h"
#include "MessageFile.h"
#include "NotationFile.h"
#include "OriginRemedonID.h"
#include "TestSupport.h"
#include "UnixPlatform.h"

namespace {

using actiontest::Fields;
using actiontest::ReadRecord;

// One entry of the test's advice list.
struct Entry {
  std::uint32_t id;
  MessageFlags flags;
  std::uint32_t parentOffset;
  Range<unsigned long> range;
  std::uint8_t stateFlags = 0;  // type bits and the action-state bits
  std::uint8_t code = 0;
  std::uint16_t line = 0, endLine = 0;
  std::int64_t dateTrue = 0, dateFalse = 0, dateChanged = 0;
};

constexpr MessageFlags kSingle = messageflags::kLeaf | messageflags::kRelevant;
constexpr MessageFlags kMember = messageflags::kLeaf | messageflags::kMultiActionGroup | messageflags::kHasBeenRelevant;

class ActionDataTest : public ::testing::Test {
protected:
  void SetUp() override {
    actiontest::MakeActionSite(m_site.Get());
    ActionManager::The().StopActiveAction();
    ActionManager::The().ClearRelevantActionList();
    ActionManager::The().ClearPendingList();
    ActionManager::ResetActionDataSearch();
    ActionManager::InstallInspectorWords(m_context);
  }
  void TearDown() override {
    AdviceList::TheAdviceList().currentIndex = 0xFFFFFFFF;
    m_content.reset();
    ActionManager::The().ClearRelevantActionList();
    ActionManager::The().ClearPendingList();
    OriginRemedonID::m_originRemedonID = 0;
  }

  void Enter(const std::vector<Entry>& entries) {
    std::vector<actiontest::ActionContentFile::Entry> rows;
    for (const Entry& e : entries) rows.push_back({e.range, e.id, e.flags, e.parentOffset});
    m_content = std::make_unique<actiontest::ActionContentFile>(m_site.Get(), std::string(100000, 'x'), rows,
                                                                "actions");
    ASSERT_EQ(m_content->First(), 0u);
    AdviceList& list = AdviceList::TheAdviceList();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      NotationReference notation(list.At(i));
      Notation& n = notation.Set();
      ActionStateBlock block(n.StateBlock());
      block.SetFlags(e.stateFlags);
      block.SetCode(e.code);
      block.SetCurrentLine(e.line);
      block.SetEndLine(e.endLine);
      block.SetRunCount(3);
      block.SetAttemptCount(4);
      block.SetStartTime(Instant(1000));
      block.SetEndTime(Instant(2000));
      n.SetDateTrue(Instant(e.dateTrue));
      n.SetDateFalse(Instant(e.dateFalse));
      n.SetDateChanged(Instant(e.dateChanged));
    }
  }

  // The engine's answer to the expression, read back; empty when the word
  // gave no value (ArgumentDoesNotExist).
  Fields Ask(const std::string& expression) {
    std::vector<std::string> values;
    try {
      values = enginetest::Evaluate(expression, "string", &m_context);
    } catch (...) {
      return Fields();
    }
    EXPECT_EQ(values.size(), 1u) << expression;
    return values.empty() ? Fields() : ReadRecord(values[0]);
  }

  sitestest::TestSite m_site{"actionsite", "http://relay.example/actionsite"};
  std::unique_ptr<actiontest::ActionContentFile> m_content;
  KlondaContext m_context;
};

// A group (leader 50 with members 51-53), two single actions (60, and 61
// whose restart is pending) and id 70 twice around index 8.
std::vector<Entry> Layout() {
  using namespace messageflags;
  std::vector<Entry> e;
  e.push_back({1, kComplete, 0, {0, 5000}});
  Entry leader{50, kMultiActionGroup | kRelevant, 1, {0, 1000}};
  leader.line = 3;  // the third member is being run
  leader.endLine = 0;
  leader.dateChanged = 500;
  e.push_back(leader);
  for (std::uint32_t m = 0; m < 3; ++m) {
    Entry member{51 + m, kMember, m + 1, {10 + 100 * m, 100 + 100 * m}};
    member.stateFlags = notationtype::kSingleAction | (m == 1 ? ActionStateBlock::kWaitsForRestart : 0);
    member.line = static_cast<std::uint16_t>(7 + m);
    member.endLine = static_cast<std::uint16_t>(17 + m);
    member.dateFalse = 400 + 300 * m;  // the last member's is the latest
    e.push_back(member);
  }
  Entry single{60, kSingle, 5, {1000, 1100}};
  single.stateFlags = notationtype::kSingleAction | ActionStateBlock::kStateFlag4;
  single.line = 2;
  single.endLine = 9;
  single.dateTrue = 111;
  single.dateFalse = 222;
  single.dateChanged = 333;
  e.push_back(single);
  Entry restart{61, kSingle, 6, {1100, 1200}};
  restart.stateFlags = notationtype::kSingleAction | ActionStateBlock::kCodeRecorded;
  restart.code = 220;
  e.push_back(restart);
  // The two entries of id 70 are told apart by their current lines.
  Entry below{70, kSingle, 7, {1200, 1300}};
  below.line = 7;
  e.push_back(below);
  e.push_back({80, kSingle, 8, {1300, 1400}});
  Entry above{70, kSingle, 9, {1400, 1500}};
  above.line = 9;
  e.push_back(above);
  return e;
}

TEST_F(ActionDataTest, RecordsOfSingleActionsAndTheRestartPendingOne) {
  Enter(Layout());
  InspectorActionData untouched;
  untouched.m_messageId = 4242;
  EXPECT_FALSE(ActionManager::GetActiveActionData(&untouched));
  EXPECT_EQ(untouched.m_messageId, 4242u);
  EXPECT_TRUE(Ask("active action record").empty());

  Fields single = Ask("action record 60");
  ASSERT_FALSE(single.empty());
  const Fields expected = {{"relevant", 1}, {"id", 60},      {"first", 111},   {"second", 222}, {"group", 0},
                           {"leader", 0},   {"restart", 0},  {"flag4", 1},     {"hasResult", 0}, {"code", 0},
                           {"runs", 3},     {"attempts", 4}, {"line", 2},      {"start", 1000}, {"endLine", 9},
                           {"end", 2000},   {"latest", 333}, {"pending", 0},   {"member", 0},   {"number", -1},
                           {"active", 0},   {"origin", 0},   {"failed", 0}};
  for (const auto& field : expected) EXPECT_EQ(single[field.first], field.second) << field.first;
  EXPECT_NE(single["lookup"], 0);

  // Waiting for its restart counts as active, with nothing running.
  Fields restart = Ask("action record 61");
  EXPECT_EQ(restart["active"], 1);
  EXPECT_EQ(restart["code"], 220);
  EXPECT_EQ(restart["hasResult"], 1);
  EXPECT_EQ(restart["origin"], 0);

  // The entry being evaluated: the origin published by the header being read.
  AdviceList::TheAdviceList().currentIndex = 6;
  OriginRemedonID::m_originRemedonID = 9;
  Fields current = Ask("current action record");
  EXPECT_EQ(current["id"], 61);
  EXPECT_EQ(current["active"], 1);
  EXPECT_EQ(current["origin"], 9);
  AdviceList::TheAdviceList().currentIndex = AdviceList::TheAdviceList().Count();
  EXPECT_TRUE(Ask("current action record").empty());

  // A download-pending action says so.
  ActionManager::The().AddToDownloadPendingList(60, TimeInterval(0));
  EXPECT_EQ(Ask("action record 60")["pending"], 1);

  EXPECT_TRUE(Ask("action record 99").empty());
  EXPECT_TRUE(Ask("action record 1").empty());  // a container, not an action
  EXPECT_FALSE(ActionManager::GetActionDataById(60, nullptr, nullptr));
}

TEST_F(ActionDataTest, AGroupLeaderReportsTheMemberBeingRun) {
  Enter(Layout());
  EXPECT_EQ(FindSubActionAdviceListIndex(1, 0), 2u);
  EXPECT_EQ(FindSubActionAdviceListIndex(1, 2), 4u);
  EXPECT_EQ(FindSubActionAdviceListIndex(1, 3), AdviceList::TheAdviceList().Count());

  Fields leader = Ask("action record 50");
  ASSERT_FALSE(leader.empty());
  EXPECT_EQ(leader["leader"], 1);
  EXPECT_EQ(leader["member"], 53);
  EXPECT_EQ(leader["number"], 2);
  EXPECT_EQ(leader["line"], 9);  // the member's lines
  EXPECT_EQ(leader["endLine"], 19);
  EXPECT_EQ(leader["restart"], 1);   // a member's waits-for-restart bit
  EXPECT_EQ(leader["latest"], 1000);  // the latest member second date
  EXPECT_EQ(leader["active"], 0);    // end line 0: no run under way
  EXPECT_EQ(leader["failed"], 0);

  // Without a run under way no member is reported: the leader itself, with
  // its failed flag.
  {
    NotationReference notation(AdviceList::TheAdviceList().At(1));
    ActionStateBlock(notation.Set().StateBlock()).SetCurrentLine(0);
  }
  AdviceList::TheAdviceList().At(1).PatchFlags(AdviceList::TheAdviceList().At(1).GetFlags() | messageflags::kFailed);
  Fields idle = Ask("action record 50");
  EXPECT_EQ(idle["member"], 50);
  EXPECT_EQ(idle["number"], -1);
  EXPECT_EQ(idle["failed"], 1);
}

TEST_F(ActionDataTest, TheSearchLooksBelowTheCurrentEntryFirstAndKeepsItsFind) {
  Enter(Layout());
  AdviceList& list = AdviceList::TheAdviceList();
  struct Case {
    std::uint32_t current;
    unsigned long expected;
  };
  for (const Case& c : {Case{8, 7}, Case{10, 9}, Case{0xFFFFFFFF, 9}, Case{0, 7}, Case{7, 7}, Case{9, 7}}) {
    ActionManager::ResetActionDataSearch();
    list.currentIndex = c.current;
    InspectorActionData data;
    ASSERT_TRUE(ActionManager::GetActionDataById(70, &data, nullptr));
    EXPECT_EQ(data.m_currentLine, c.expected) << c.current;
  }
  // The find is kept: with the other entry now nearer, the cache answers.
  list.currentIndex = 10;
  InspectorActionData data;
  ASSERT_TRUE(ActionManager::GetActionDataById(70, &data, nullptr));
  EXPECT_EQ(data.m_currentLine, 7u);
}

int g_polls = 0;
void CountPoll() { ++g_polls; }

TEST_F(ActionDataTest, ALongSearchPollsEveryTwelfthEntryAndACacheHitNotAtAll) {
  std::vector<Entry> entries;
  entries.push_back({500, kSingle, 0, {0, 10}});
  for (std::uint32_t i = 1; i < 100; ++i) entries.push_back({1000 + i, kSingle, i, {10 * i, 10 * i + 10}});
  Enter(entries);
  g_polls = 0;
  InspectorActionData data;
  ASSERT_TRUE(ActionManager::GetActionDataById(500, &data, CountPoll));
  EXPECT_EQ(g_polls, 100 / 12);
  ASSERT_TRUE(ActionManager::GetActionDataById(500, &data, CountPoll));
  EXPECT_EQ(g_polls, 100 / 12);  // from the cache
  EXPECT_FALSE(ActionManager::GetActionDataById(7, &data, CountPoll));
  EXPECT_EQ(g_polls, 200 / 12);  // the count runs on across calls
}

// The restart words follow the pending-restart mark: set under the current
// boot, pending until the computer booted again.
TEST_F(ActionDataTest, TheRestartWordsFollowThePendingRestartMark) {
  actiontest::RecordingServices services;
  auto ask = [this](const std::string& expression) {
    const std::vector<std::string> values = enginetest::Evaluate(expression, "string", &m_context);
    return values.size() == 1 ? values[0] : std::string("<none>");
  };
  EXPECT_EQ(ask("any restart pending"), "False");
  UnixPlatform::SetGlobalRestartPending();
  EXPECT_EQ(ask("any restart pending"), "True");
  EXPECT_EQ(ask("restart pending \"any name\""), "True");
  services.bootSeconds += 3600;
  EXPECT_EQ(ask("any restart pending"), "False");
  EXPECT_EQ(ask("restart pending \"any name\""), "False");
}

}  // namespace
