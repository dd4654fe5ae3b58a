/*
 * Paces long evaluations. TooSoon sleeps whenever the work allowance is used up and returns true
 * until the interrupt interval has passed; ThrowInterruptingEvent then starts a new interval and
 * lets the control hook throw. Clock and hooks are replaceable statics whose defaults never stop
 * or interrupt.
 */
#include "InspectorInterrupter.h"

#include "MilliSecondSleep.h"

namespace {

std::int64_t MarkNow() { return TimeMark::Now().Microseconds(); }

bool NoStop() { return false; }
void NothingPending() {}
void PlainSleep(unsigned long milliseconds) { MilliSecondSleep(milliseconds); }

}  // namespace

std::int64_t (*InspectorInterrupterPort::s_now)() = MarkNow;
InterrupterControl InspectorInterrupterPort::s_control = {NoStop, NothingPending, PlainSleep};

InspectorInterrupterPort::InspectorInterrupterPort() = default;

bool InspectorInterrupterPort::TooSoon() const {
  // A stop request ends the waiting at once, without a sleep.
  if (s_control.GetStopRequest && s_control.GetStopRequest()) return false;
  // Timers count microseconds and limits milliseconds: a limit of 10 means 10,000.
  if (m_workTimer.Elapsed() > static_cast<std::int64_t>(m_workMs) * 1000) {
    Sleep(m_sleepMs);
    // Restarted after the sleep, so that sleeping does not count as work.
    m_workTimer.Restart();
  }
  return m_interruptTimer.Elapsed() < static_cast<std::int64_t>(m_interruptMs) * 1000;
}

void InspectorInterrupterPort::ThrowInterruptingEvent() const {
  // Must come first, since the hook may leave by an exception.
  m_interruptTimer.Restart();
  if (s_control.ThrowIfMessage) s_control.ThrowIfMessage();
}

void InspectorInterrupterPort::Sleep(unsigned long milliseconds) const {
  const std::int64_t before = s_now();
  if (s_control.Sleep) s_control.Sleep(milliseconds);
  const std::int64_t slept = s_now() - before;
  // Adds the time measured, not the time requested, and ignores a clock that ran backwards.
  if (slept > 0) m_sleepTime = m_sleepTime + TimeInterval(slept);
}

void InspectorInterrupterPort::ResetInterruptionTimer() {
  m_intervalTimer = Mark();
  m_interruptTimer.Restart();
  m_sleepTime = TimeInterval();
}

void InspectorInterrupterPort::StartTooSoonTimer() {
  m_interruptTimer.Restart();
  m_workTimer.Restart();
}

void InspectorInterrupterPort::ResetTooSoonTimer() {
  if (m_interruptTimer.running) m_interruptTimer.Restart();
}

void InspectorInterrupterPort::SetPacing(std::uint32_t sleepMs, std::uint32_t workMs, std::uint32_t interruptMs,
                                         std::uint32_t trickleMs) {
  m_sleepMs = sleepMs;
  m_workMs = workMs;
  m_interruptMs = interruptMs;
  m_trickleMs = trickleMs;
}
