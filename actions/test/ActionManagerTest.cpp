/*
 * Drives the one shared ActionManager through its three bodies of state: the ordered list of
 * relevant actions, the list of pending downloads and the place where the scan resumes. Content
 * files built on test sites supply advice entries with chosen message ids, and those ids become
 * the action ids the tests look for. For downloads and scans, test ports stand in for the clock,
 * the relay and the stopwatch, so time moves by assignment and outcomes are read from counters.
 * Because the manager outlives a test, lists and events are cleared around the cases; an entry
 * left behind would change a later result.
 */
#include "ActionManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ContentFileFixture.h"
#include "MessageLocation.h"
#include "ReportManager.h"

namespace {

TEST(ActionManagerTest, ARelevanceChangeAsksForAReportEitherWay) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"Patch"});
  for (bool relevant : {true, false}) {
    // Cleared inside the loop so that the second change, to not relevant, has to raise the request
    // itself instead of inheriting it from the first.
    ReportManager::The().ClearReportPending();
    ActionManager::The().LocationRelevant(content.Location(0), relevant);
    EXPECT_TRUE(ReportManager::The().GetReportPending()) << relevant;
  }
  ReportManager::The().ClearReportPending();
}

TEST(ActionManagerTest, RelevantActionsStayOrderedByIdThenIndexAndFollowRemovals) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"a", "b", "c", "d"}, {30, 10, 20, 10});
  ActionManager& manager = ActionManager::The();
  EXPECT_EQ(AdviceListActions::port, &manager);
  manager.ClearRelevantActionList();
  // Paired with the ids above, these give (30,7), (10,3), (20,5) and (10,1), added out of order.
  // The two entries with id 10 can be told apart by index alone.
  const unsigned long indices[] = {7, 3, 5, 1};
  for (int i = 0; i < 4; ++i) manager.AddRelevantAction(content.Location(i), indices[i]);
  manager.AddRelevantAction(content.Location(1), 3);  // already there
  auto pairs = [&] {
    std::vector<std::pair<std::uint32_t, unsigned long>> result;
    for (const ActionManager::RelevantActionItem& a : manager.RelevantActions()) result.push_back({a.actionId, a.index});
    return result;
  };
  using Pairs = std::vector<std::pair<std::uint32_t, unsigned long>>;
  EXPECT_EQ(pairs(), (Pairs{{10, 1}, {10, 3}, {20, 5}, {30, 7}}));
  // Entering the list also marks the location itself: bit 0x10 is set on all four.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(content.Location(i).GetLocationBits() & 0x10, 0x10);

  // The range is half open: indices 3 and 5 fall in [3, 6) and go, 1 lies before it and stays, and
  // 7 moves down by the range's length, 6 - 3, to 4.
  manager.RemoveAdviceIndices(3, 6);
  EXPECT_EQ(pairs(), (Pairs{{10, 1}, {30, 4}}));
  manager.ClearRelevantActionList();
  EXPECT_TRUE(manager.RelevantActions().empty());
}

