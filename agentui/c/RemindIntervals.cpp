/*
 * Holds the table of reminder delays, from 60 seconds to 5 days, and the decisions made on it
 * without touching a widget. The seconds rise from row to row, and both the search for a starting
 * row and the trimming of the list rely on that order. TrimStep updates the caller's counters and
 * returns the step that the caller must then carry out on the widgets.
 */
#include "RemindIntervals.h"

#include "UIProtocol.h"

namespace {

// Row for row the same order as the seconds in RemindIntervals; a change to one table needs the
// same change in the other.
const char* const kEnglishLabels[kRemindIntervalCount] = {
    " in 1 minute",   " in 5 minutes", " in 10 minutes", " in 15 minutes", " in 30 minutes", " in 45 minutes",
    " in 1 hour",     " in 2 hours",   " in 4 hours",    " in 6 hours",    " in 8 hours",    " in 16 hours",
    " in 1 day",      " in 2 days",    " in 3 days",     " in 4 days",     " in 5 days",
};

}  // namespace

RemindInterval* RemindIntervals() {
  static RemindInterval table[kRemindIntervalCount] = {
      {0, 60, {}},       {1, 300, {}},      {2, 600, {}},      {3, 900, {}},      {4, 1800, {}},    {5, 2700, {}},
      {6, 3600, {}},     {7, 7200, {}},     {8, 14400, {}},    {9, 21600, {}},    {10, 28800, {}},  {11, 57600, {}},
      {12, 86400, {}},   {13, 172800, {}},  {14, 259200, {}},  {15, 345600, {}},  {16, 432000, {}},
  };
  return table;
}

const char* RemindIntervalEnglishLabel(int row) { return kEnglishLabels[row]; }

// Picks the first row that is at least as long as asked: 400 gives row 2 (600 seconds). A value
// above 432000 matches no row and falls back to row 0.
int RemindIndexForSeconds(std::uint32_t seconds) {
  const RemindInterval* table = RemindIntervals();
  for (int row = 0; row < kRemindIntervalCount; ++row) {
    if (table[row].seconds >= seconds) return row;
  }
  return 0;
}

// Takes one second off the allowance and keeps the rows still below it. With 601 left and 3 rows
// shown, the allowance becomes 600, row 2 (600) no longer fits, and shown becomes 2 with Shrink.
RemindStep TrimStep(std::uint32_t& allowance, bool disableAtEnd, bool immediately, int& shown, int& selected) {
  if (immediately || allowance == 0) return RemindStep::Stop;
  --allowance;
  if (allowance == 0) return disableAtEnd ? RemindStep::DisableButton : RemindStep::SwitchImmediately;
  if (shown < 1 || shown > kRemindIntervalCount) return RemindStep::SwitchImmediately;
  const RemindInterval* table = RemindIntervals();
  if (table[shown - 1].seconds < allowance) return RemindStep::Continue;
  int kept = 0;
  while (kept < shown && table[kept].seconds < allowance) ++kept;
  if (kept == 0) return RemindStep::SwitchImmediately;
  shown = kept;
  // The unsigned comparison also catches a selection of -1, which becomes the last row kept.
  if (static_cast<std::uint32_t>(selected) > static_cast<std::uint32_t>(kept - 1)) selected = kept - 1;
  return RemindStep::Shrink;
}

std::string RemindAnswerText(bool immediately, int selected) {
  if (immediately) return remindImmediatelyAnswer;
  if (selected >= 0 && selected < kRemindIntervalCount) {
    return std::string(remindAnswer) + ":" + std::to_string(RemindIntervals()[selected].seconds);
  }
  return remindAnswer;
}
