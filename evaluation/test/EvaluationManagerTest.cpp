// The evaluation manager's pacing on a fake clock with a fake walk: the sleep
// after a slice, pass ends, refresh requests, and pausing for a
// high-priority program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EvaluationManager.h"

namespace {

// State behind the fake clock, sleep, walk and message hooks. It is static because the hooks are
// functions without captures; SetUp gives each member a fresh value for every test.
struct Fake {
  static std::int64_t now;
  static std::vector<unsigned long> sleeps;
  static std::vector<std::string> messages;
  static bool atFirstSite;
  // How far one slice moves the clock, in microseconds.
  static std::int64_t sliceMicroseconds;
  // The milliseconds a slice reports as already slept inside the engine.
  static std::uint32_t sliceSlept;
  static int slices;
  static std::int64_t Now() { return now; }
};
std::int64_t Fake::now;
std::vector<unsigned long> Fake::sleeps;
std::vector<std::string> Fake::messages;
bool Fake::atFirstSite;
std::int64_t Fake::sliceMicroseconds;
std::uint32_t Fake::sliceSlept;
int Fake::slices;

class EvaluationManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_savedNow = InspectorInterrupterPort::s_now;
    m_savedControl = InspectorInterrupterPort::s_control;
    Fake::now = 1000000000;
    Fake::sleeps.clear();
    Fake::messages.clear();
    Fake::atFirstSite = true;
    Fake::sliceMicroseconds = 0;
    Fake::sliceSlept = 0;
    Fake::slices = 0;
    InspectorInterrupterPort::s_now = Fake::Now;
    // Records the request and moves the clock instead of waiting: 480 milliseconds add 480000
    // microseconds. Code that looks at the time afterwards sees the sleep as having passed.
    InspectorInterrupterPort::s_control.Sleep = [](unsigned long ms) {
      Fake::sleeps.push_back(ms);
      Fake::now += static_cast<std::int64_t>(ms) * 1000;
    };
    EvaluationManager::s_context = &m_context;
    EvaluationManager::s_settings = EvaluationPacingSettings();
    EvaluationManager::s_message = [](const char* text) { Fake::messages.push_back(text); };
    EvaluationManager::s_walk = EvaluationWalk();
    EvaluationManager::s_walk.AtFirstSite = [] { return Fake::atFirstSite; };
    // Stands in for evaluation work: it takes the set time and hands back the set sleep through
    // the reference. It does not move the walk, so tests change atFirstSite themselves.
    EvaluationManager::s_walk.DoSlice = [](std::int64_t, std::uint32_t& slept) {
      ++Fake::slices;
      Fake::now += Fake::sliceMicroseconds;
      slept = Fake::sliceSlept;
    };
    ProcessTable::s_changed = false;
    ProcessTable::s_highPriority = nullptr;
    ProcessTable::s_trickle = nullptr;
    // Runs after the hooks, context and settings are in place, so the manager starts over with the
    // fakes.
    EvaluationManager::ResetForTest();
  }
  void TearDown() override {
    ProcessTable::s_changed = false;
    ProcessTable::s_highPriority = nullptr;
    EvaluationManager::s_walk = EvaluationWalk();
    EvaluationManager::s_agent = EvaluationAgentPort();
    EvaluationManager::s_message = nullptr;
    // The context is a member of this fixture and is destroyed with it, so the static pointer must
    // not outlive the test.
    EvaluationManager::s_context = nullptr;
    InspectorInterrupterPort::s_now = m_savedNow;
    InspectorInterrupterPort::s_control = m_savedControl;
    EvaluationManager::ResetForTest();
  }
  EvaluationManager& Manager() { return EvaluationManager::The(); }

  KlondaContext m_context;

private:
  std::int64_t (*m_savedNow)();
  InterrupterControl m_savedControl;
};