// Additions in any order and removals of index ranges on either side of every
// entry, against a sorted model.
TEST(ActionManagerTest, RelevantActionsAgreeWithASortedModelWhateverTheOrder) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), std::vector<std::string>(6, "m"), {5, 10, 10, 20, 25, 30});
  ActionManager& manager = ActionManager::The();
  manager.ClearRelevantActionList();
  using Pairs = std::vector<std::pair<std::uint32_t, unsigned long>>;
  Pairs model;
  auto pairs = [&] {
    Pairs result;
    for (const ActionManager::RelevantActionItem& a : manager.RelevantActions()) result.push_back({a.actionId, a.index});
    return result;
  };
  // The fixed seed repeats the same sequence on each run, so a step number in a failure message
  // can be reached again.
  std::mt19937 random(46);
  for (int step = 0; step < 3000; ++step) {
    if (random() % 4 != 0) {
      // Mostly rising, as the walk finds them; now and then anywhere.
      const std::size_t which = random() % 6;
      // One draw in three lands anywhere in 0 to 199, the rest in 150 to 199. The narrow band
      // makes repeated entries likely, and low draws force insertions ahead of existing ones.
      const unsigned long index = random() % 3 == 0 ? random() % 200 : 150 + random() % 50;
      manager.AddRelevantAction(content.Location(which), index);
      const std::pair<std::uint32_t, unsigned long> entry{content.Location(which).GetMessageId(), index};
      const auto place = std::lower_bound(model.begin(), model.end(), entry);
      // The list holds an (id, index) pair once. Locations 1 and 2 share id 10, so the same index
      // drawn for both must still leave one entry.
      if (place == model.end() || *place != entry) model.insert(place, entry);
    } else {
      // Starts reach 219 while added indices end at 199, so some ranges lie beyond the whole list
      // and must change nothing.
      const unsigned long first = random() % 220;
      const unsigned long last = first + 1 + random() % 10;
      manager.RemoveAdviceIndices(first, last);
      Pairs kept;
      for (auto entry : model) {
        // With first 10 and last 13, index 13 becomes 10, index 12 is dropped and index 9 stays.
        // Survivors keep their relative order, so the model needs no new sort.
        if (entry.second >= last) entry.second -= last - first;
        else if (entry.second >= first) continue;
        kept.push_back(entry);
      }
      model = kept;
    }
    ASSERT_EQ(pairs(), model) << "step " << step;
  }
  manager.ClearRelevantActionList();
}

}  // namespace

#include "ActionFixture.h"
#include "DownloadConfiguration.h"

