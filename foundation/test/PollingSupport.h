// Test helpers for threads and processes: polling for a condition that
// another thread or process makes true, and reading a clock in seconds.
#pragma once

#include <time.h>

#include "MilliSecondSleep.h"

// Polls a condition for at most about ten seconds.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    MilliSecondSleep(5);
  }
  return condition();
}

// The clock's reading in seconds.
inline double Seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
