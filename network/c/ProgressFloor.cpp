/*
 * Ends transfers that stall: a header must arrive within one period, while a body earns a further
 * period whenever it has moved the minimum bytes. A time-out of zero or less sets no limit.
 */
#include "ProgressFloor.h"

#include <algorithm>

ProgressFloor::ProgressFloor(TimeInterval timeout)
    : m_length(std::max<std::int64_t>(timeout.Microseconds(), 0)), m_minimum(MinimumBytes(timeout)),
      m_end(Clock::now() + m_length) {}

std::uint64_t ProgressFloor::MinimumBytes(TimeInterval timeout) {
  const std::int64_t microseconds = std::max<std::int64_t>(timeout.Microseconds(), 0);
  // Whole seconds and the rest apart, so that no time-out overflows.
  return static_cast<std::uint64_t>(microseconds / 1000000) * cMinimumBytesPerSecond +
         static_cast<std::uint64_t>(microseconds % 1000000) * cMinimumBytesPerSecond / 1000000;
}

void ProgressFloor::AwaitHeader() {
  m_inBody = false;
  m_end = Clock::now() + m_length;
}

void ProgressFloor::StartBody() {
  m_inBody = true;
  m_moved = 0;
  m_end = Clock::now() + m_length;
}

bool ProgressFloor::Holds() {
  if (m_length.count() == 0) return true;
  const Clock::time_point now = Clock::now();
  if (now < m_end) return true;
  if (!m_inBody || m_moved < m_minimum) return false;
  m_moved = 0;
  // Counted from now, not from the old end, so a late check still grants a full period.
  m_end = now + m_length;
  return true;
}

std::uint32_t ProgressFloor::MillisecondsLeft() const {
  if (m_length.count() == 0) return 0;
  // Rounded up and kept at 1 or more, because 0 is the answer for no limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - Clock::now()).count();
  return static_cast<std::uint32_t>(std::min<std::int64_t>(std::max<std::int64_t>(left, 1), 0xFFFFFFFFLL));
}
