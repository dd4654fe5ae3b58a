// The remind intervals the user may postpone by, and the rule by which the
// remind list shrinks while the remind allowance runs down.
//
// The table has 17 rows from 60 seconds to 5 days, in ascending order. The
// rows shown are always a leading part of the table, so a list position is
// also a table row. TrimStep is the one-second step of the allowance as pure
// state arithmetic; the list widgets follow what it returns.
#pragma once

#include <cstdint>
#include <string>

#include "Stringy.h"

struct RemindInterval {
  std::uint32_t index;
  std::uint32_t seconds;
  // The translated label; empty until the labels are built with ":XLATE".
  Stringy label;
};

constexpr int kRemindIntervalCount = 17;

// The table, in row order.
RemindInterval* RemindIntervals();
// The English label of a row, a leading blank included.
const char* RemindIntervalEnglishLabel(int row);
// The label of the one row of the " immediately" state.
constexpr const char* kRemindImmediatelyLabel = " immediately";

// The first row whose seconds are at least the given ones; 0 when none is.
int RemindIndexForSeconds(std::uint32_t seconds);

enum class RemindStep {
  Stop,               // nothing changed; no further step
  Continue,           // nothing to remove; step again in a second
  DisableButton,      // the allowance is used up: make the remind button insensitive
  SwitchImmediately,  // only " immediately" is left
  Shrink,             // shown and selected changed; step again in a second
};

// One step: the allowance drops by a second and every shown row that is not
// shorter than what is left goes. selected -1 (none) counts as past the end,
// so it becomes the last row left when rows go.
RemindStep TrimStep(std::uint32_t& allowance, bool disableAtEnd, bool immediately, int& shown, int& selected);

// The answer of the remind button for the list's state.
std::string RemindAnswerText(bool immediately, int selected);