TEST_F(EvaluationManagerTest, TheSleepAfterASlowSlice) {
  struct Row {
    std::int64_t sliceMicroseconds;
    std::uint32_t sleptInEngine;
    std::vector<unsigned long> sleeps;
  };
  // The sleep is (w + 1) x sleep / work less what the engine slept, where w is the slice in whole
  // milliseconds: 9900 microseconds give 9. For the second row this is 31 x 480 / 10 = 1488, which
  // the limit brings down to 1000.
  const std::vector<Row> rows = {
      {9900, 0, {480}},     // w = 9: (9 + 1) x 480 / 10
      {30000, 0, {1000}},   // 1488 capped at the largest adjustment
      {0, 0, {48}},         // w = 0
      {9900, 100, {380}},   // the engine's own sleeps are not slept twice
      {9900, 480, {}},      // nothing left to sleep
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sliceMicroseconds);
    EvaluationManager::ResetForTest();
    // Selects the slow pace that the rows are computed from: 480 milliseconds of sleep for 10 of
    // work.
    Manager().GoSlow();
    EXPECT_EQ(m_context.SleepMs(), 480u);
    EXPECT_EQ(m_context.WorkMs(), 10u);
    EXPECT_EQ(m_context.InterruptMs(), 60000u);
    Fake::atFirstSite = false;  // in the middle of a pass
    ASSERT_TRUE(Manager().PendingWork());
    // Cleared after PendingWork, which can sleep too, so that only the sleep of Evaluate is
    // compared. An empty row means that Sleep is not called at all, not that it is called with 0.
    Fake::sleeps.clear();
    Fake::sliceMicroseconds = row.sliceMicroseconds;
    Fake::sliceSlept = row.sleptInEngine;
    Manager().Evaluate();
    EXPECT_EQ(Fake::sleeps, row.sleeps);
  }
  // Fast: the fast sleep less the engine's.
  EvaluationManager::ResetForTest();
  // The last row left 480 here, which would swallow the fast sleep. The slice time stays at 9900
  // microseconds, yet the sleep is 1: the fast pace is not scaled by the slice.
  Fake::sliceSlept = 0;
  Fake::sleeps.clear();
  ASSERT_TRUE(Manager().PendingWork());
  Manager().Evaluate();
  EXPECT_EQ(Fake::sleeps, std::vector<unsigned long>({1}));
  EXPECT_EQ(m_context.WorkMs(), 20u);
}

TEST_F(EvaluationManagerTest, APassEndsWhenTheWalkComesBackToItsFirstSite) {
  Fake::atFirstSite = true;
  // At the first site with no pass under way, this call starts one.
  EXPECT_TRUE(Manager().PendingWork());
  Manager().Evaluate();
  Fake::atFirstSite = false;
  EXPECT_TRUE(Manager().PendingWork());
  EXPECT_FALSE(Manager().EvaluationComplete());
  // The same site now means the end, because the walk has left it in between. PendingWork notices
  // this and marks the evaluation complete.
  Fake::atFirstSite = true;
  EXPECT_FALSE(Manager().PendingWork());
  EXPECT_TRUE(Manager().EvaluationComplete());
  // The next one goes on; without changes every second pass start waits.
  Fake::sleeps.clear();
  // The wait happens inside PendingWork, which sleeps 480 milliseconds and reports no work; the
  // call after it starts the pass.
  EXPECT_FALSE(Manager().PendingWork());
  EXPECT_EQ(Fake::sleeps, std::vector<unsigned long>({480}));
  EXPECT_TRUE(Manager().PendingWork());
  Manager().RestartFast();
  // A restart takes back the completion reached above.
  EXPECT_FALSE(Manager().EvaluationComplete());
  EXPECT_EQ(Fake::messages.back(), "EvaluationManager::Restart Fast ALL");
}

TEST_F(EvaluationManagerTest, ARefreshRequestCompletesThePassWithoutWork) {
  Manager().ProcessRefresh();
  EXPECT_FALSE(Manager().PendingWork());
  EXPECT_TRUE(Manager().EvaluationComplete());
  // No slice ran, so the completion came from PendingWork alone.
  EXPECT_EQ(Fake::slices, 0);
}

