// The remind interval table, the preselection and the one-second steps of
// the remind allowance.
#include "RemindIntervals.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pins down which remind intervals are offered while an allowance runs down, and which answer a
// selection gives. The table is compared with literal seconds, and the step tests call TrimStep
// through Stepper, which keeps the allowance, row count and selection from one call to the next.
// RemindAnswerText then turns the state reached into the protocol's answer.
TEST(RemindIntervals, TableIsAscendingWithBlankLedLabels) {
  const std::uint32_t expected[kRemindIntervalCount] = {60,    300,   600,   900,    1800,   2700,   3600,   7200,  14400,
                                                        21600, 28800, 57600, 86400, 172800, 259200, 345600, 432000};
  for (int row = 0; row < kRemindIntervalCount; ++row) {
    EXPECT_EQ(RemindIntervals()[row].index, static_cast<std::uint32_t>(row));
    EXPECT_EQ(RemindIntervals()[row].seconds, expected[row]);
    EXPECT_EQ(RemindIntervalEnglishLabel(row)[0], ' ');
  }
  EXPECT_STREQ(RemindIntervalEnglishLabel(0), " in 1 minute");
  EXPECT_STREQ(RemindIntervalEnglishLabel(11), " in 16 hours");
  EXPECT_STREQ(RemindIntervalEnglishLabel(16), " in 5 days");
}

// A value between two rows takes the longer one, so 61 gives row 1 (300 seconds). Past the longest
// interval, 432000, the choice falls back to row 0 instead of the last row.
TEST(RemindIntervals, PreselectionIsTheFirstRowAtLeastAsLong) {
  struct {
    std::uint32_t seconds;
    int row;
  } rows[] = {{0, 0},     {1, 0},      {60, 0},      {61, 1},      {600, 2},          {3600, 6},
              {3601, 7},  {432000, 16}, {432001, 0}, {4294967295u, 0}, {4294967291u, 0}};
  for (const auto& row : rows) EXPECT_EQ(RemindIndexForSeconds(row.seconds), row.row) << row.seconds;
}

struct Stepper {
  std::uint32_t allowance;
  bool disableAtEnd;
  bool immediately = false;
  int shown = kRemindIntervalCount;
  int selected;

  // TrimStep updates allowance, shown and selected in place. On SwitchImmediately the caller has
  // to replace the list by its single row, which is done here so that the next step sees the new
  // state.
  RemindStep Step() {
    RemindStep step = TrimStep(allowance, disableAtEnd, immediately, shown, selected);
    if (step == RemindStep::SwitchImmediately) {
      immediately = true;
      shown = 1;
      selected = 0;
    }
    return step;
  }
};

TEST(RemindIntervals, AnHourOfAllowanceDropsTheHourAtTheFirstStep) {
  Stepper list{3600, true, false, kRemindIntervalCount, RemindIndexForSeconds(3600)};
  EXPECT_EQ(list.Step(), RemindStep::Shrink);
  EXPECT_EQ(list.allowance, 3599u);
  // With 3599 seconds left, the rows from 60 to 2700 remain, six in all. Row 6, the hour, was
  // selected and is gone, so the selection drops to row 5.
  EXPECT_EQ(list.shown, 6);
  EXPECT_EQ(list.selected, 5);  // " in 45 minutes"
  EXPECT_EQ(list.Step(), RemindStep::Continue);
  EXPECT_EQ(list.shown, 6);
}

TEST(RemindIntervals, ShortAllowanceLeavesOnlyImmediately) {
  Stepper list{61, false, false, kRemindIntervalCount, 0};
  // The step leaves 60 seconds, and a row has to be shorter than the allowance to stay, so even
  // the one-minute row goes.
  EXPECT_EQ(list.Step(), RemindStep::SwitchImmediately);
  EXPECT_EQ(list.allowance, 60u);
  EXPECT_EQ(list.Step(), RemindStep::Stop);
  EXPECT_EQ(list.allowance, 60u);
  EXPECT_EQ(RemindAnswerText(list.immediately, list.selected), "REMIND:0");
}

TEST(RemindIntervals, TakeActionAllowanceOfOneDisablesTheButton) {
  Stepper list{1, true, false, kRemindIntervalCount, 6};
  // With disableAtEnd set, running out is reported as DisableButton instead of SwitchImmediately,
  // so the list never turns to immediately.
  EXPECT_EQ(list.Step(), RemindStep::DisableButton);
  EXPECT_FALSE(list.immediately);
  EXPECT_EQ(list.Step(), RemindStep::Stop);
}

TEST(RemindIntervals, ReminderAllowanceRunsOutIntoImmediately) {
  Stepper list{2, false, false, kRemindIntervalCount, 3};
  EXPECT_EQ(list.Step(), RemindStep::SwitchImmediately);  // 1 left: no row is shorter
  Stepper none{0, false, false, kRemindIntervalCount, 3};
  EXPECT_EQ(none.Step(), RemindStep::Stop);
}

TEST(RemindIntervals, RowsGoExactlyWhenTheAllowanceReachesThem) {
  // 905 seconds: the 900-second row stays for four steps and goes at the fifth.
  Stepper list{905, false, false, kRemindIntervalCount, 3};
  std::vector<int> shown;
  for (int i = 0; i < 6; ++i) {
    list.Step();
    shown.push_back(list.shown);
  }
  // The six steps leave 904, 903, 902, 901, 900 and 899 seconds.
  EXPECT_EQ(shown, (std::vector<int>{4, 4, 4, 4, 3, 3}));
  EXPECT_EQ(list.selected, 2);
  EXPECT_EQ(RemindAnswerText(false, list.selected), "REMIND:600");
}

TEST(RemindIntervals, ASelectionThatGoesMovesToTheLastRowLeft) {
  Stepper list{20000, false, false, kRemindIntervalCount, 8};  // " in 4 hours"
  // 19999 seconds keep nine rows, the last being row 8 with 14400. The later step from 14401 to
  // 14400 removes that row too.
  EXPECT_EQ(list.Step(), RemindStep::Shrink);
  EXPECT_EQ(list.selected, 8);
  list.allowance = 14401;
  EXPECT_EQ(list.Step(), RemindStep::Shrink);
  EXPECT_EQ(list.shown, 8);
  EXPECT_EQ(list.selected, 7);
  // No selection counts as past the end.
  Stepper unselected{3600, false, false, kRemindIntervalCount, -1};
  unselected.Step();
  EXPECT_EQ(unselected.selected, 5);
}

// The table has 17 rows, so counts of 0 and 18 are both out of range, and the 1000 seconds of
// allowance do not matter.
TEST(RemindIntervals, ABrokenRowCountSwitchesToImmediately) {
  Stepper list{1000, false, false, 0, 0};
  EXPECT_EQ(list.Step(), RemindStep::SwitchImmediately);
  Stepper over{1000, false, false, 18, 0};
  EXPECT_EQ(over.Step(), RemindStep::SwitchImmediately);
}

TEST(RemindIntervals, Answers) {
  EXPECT_EQ(RemindAnswerText(true, 5), "REMIND:0");
  EXPECT_EQ(RemindAnswerText(false, 0), "REMIND:60");
  EXPECT_EQ(RemindAnswerText(false, 16), "REMIND:432000");
  // A selection outside rows 0 to 16 has no seconds to send, so the answer is the bare word. In
  // the immediate case above, the row is ignored.
  EXPECT_EQ(RemindAnswerText(false, -1), "REMIND");
  EXPECT_EQ(RemindAnswerText(false, 17), "REMIND");
}

}  // namespace
