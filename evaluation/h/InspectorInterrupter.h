// InspectorInterrupter: what the evaluation engine asks while it evaluates
// (is it too soon to stop? then stop if something is pending), and
// InspectorInterrupterPort, the host's part of it with its timers.
//
// The port's interrupt timer measures the time since the current interrupt
// interval began; it runs from its first start on and is only ever restarted.
// The work timer measures the time since the last sleep. Both read the clock
// through s_now, and the port reaches the agent's stop control through
// s_control, which the agent sets at start-up (the control code lives above
// this library); tests set both.
// Main thread only: the engine calls the interrupter synchronously.
#pragma once

#include <cstdint>

#include "Instant.h"

class InspectorInterrupter {
public:
  virtual ~InspectorInterrupter() = default;
  // True while the engine should keep evaluating.
  virtual bool TooSoon() const = 0;
  // Ends the evaluation with an interruption when the host has something
  // pending; returns otherwise.
  virtual void ThrowInterruptingEvent() const = 0;
};

// The agent's stop control as the interrupter sees it.
struct InterrupterControl {
  // A stop has been requested.
  bool (*GetStopRequest)() = nullptr;
  // Throws an InspectorInterruption when a stop or a command is pending.
  void (*ThrowIfMessage)() = nullptr;
  // An interruptible sleep of milliseconds; it may end early.
  void (*Sleep)(unsigned long milliseconds) = nullptr;
};

class InspectorInterrupterPort : public InspectorInterrupter {
public:
  InspectorInterrupterPort();

  // False at once on a stop request; sleeps sleepMs after more than workMs of
  // work; true while the interrupt interval lasts.
  bool TooSoon() const override;
  // Restarts the interrupt interval, then throws when something is pending.
  void ThrowInterruptingEvent() const override;
  // Sleeps through the stop control and adds the time slept to SleepTime.
  void Sleep(unsigned long milliseconds) const;

  // Restarts the interrupt interval and empties SleepTime.
  void ResetInterruptionTimer();
  // Restarts the interrupt timer and the work timer from zero.
  void StartTooSoonTimer();
  // Restarts the interrupt timer from zero when it is running; nothing when
  // it has never been started.
  void ResetTooSoonTimer();
  // The time slept inside the interrupter since the last
  // ResetInterruptionTimer.
  const TimeInterval& SleepTime() const { return m_sleepTime; }

  // The pacing the evaluation manager chooses (fast or slow).
  void SetPacing(std::uint32_t sleepMs, std::uint32_t workMs, std::uint32_t interruptMs, std::uint32_t trickleMs);
  void SetTrickle(bool trickle) { m_trickle = trickle; }
  bool GetTrickle() const { return m_trickle; }
  std::uint32_t TrickleMs() const { return m_trickleMs; }
  std::uint32_t PauseMs() const { return m_pauseMs; }
  std::uint32_t SleepMs() const { return m_sleepMs; }
  std::uint32_t WorkMs() const { return m_workMs; }
  std::uint32_t InterruptMs() const { return m_interruptMs; }

  // Microseconds on a monotonic scale; TimeMark by default.
  static std::int64_t (*s_now)();
  static InterrupterControl s_control;

protected:
  // A timer that only ever restarts: the mark of its last start.
  struct Mark {
    std::int64_t start = 0;
    bool running = false;
    void Restart() {
      start = s_now();
      running = true;
    }
    std::int64_t Elapsed() const { return running ? s_now() - start : 0; }
  };

  mutable Mark m_interruptTimer;
  // Reset with the interruption interval and never started.
  Mark m_intervalTimer;
  mutable Mark m_workTimer;
  mutable TimeInterval m_sleepTime;
  bool m_trickle = false;
  std::uint32_t m_trickleMs = 125;
  std::uint32_t m_pauseMs = 10;
  std::uint32_t m_sleepMs = 480;
  std::uint32_t m_workMs = 10;
  std::uint32_t m_interruptMs = 5000;
};
