/*
 * Adds up time over repeated Start and Stop pairs, counting the current stretch while running,
 * until Reset clears it.
 */
#include "Stopwatch.h"

void Stopwatch::Start() {
  m_running = 1;
  m_start = TimeMark::Now();
}

void Stopwatch::Stop() {
  m_accumulated += TimeMark::Now() - m_start;
  m_running = 0;
}

void Stopwatch::Reset() {
  m_accumulated = TimeInterval();
  m_running = 0;
}

TimeInterval Stopwatch::ElapsedTime() const {
  return m_running ? m_accumulated + (TimeMark::Now() - m_start) : m_accumulated;
}
