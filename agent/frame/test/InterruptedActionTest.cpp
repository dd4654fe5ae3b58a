#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ActionStateBlock.h"
#include "ClientMain.h"

namespace {

TEST(InterruptedAction, TheRecordEndsAtTheLineItReachedWithNoResultAndKeepsTheRest) {
  std::uint8_t record[40];
  std::memset(record, 0xA5, sizeof record);
  ActionStateBlock block(record);
  block.SetFlags(ActionStateBlock::kCodeRecorded | ActionStateBlock::kWaitsForRestart | 0x10);
  block.SetCode(213);
  block.SetRunCount(3);
  block.SetAttemptCount(2);
  block.SetCurrentLine(7);
  block.SetStartTime(Instant(1000));
  block.SetEndLine(0xFFFF);
  block.SetEndTime(Instant(2000));
  block.SetDistribution(3000);
  const Instant before = Instant::Now();

  ResetInterruptedActionNotation(record);

  EXPECT_EQ(block.Flags(), ActionStateBlock::kWaitsForRestart | 0x10);
  EXPECT_EQ(block.Code(), 0);
  EXPECT_EQ(block.RunCount(), 3);
  EXPECT_EQ(block.AttemptCount(), 2);
  EXPECT_EQ(block.CurrentLine(), 7);
  EXPECT_EQ(block.StartTime().Microseconds(), 1000);
  EXPECT_EQ(block.EndLine(), 7);
  EXPECT_GE(block.EndTime().Microseconds(), before.Microseconds());
  EXPECT_LE(block.EndTime().Microseconds(), Instant::Now().Microseconds());
  EXPECT_EQ(block.Distribution(), 0);
  // The bytes between the fields stay as they were.
  EXPECT_EQ(record[18], 0xA5);
  EXPECT_EQ(record[23], 0xA5);
}

}  // namespace
