#include "MilliSecondSleep.h"

#include <cerrno>
#include <ctime>

namespace {

// Waits until the monotonic clock has advanced by the given span from now.
// The deadline is absolute, so a wait resumed after a signal handler ends
// when the first one would have, however often it is interrupted.
void WaitMonotonic(std::time_t seconds, long nanoseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += seconds;
  deadline.tv_nsec += nanoseconds;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace

void MilliSecondSleep(unsigned long milliseconds) {
  // Whole seconds first, then the rest below one second (also when it is 0).
  const unsigned long seconds = milliseconds / 1000;
  if (seconds > 0) WaitMonotonic(static_cast<std::time_t>(seconds), 0);
  WaitMonotonic(0, static_cast<long>(milliseconds % 1000) * 1000000L);
}
