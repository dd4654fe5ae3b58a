// Elapsed time that may be paused and resumed.
//
// Measured with TimeMark, which follows the real-time clock: setting the
// system clock back while the stopwatch runs lowers its reading. A plain
// value owned by its user: no locks.
#pragma once

#include <cstdint>

#include "Instant.h"

class Stopwatch {
public:
  // Zero, not running.
  Stopwatch() = default;

  // Runs from now on; starting a running stopwatch drops the time since its
  // previous start.
  void Start();
  // Adds the time since the last start and stops. Call it on a running
  // stopwatch only: the running flag is not tested.
  void Stop();
  // Zero, not running.
  void Reset();
  // The finished periods, plus the current one while running.
  TimeInterval ElapsedTime() const;

private:
  TimeInterval m_accumulated;
  TimeMark m_start;
  std::uint8_t m_running = 0;
};