TEST_F(EvaluationManagerTest, AHighPriorityProgramPausesTheWalkOnce) {
  Manager().ForceChange();  // no pass waits
  ProcessTable::s_changed = true;
  ProcessTable::s_highPriority = "render";
  // Repeated calls while the program runs keep answering no, but only the first may announce the
  // pause.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Manager().PendingWork());
  EXPECT_TRUE(Manager().GetHighPriorityActive());
  // The test does not set s_changed again; clearing the program is enough for the next call to
  // resume.
  ProcessTable::s_highPriority = nullptr;
  EXPECT_TRUE(Manager().PendingWork());
  EXPECT_TRUE(Manager().PendingWork());
  // Compares the complete list, so a second "Pausing" or "Resuming", or another message, would
  // fail.
  EXPECT_EQ(Fake::messages, std::vector<std::string>({"Pausing", "Resuming"}));
}

TEST_F(EvaluationManagerTest, ATrickleProgramSetsTheTrickleSleep) {
  Manager().ForceChange();
  ProcessTable::s_trickle = "backup";
  Manager().GoSlow();
  EXPECT_TRUE(Manager().PendingWork());
  EXPECT_TRUE(m_context.GetTrickle());
  EXPECT_EQ(m_context.TrickleMs(), 32u);
  // TearDown leaves this pointer alone, so the test clears it itself.
  ProcessTable::s_trickle = nullptr;
}

// What the manager tells the agent and reads from it: the priority of each
// restart, the high-priority state when the table changes, and the pacing
// settings at each slice.
struct AgentRecord {
  static std::vector<int> priorities;
  static std::vector<bool> highPriority;
  static int refreshes;
  // The answer the fake process table refresh gives: true reports a changed table.
  static bool changed;
};
std::vector<int> AgentRecord::priorities;
std::vector<bool> AgentRecord::highPriority;
int AgentRecord::refreshes;
bool AgentRecord::changed;

TEST_F(EvaluationManagerTest, TheAgentHearsThePriorityAndThePaceComesFromItsSettings) {
  // The fixture does not touch this record, so the test sets it up itself.
  AgentRecord::priorities.clear();
  AgentRecord::highPriority.clear();
  AgentRecord::refreshes = 0;
  AgentRecord::changed = true;
  // A reference to the manager's static port, so the hooks set below take effect at once. TearDown
  // replaces the port and removes them.
  EvaluationAgentPort& agent = EvaluationManager::s_agent;
  agent.SetPriority = [](int level) { AgentRecord::priorities.push_back(level); };
  agent.SetHighPriorityActive = [](bool active) { AgentRecord::highPriority.push_back(active); };
  agent.ReadSettings = [] {
    EvaluationPacingSettings settings;
    // Twice the 480 of the default settings, so a sleep based on 960 shows that the agent's
    // settings were used.
    settings.sleepIdle = 960;
    settings.workIdle = 10;
    return settings;
  };
  agent.RefreshProcessTable = [] {
    ++AgentRecord::refreshes;
    return AgentRecord::changed;
  };
  Manager().RestartSlow();
  Manager().RestartFast();
  Manager().GoSlow();
  // The slow restart and GoSlow report level 1, the fast restart level 2.
  EXPECT_EQ(AgentRecord::priorities, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(m_context.SleepMs(), 960u);

  // A pass start refreshes the table through the agent; a change announces
  // the high-priority state.
  Manager().ForceChange();
  ProcessTable::s_highPriority = "render";
  // The refresh reports a change while a high-priority program is set, so the pass does not start
  // and the agent is told true. When the program is gone, the next call tells it false.
  EXPECT_FALSE(Manager().PendingWork());
  EXPECT_EQ(AgentRecord::refreshes, 1);
  EXPECT_EQ(AgentRecord::highPriority, std::vector<bool>({true}));
  ProcessTable::s_highPriority = nullptr;
  EXPECT_TRUE(Manager().PendingWork());
  EXPECT_EQ(AgentRecord::highPriority, std::vector<bool>({true, false}));

  // A slow slice of 9.9 ms sleeps by the settings read: (9 + 1) x 960 / 10.
  Fake::atFirstSite = false;
  ASSERT_TRUE(Manager().PendingWork());
  Fake::sleeps.clear();
  Fake::sliceMicroseconds = 9900;
  Manager().Evaluate();
  // Ten times 960 / 10 is 960, still below the limit of 1000, so the value shows the setting and
  // not the cap.
  EXPECT_EQ(Fake::sleeps, std::vector<unsigned long>({960}));
}

}  // namespace