namespace {

// Intervals are counted in microseconds.
constexpr std::int64_t kMinute = 60LL * 1000000;

// One row: what is done to the list, then when the relay is asked.
TEST(DownloadPendingList, RechecksComeAtTheirTimeOrAtOnceAfterAConnectionEvent) {
  struct Step {
    const char* what;       // "add N" (minutes), "trigger", "ask", "clock N" (minutes from start)
    // Read by "add" as the interval and by "clock" as the time; the other two steps ignore it.
    int value;
    bool expectAsked;       // for "ask": the relay is asked
  };
  // In the first row the second add, at minute 20 with interval 1, would come due at 21 if it
  // replaced the first. The silent ask at 29 and the question at 30 show that it did not.
  struct Row {
    const char* name;
    std::vector<Step> steps;
  } rows[] = {
      {"a second add keeps the first time and interval",
       {{"add", 30, false}, {"clock", 20, false}, {"add", 1, false}, {"clock", 29, false}, {"ask", 0, false},
        {"clock", 30, false}, {"ask", 0, true}}},
      {"a connection event asks at once and keeps the first entry",
       {{"add", 30, false}, {"trigger", 0, false}, {"ask", 0, true}, {"clock", 29, false}, {"ask", 0, false},
        {"clock", 30, false}, {"ask", 0, true}}},
      {"after the interval the next check is 10 minutes later",
       {{"add", 5, false}, {"clock", 5, false}, {"ask", 0, true}, {"clock", 14, false}, {"ask", 0, false},
        {"clock", 15, false}, {"ask", 0, true}}},
      {"a clock set back past the interval asks at once",
       {{"add", 5, false}, {"clock", -6, false}, {"ask", 0, true}}},
      {"without an entry the relay is asked and an entry made",
       {{"ask", 0, true}, {"clock", 9, false}, {"ask", 0, false}, {"clock", 10, false}, {"ask", 0, true}}},
  };
  for (const Row& row : rows) {
    actiontest::TestPorts ports;
    ActionManager& manager = ActionManager::The();
    manager.ClearPendingList();
    manager.ClearConnectionEvent();
    const Instant start = ports.now;
    DownloadConfiguration configuration;
    int step = 0;
    for (const Step& s : row.steps) {
      const std::string what = s.what;
      if (what == "add") {
        manager.AddToDownloadPendingList(7, TimeInterval(s.value * kMinute));
      } else if (what == "trigger") {
        manager.NonTimerTriggerPendingDownloads();
      } else if (what == "clock") {
        // Set from the start, not from the previous step, so a row can also move the clock
        // backwards.
        ports.now = start + TimeInterval(s.value * kMinute);
      } else {
        // The answer is no whether or not the relay was asked, so the question counter is what
        // tells a real check from one put off.
        const int before = ports.relayQuestions;
        EXPECT_FALSE(manager.DownloadsAvailable(7, configuration));
        EXPECT_EQ(ports.relayQuestions > before, s.expectAsked) << row.name << ", step " << step;
      }
      ++step;
    }
    manager.ClearPendingList();
    manager.ClearConnectionEvent();
  }
}

TEST(DownloadPendingList, AYesRemovesTheEntryAndRelevanceLossDropsItOnActionSitesOnly) {
  actiontest::TestPorts ports;
  ActionManager& manager = ActionManager::The();
  manager.ClearPendingList();
  DownloadConfiguration configuration;
  // A zero interval makes the entry due at once, without moving the clock.
  manager.AddToDownloadPendingList(7, TimeInterval(0));
  ports.relayAnswer = true;
  EXPECT_TRUE(manager.DownloadsAvailable(7, configuration));
  EXPECT_EQ(manager.FindPendingDownload(7), nullptr);

  sitestest::TestSite content;
  sitestest::TestSite actions("actions", "http://relay.example/actions");
  actiontest::MakeActionSite(actions.Get());
  // Both files use message id 7, the id of the pending download, so the site is the sole
  // difference between the two changes below.
  sitestest::TestContentFile plain(content.Get(), {"a"}, {7});
  sitestest::TestContentFile action(actions.Get(), {"a"}, {7});
  for (bool relevant : {true, false}) {
    manager.AddToDownloadPendingList(7, TimeInterval(kMinute));
    manager.LocationRelevant(plain.Location(0), relevant);
    EXPECT_NE(manager.FindPendingDownload(7), nullptr);
    manager.LocationRelevant(action.Location(0), relevant);
    // On the action site a change to relevant keeps the entry and a change to not relevant drops
    // it.
    EXPECT_EQ(manager.FindPendingDownload(7) != nullptr, relevant);
    manager.ClearPendingList();
  }
}

// 10,000 relevant actions whose notations say "not an action" (type bits
// without 0x10 are erased at once) would all be free; these carry the
// single-action type bit and a result that is not taken again, so each one
// stays and is looked at.
class ScanTest : public testing::Test {
protected:
  void SetUp() override {
    actiontest::MakeActionSite(m_site.Get());
    ActionManager::The().ClearRelevantActionList();
  }
  void TearDown() override {
    m_file.reset();
    ActionManager::The().ClearRelevantActionList();
  }
  void Fill(std::size_t count, std::uint8_t state, std::uint8_t code, MessageFlags extra = 0) {
    std::vector<std::string> messages(count, "subject: x\r\n\r\nbody\r\n");
    std::vector<std::uint32_t> ids;
    // Ids count from 1 in list order, so a scan position of 12 means that eleven items have been
    // passed.
    for (std::size_t i = 0; i < count; ++i) ids.push_back(static_cast<std::uint32_t>(i + 1));
    m_file = std::make_unique<actiontest::ActionContentFile>(
        m_site.Get(), messages, ids, messageflags::kLeaf | messageflags::kRelevant | extra);
    for (std::size_t i = 0; i < count; ++i) SetState(i, state, code);
  }
  void SetState(std::size_t i, std::uint8_t state, std::uint8_t code) {
    // The notation is found by the file's first place in the advice list plus the offset, so the
    // file must exist before any state is set.
    NotationReference notation(AdviceList::TheAdviceList()[m_file->First() + i]);
    notation.Set().StateBlock()[0] = state;
    notation.Set().StateBlock()[1] = code;
  }

