#include "ClientCpuBudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "ControlManager.h"
#include "RunStateAccess.h"

namespace {

using Clock = std::chrono::steady_clock;
using runstate::MillisecondsSince;

// Generous bounds: the sleeps are checked for happening or not, and for
// their order of size, not timed.
constexpr long long kSlack = 800;

class CpuBudgetTest : public ::testing::Test {
protected:
  void SetUp() override { ControlManagerTestAccess::Restart(); }
  void TearDown() override { ControlManagerTestAccess::Restart(); }

  // Works (spins) for about the given time.
  static void Work(long long milliseconds) {
    const auto start = Clock::now();
    while (MillisecondsSince(start) < milliseconds) {
    }
  }
};

TEST_F(CpuBudgetTest, SleepForTheWorkDone) {
  struct Row {
    CpuPriority priority;
    long long elapsed;
    long long credit;
    long long sleep;
  };
  const Row rows[] = {
      // Low priority, 10:480.
      {CpuPriority::Low, 10, 0, 480},
      {CpuPriority::Low, 11, 0, 528},
      {CpuPriority::Low, 12, 0, 576},
      {CpuPriority::Low, 30, 0, 1000},  // 1440, capped
      {CpuPriority::Low, 12, 100, 476},
      {CpuPriority::Low, 12, 576, 0},
      {CpuPriority::Low, 12, 600, 0},
      {CpuPriority::Low, 1, -100, 148},  // a negative credit lengthens
      {CpuPriority::Low, 0, 0, 0},
      {CpuPriority::Low, -5, 0, 0},
      {CpuPriority::Low, std::numeric_limits<long long>::max(), 0, 1000},
      {CpuPriority::Low, std::numeric_limits<long long>::max(), std::numeric_limits<long long>::min(), 1000},
      // High priority, 20:1.
      {CpuPriority::High, 19, 0, 0},
      {CpuPriority::High, 25, 0, 1},
      {CpuPriority::High, 40, 0, 2},
      {CpuPriority::High, 40, 5, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(row.priority) << " " << row.elapsed << " " << row.credit);
    ClientCpuBudget budget;
    budget.SetPriority(row.priority);
    EXPECT_EQ(budget.GetPriority(), row.priority);
    EXPECT_EQ(budget.SleepFor(row.elapsed, row.credit), row.sleep);
  }
}

TEST_F(CpuBudgetTest, ChangedPairComesIntoForceAtTheNextPriorityChange) {
  ClientCpuBudget budget;
  budget.SetLowPrioritySleep(100);
  EXPECT_EQ(budget.SleepFor(12, 0), 576);  // still 10:480
  budget.SetPriority(CpuPriority::High);
  budget.SetPriority(CpuPriority::Low);
  EXPECT_EQ(budget.SleepFor(12, 0), 120);  // 10:100

  budget.SetHighPriorityWork(0);  // stored as 1
  budget.SetHighPrioritySleep(3);
  budget.SetPriority(CpuPriority::High);
  EXPECT_EQ(budget.SleepFor(5, 0), 15);
  budget.SetPriority(CpuPriority::High);  // the same priority: nothing changes
  EXPECT_EQ(budget.SleepFor(5, 0), 15);

  budget.SetLowPriorityWork(0);  // stored as 1
  budget.SetPriority(CpuPriority::Low);
  EXPECT_EQ(budget.SleepFor(2, 0), 200);
}

TEST_F(CpuBudgetTest, BalanceSleepsOnlyAfterMoreThanTheWorkValue) {
  ClientCpuBudget budget;
  budget.Reset();
  auto start = Clock::now();
  budget.Balance(0);  // hardly any work yet
  EXPECT_LT(MillisecondsSince(start), 100);

  Work(15);  // more than 10 ms of work: 15 × 48 ms of sleep or more, capped at 1000
  start = Clock::now();
  budget.Balance(0);
  const long long slept = MillisecondsSince(start);
  EXPECT_GE(slept, 700);
  EXPECT_LT(slept, 1000 + kSlack);

  // The sleep restarted the work timer.
  start = Clock::now();
  budget.Balance(0);
  EXPECT_LT(MillisecondsSince(start), 100);
}

TEST_F(CpuBudgetTest, CoveredSleepLeavesTheWorkTimerRunning) {
  ClientCpuBudget budget;
  budget.SetLowPrioritySleep(10);
  budget.SetPriority(CpuPriority::High);
  budget.SetPriority(CpuPriority::Low);  // 10:10, a sleep as long as the work
  budget.Reset();
  Work(200);
  auto start = Clock::now();
  budget.ForceBalance(12, 600);  // covered by the credit: no sleep, no reset
  EXPECT_LT(MillisecondsSince(start), 100);
  start = Clock::now();
  budget.Balance(0);  // the 200 ms of work are still on the timer
  EXPECT_GE(MillisecondsSince(start), 150);
}

TEST_F(CpuBudgetTest, SleepIsNotShortenedByAWaitingCommand) {
  const unsigned short port = runstate::ListenOnLoopback();
  ASSERT_NE(port, 0);
  testsupport::SendUdpToLoopback(port, runstate::CommandDatagram(1, 1, 0));
  ASSERT_TRUE(TVListener::The().GetPendingMessage(nullptr));

  ClientCpuBudget budget;
  budget.Reset();
  const auto start = Clock::now();
  budget.ForceBalance(11, 0);  // 528 ms
  const long long slept = MillisecondsSince(start);
  EXPECT_GE(slept, 528);
  EXPECT_LT(slept, 528 + kSlack);
  EXPECT_EQ(ControlManager::The().GetPendingCommand().m_id, CommandId::Gather);
}

TEST_F(CpuBudgetTest, StopRequestEndsTheSleep) {
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ControlManager::The().SetStopRequest(stopreason::kUnexpectedError);
  });
  ClientCpuBudget budget;
  const auto start = Clock::now();
  budget.ForceBalance(30, 0);  // 1000 ms
  const long long slept = MillisecondsSince(start);
  stopper.join();
  EXPECT_GE(slept, 100);
  EXPECT_LT(slept, 100 + 200 + 400);
}

}  // namespace
