// InspectorInterrupter: what the evaluation engine asks while it evaluates
// (is it too soon to stop? then stop if something is pending), and
// InspectorInterrupterPort, the host's part of it with its timers.
//
// The port's interrupt timer measures the time since the current interrupt
// interval began; it runs from its first start on and is only ever restarted.
// Main thread only: the engine calls the interrupter synchronously.
#pragma once

#include <cstdint>

#include "Instant.h"
#include "Stopwatch.h"

class InspectorInterrupter {
public:
  virtual ~InspectorInterrupter() = default;
  // True while the engine should keep evaluating.
  virtual bool TooSoon() const = 0;
  // Ends the evaluation with an interruption when the host has something
  // pending; returns otherwise.
  virtual void ThrowInterruptingEvent() const = 0;
};

class InspectorInterrupterPort : public InspectorInterrupter {
public:
  // Restarts the interrupt timer and the work timer from zero.
  void StartTooSoonTimer();
  // Restarts the interrupt timer from zero when it is running; nothing when
  // it has never been started.
  void ResetTooSoonTimer();
  // The time slept inside the interrupter so far.
  const TimeInterval& SleepTime() const { return m_sleepTime; }

protected:
  Stopwatch m_interruptTimer;
  Stopwatch m_intervalTimer;
  Stopwatch m_workTimer;
  TimeInterval m_sleepTime;
  bool m_trickle = false;
  std::uint32_t m_trickleMs = 125;
  std::uint32_t m_pauseMs = 10;
  std::uint32_t m_sleepMs = 480;
  std::uint32_t m_workMs = 10;
  std::uint32_t m_interruptMs = 5000;
  // Stopwatch cannot tell whether it runs.
  bool m_interruptTimerRunning = false;
};