  // Members are destroyed in reverse order: the file goes before the site it was built on, and the
  // ports go last.
  actiontest::TestPorts m_ports;
  sitestest::TestSite m_site{"actions", "http://relay.example/actions"};
  std::unique_ptr<actiontest::ActionContentFile> m_file;
};

TEST_F(ScanTest, APassStopsAfterTheFirstKeptItemPastTheBudgetAndTheNextResumesThere) {
  Fill(10000, 0x11, 219);  // cancelled by the user: not taken again
  ActionManager& manager = ActionManager::The();
  ASSERT_EQ(manager.RelevantActions().size(), 10000u);
  m_ports.stopwatchStep = TimeInterval(1000);
  TimeInterval budget(10000);
  manager.SetScanForHighPriorityActions();
  // High priority only at first: none is urgent, every item is skipped
  // (kept) and costs its millisecond.
  manager.DoWork(0, budget);
  // Ten items use exactly the 10 ms budget, which is not yet past it; the eleventh makes 11 ms and
  // ends the pass, leaving item 12 next.
  EXPECT_EQ(manager.ScanPositionActionId(), 12u);
  // Without this reset the second pass would begin with its budget already spent. Eleven more
  // items, 12 to 22, then lead to 23.
  m_ports.elapsed = TimeInterval(0);
  manager.DoWork(0, budget);
  EXPECT_EQ(manager.ScanPositionActionId(), 23u);

  // PrepareForReport looks at the list from its start and keeps the place.
  m_ports.stopwatchStep = TimeInterval(0);
  manager.PrepareForReport();
  EXPECT_EQ(manager.ScanPositionActionId(), 23u);
}

TEST_F(ScanTest, DroppedItemsAreFreeAndADownloadedActionIdLooksOnlyAtItsAction) {
  // Urgent, so that the high-priority pass examines these items instead of skipping them.
  Fill(50, 0x11, 219, messageflags::kUrgent);
  for (std::size_t i = 0; i < 40; ++i) SetState(i, 0x20, 0);  // "any other message": erased, free
  ActionManager& manager = ActionManager::The();
  m_ports.stopwatchStep = TimeInterval(1000);
  TimeInterval budget(2000);
  manager.SetScanForHighPriorityActions();
  manager.DoWork(0, budget);
  EXPECT_EQ(manager.RelevantActions().size(), 10u);
  // Items 1 to 40 cost nothing. Items 41, 42 and 43 take 3 ms against a budget of 2, so the pass
  // ends with 44 next.
  EXPECT_EQ(manager.ScanPositionActionId(), 44u);

  const TimeInterval before = m_ports.elapsed;
  manager.DoWork(47, budget);
  EXPECT_EQ(m_ports.elapsed, before);  // the budget is not looked at
  EXPECT_EQ(manager.ScanPositionActionId(), 41u);  // back at the start once found
}

TEST_F(ScanTest, RecordedResultsDecideWhetherTheScanTakesTheActionAgain) {
  Fill(1, 0x11, 0);
  ActionManager& manager = ActionManager::The();
  // Two passes: the first looks at high-priority actions only.
  const std::pair<std::uint8_t, int> rows[] = {{219, 0}, {222, 0}, {226, 0}, {213, 0}, {204, 0}, {205, 0},
                                               {217, 1}, {218, 1}, {0, 1}};
  for (const auto& [code, evaluations] : rows) {
    SetState(0, 0x11, code);
    // Relevance checks show whether the action was taken up: a recorded result that bars it leaves
    // the count at zero.
    m_ports.relevanceChecks = 0;
    TimeInterval budget(1000000);
    // Started again for each row, so that the item, which is not urgent, is passed over first and
    // considered in the second pass.
    manager.SetScanForHighPriorityActions();
    manager.DoWork(0, budget);
    manager.DoWork(0, budget);
    // An exact count also catches an action evaluated in both passes. The cast prints the code as
    // a number, not as a character.
    EXPECT_EQ(m_ports.relevanceChecks, evaluations) << int(code);
  }
}

}  // namespace
