/*
 * Checks how resource settings stored as text become the numbers that OptionsManager returns and
 * ClientCpuBudget sleeps by. Most cases put text in the settings store, refresh the options from
 * disk, then compare the getters, the repaired text or the budget's sleeps with worked figures.
 * The quiet period settings need no refresh, and the side line setting ignores one. OptionsManager
 * and ClientCpuBudget are process-wide and shared by the cases, so the fixture restarts the run
 * state on both sides of each. The last case forks, because a process-wide object's destructor can
 * only be observed when a process ends.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "ClientCpuBudget.h"
#include "EMsg.h"
#include "OptionsManager.h"
#include "RunStateAccess.h"
#include "SettingsFiles.h"
#include "SettingsStore.h"
#include "TestSupport.h"

namespace {

using Getter = std::uint32_t (OptionsManager::*)() const;

struct ResourceRow {
  const char* name;
  std::uint32_t minimum;
  std::uint32_t maximum;
  std::uint32_t defaultValue;
  Getter get;  // null: read and kept, no accessor
};

// Both bounds are inclusive: a value equal to the minimum or maximum is kept as stored. The
// expected results are matched to these rows by position.
const ResourceRow kResources[] = {
    {"_KLDClient_Resource_WorkIdle", 1, 500, 10, &OptionsManager::GetWorkIdle},
    {"_KLDClient_Resource_SleepIdle", 1, 3600000, 480, &OptionsManager::GetSleepIdle},
    {"_KLDClient_Resource_WorkLowest", 1, 500, 20, &OptionsManager::GetWorkLowest},
    {"_KLDClient_Resource_SleepLowest", 1, 3600000, 30, &OptionsManager::GetSleepLowest},
    {"_KLDClient_Resource_WorkNormal", 1, 500, 20, &OptionsManager::GetWorkNormal},
    {"_KLDClient_Resource_SlowTrickleSleep", 1, 1000, 32, &OptionsManager::GetSlowTrickleSleep},
    {"_KLDClient_Resource_SleepNormal", 1, 3600000, 1, &OptionsManager::GetSleepNormal},
    {"_KLDClient_Resource_InterruptSeconds", 1, 600, 60, &OptionsManager::GetInterruptSeconds},
    {"_KLDClient_Resource_ActionPercent", 1, 99, 20, nullptr},
    {"_KLDClient_Resource_FlushWorkingSetSeconds", 0, 86400, 600, nullptr},
};

std::string Section(const char* name) {
  return std::string("Software\\Klonda\\CorvaneClient\\Settings\\Client\\") + name;
}

// The stored value of a setting; "<absent>" when there is none.
std::string Stored(const char* name) {
  unsigned char text[64];
  // Tells text that does not fit the buffer from a missing value, so an overlong entry cannot pass
  // for an absent one.
  bool exists = false;
  if (!GetSettingValueString(name, text, sizeof text, exists)) return exists ? "<too long>" : "<absent>";
  return reinterpret_cast<const char*>(text);
}

// Null deletes the value, which differs from storing empty text. A failed assertion here leaves
// only this helper; the calling test carries on.
void Store(const char* name, const char* value) {
  if (value) {
    ASSERT_TRUE(SetSettingValueString(name, value));
  } else {
    DeleteRegString(0, Section(name).c_str(), "value");
  }
}

class ResourceSettingsTest : public ::testing::Test {
protected:
  void SetUp() override { ControlManagerTestAccess::Restart(); }
  void TearDown() override { ControlManagerTestAccess::Restart(); }

  // Refreshes the options from the files as they are on disk.
  void Refresh() {
    // Must come before the refresh, or the options would be read from what the store already held
    // in memory.
    m_settings.Reload();
    OptionsManager::The().RefreshRealtimeControls();
  }

  // GoogleTest builds a new fixture for each test, so this exists before SetUp and is destroyed
  // only after TearDown.
  settingsfiles::SettingsFiles m_settings;
};

// Out of range or malformed text is replaced by the default, not clamped to the nearest bound, and
// the default is written back. WorkIdle stored as "501" reads as 10 and leaves "10" in the file,
// not "500". Each kind is stored for the whole table before a single refresh.
TEST_F(ResourceSettingsTest, NamesBoundsAndDefaults) {
  enum Kind { kAbsent, kMinimum, kMaximum, kBelow, kAbove, kMalformed };
  for (Kind kind : {kAbsent, kMinimum, kMaximum, kBelow, kAbove, kMalformed}) {
    SCOPED_TRACE(kind);
    // What each setting is stored as, and what it must read as afterwards.
    std::string stored[sizeof kResources / sizeof kResources[0]];
    std::uint32_t expected[sizeof kResources / sizeof kResources[0]];
    std::string storedAfter[sizeof kResources / sizeof kResources[0]];
    for (std::size_t i = 0; i < sizeof kResources / sizeof kResources[0]; ++i) {
      const ResourceRow& row = kResources[i];
      const std::string fallback = std::to_string(row.defaultValue);
      switch (kind) {
        case kAbsent:
          stored[i] = "";
          expected[i] = row.defaultValue;
          storedAfter[i] = "<absent>";  // nothing is written
          break;
        case kMinimum:
        case kMaximum:
          expected[i] = kind == kMinimum ? row.minimum : row.maximum;
          stored[i] = storedAfter[i] = std::to_string(expected[i]);
          break;
        case kBelow:
          // Subtracting 1 from an unsigned 0 would wrap to 4294967295 and so test the upper bound
          // instead.
          if (row.minimum == 0) {  // nothing lies below: the text "0" is valid
            stored[i] = storedAfter[i] = "0";
            expected[i] = 0;
          } else {
            stored[i] = std::to_string(row.minimum - 1);
            expected[i] = row.defaultValue;
            storedAfter[i] = fallback;
          }
          break;
        case kAbove:
          // Widened before the addition, so that even the largest 32-bit maximum would not wrap to
          // 0.
          stored[i] = std::to_string(static_cast<unsigned long long>(row.maximum) + 1);
          expected[i] = row.defaultValue;
          storedAfter[i] = fallback;
          break;
        case kMalformed:
          // 12 lies within the bounds of every row and is no row's default, so a parser that
          // stopped at the letter would be caught.
          stored[i] = "12x";
          expected[i] = row.defaultValue;
          storedAfter[i] = fallback;
          break;
      }
      Store(row.name, kind == kAbsent ? nullptr : stored[i].c_str());
    }
    Refresh();
    for (std::size_t i = 0; i < sizeof kResources / sizeof kResources[0]; ++i) {
      const ResourceRow& row = kResources[i];
      SCOPED_TRACE(row.name);
      if (row.get) {
        // Rows without an accessor are checked only through their stored text, further down.
        EXPECT_EQ((OptionsManager::The().*row.get)(), expected[i]);
      }
    }
    // Repairs are in the file: read it again from disk.
    m_settings.Reload();
    for (const ResourceRow& row : kResources) {
      SCOPED_TRACE(row.name);
      // The pointer difference gives the row's index; it needs the loop to bind by reference, as a
      // copy would not lie in the array.
      EXPECT_EQ(Stored(row.name), storedAfter[&row - kResources]);
    }
  }
}

// Sleep is the time worked times the pair's sleep over its work. High uses the normal pair, 3:9,
// so 6 gives 6 x 9 / 3 = 18; Low uses the idle pair, 7:70, so 1 gives 10.
TEST_F(ResourceSettingsTest, IdleAndNormalPairsReachTheCpuBudget) {
  Store("_KLDClient_Resource_WorkIdle", "7");
  Store("_KLDClient_Resource_SleepIdle", "70");
  Store("_KLDClient_Resource_WorkNormal", "3");
  Store("_KLDClient_Resource_SleepNormal", "9");
  Store("_KLDClient_Resource_WorkLowest", "400");  // not the budget's
  Refresh();
  ClientCpuBudget& budget = ClientCpuBudget::The();
  budget.SetPriority(CpuPriority::High);
  EXPECT_EQ(budget.SleepFor(3, 0), 9);
  EXPECT_EQ(budget.SleepFor(6, 0), 18);
  budget.SetPriority(CpuPriority::Low);
  EXPECT_EQ(budget.SleepFor(7, 0), 70);
  EXPECT_EQ(budget.SleepFor(1, 0), 10);
}

// The loop refreshes the settings every pass; if an unchanged refresh
// restarted the budget's work timer, an idle agent would never sleep.
TEST_F(ResourceSettingsTest, AnUnchangedRefreshLeavesTheBudgetsWorkTimerRunning) {
  Refresh();
  ClientCpuBudget& budget = ClientCpuBudget::The();
  budget.SetPriority(CpuPriority::High);
  budget.SetPriority(CpuPriority::Low);  // the default 10:480 in force
  // Done before the clock is read, so the whole 15 ms wait falls after the reset.
  budget.Reset();
  const auto worked = std::chrono::steady_clock::now();
  while (runstate::MillisecondsSince(worked) < 15) {
  }
  Refresh();
  // More than 10 ms are on the timer: 15 x 48 ms of sleep or more.
  const auto start = std::chrono::steady_clock::now();
  budget.Balance(0);
  // 15 ms at 10:480 calls for 720 ms. The limit of 600 matches 12.5 ms of work, which a timer
  // restarted by the refresh would not hold.
  EXPECT_GE(runstate::MillisecondsSince(start), 600);
}

// Each figure is the pair's value times the percentage, divided by 100 and rounded down: 10 and
// 480 at 20 % give 2 and 96. Work of 1 at 99 % would round to 0 and is raised to 1, while sleep
// stays 0.
TEST_F(ResourceSettingsTest, ActionWorkAndSleep) {
  struct Row {
    int level;
    const char* work;
    const char* sleep;
    const char* percent;
    std::uint32_t actionWork;
    std::uint32_t actionSleep;
  };
  // The work and sleep given go to the level's own pair (lowest at 0,
  // idle at 1, normal at 2); the other pairs hold decoys.
  const Row rows[] = {
      {1, nullptr, nullptr, nullptr, 2, 96},  // defaults: 10:480 at 20 %
      {1, "1", "1", "99", 1, 0},              // never 0 work; sleep may be 0
      {0, "200", "30", "20", 40, 6},
      {2, "500", "3600000", "99", 495, 3564000},
      {7, "50", "50", "50", 25, 25},  // any other level counts as idle
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    const char* work[3] = {"333", "333", "333"};
    const char* sleep[3] = {"3333", "3333", "3333"};
    // Position in the work and sleep arrays: lowest, idle, normal. A wrong choice shows at once,
    // since the decoys at 20 % would give 66 and 666.
    const int pair = row.level == 0 ? 0 : row.level == 2 ? 2 : 1;
    work[pair] = row.work;
    sleep[pair] = row.sleep;
    Store("_KLDClient_Resource_WorkLowest", work[0]);
    Store("_KLDClient_Resource_WorkIdle", work[1]);
    Store("_KLDClient_Resource_WorkNormal", work[2]);
    Store("_KLDClient_Resource_SleepLowest", sleep[0]);
    Store("_KLDClient_Resource_SleepIdle", sleep[1]);
    Store("_KLDClient_Resource_SleepNormal", sleep[2]);
    Store("_KLDClient_Resource_ActionPercent", row.percent);
    Refresh();
    OptionsManager::The().SetPriority(row.level);
    // The level is returned as it was set, so 7 stays 7 although it selects the idle pair.
    EXPECT_EQ(OptionsManager::The().GetPriority(), row.level);
    EXPECT_EQ(OptionsManager::The().GetActionWork(), row.actionWork);
    EXPECT_EQ(OptionsManager::The().GetActionSleep(), row.actionSleep);
  }
}

// No refresh follows the stores, so the getters have to fetch the new text themselves. A start
// time of up to five characters is kept, and the seconds may use the full 32-bit range.
TEST_F(ResourceSettingsTest, QuietPeriodSettingsAreReadAtEachCall) {
  struct Row {
    const char* enable;
    const char* start;
    const char* seconds;
    bool expectedEnable;
    const char* expectedStart;
    std::uint32_t expectedSeconds;
  };
  const Row rows[] = {
      {nullptr, nullptr, nullptr, false, "", 0},
      {"1", "22:00", "3600", true, "22:00", 3600},
      {"0", "22:00x", "4294967295", false, "", 4294967295u},  // six characters read as empty
      {"yes", "7:30", "-1", false, "7:30", 0},                  // repaired to the defaults
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start ? row.start : "absent");
    Store("_KLDClient_Resource_QuietEnable", row.enable);
    Store("_KLDClient_Resource_QuietStartTime", row.start);
    Store("_KLDClient_Resource_QuietSeconds", row.seconds);
    EXPECT_EQ(OptionsManager::The().GetQuietEnable(), row.expectedEnable);
    EXPECT_STREQ(OptionsManager::The().GetQuietStartTime().Text(), row.expectedStart);
    EXPECT_EQ(OptionsManager::The().GetQuietSeconds(), row.expectedSeconds);
  }
}

TEST_F(ResourceSettingsTest, SideLineOptimizationIsReadOnce) {
  Store("_KLDClient_Resource_EnableSideLineOptimization", "0");
  const bool first = OptionsManager::The().GetEnableSideLineOptimization();
  // Stores the opposite of what the first call returned, so the case holds even if the value had
  // been fixed before "0" was stored.
  Store("_KLDClient_Resource_EnableSideLineOptimization", first ? "0" : "1");
  Refresh();
  EXPECT_EQ(OptionsManager::The().GetEnableSideLineOptimization(), first);
}

TEST_F(ResourceSettingsTest, ConstantsAndStartingPriority) {
  // The work and sleep limits equal the maxima of the work and sleep rows in kResources.
  EXPECT_EQ(OptionsManager::GetMaxWork(), 500u);
  EXPECT_EQ(OptionsManager::GetMaxSleep(), 3600000u);
  EXPECT_EQ(OptionsManager::GetMaxSleepAdjust(), 1000u);
  EXPECT_EQ(OptionsManager::AskToConnect(), 0u);
  EXPECT_FALSE(OptionsManager::GetUseUrlMoniker());
  EXPECT_FALSE(OptionsManager::The().GetHighPriorityActive());
}

TEST_F(ResourceSettingsTest, DestructorWritesItsDebugLineAtExit) {
  testsupport::TempDir dir;
  const std::string log = dir.File("debug.log");
  // Stored before the fork so that the child starts with them.
  Store("_KLDClient_EMsg_Detail", "10");
  Store("_KLDClient_EMsg_File", log.c_str());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Called in the child only, so the parent's own logging is not redirected.
    EMsg::SetLogDetail();
    // The object must exist in the child for its destructor to run at exit.
    OptionsManager::The();
    std::exit(0);  // runs the destructors of the process-wide objects
  }
  int status = 0;
  // The log is read only after the child has ended, when its exit-time output has been written.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string text = testsupport::ReadFile(log);
  EXPECT_NE(text.find(": DebugMessage (OptionsManager destructor)\n"), std::string::npos) << text;
}

}  // namespace
