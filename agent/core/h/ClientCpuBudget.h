// ClientCpuBudget: keeps the agent's main thread at a configured duty cycle.
//
// It measures the time worked since the last sleep and sleeps in proportion:
// work × sleep ÷ work-value milliseconds, less any credit, at most 1000 ms.
// Two work:sleep pairs, low priority (10:480 at start, about 2% of a core)
// and high priority (20:1); the pair of the current priority is in force,
// and a changed value of a pair comes into force at the next change of
// priority. Work values are at least 1. The sleeps go through
// ControlManager::Sleep as sleeps that a waiting command does not shorten;
// a stop request still ends them. Main thread only; no locks.
#pragma once

#include <cstdint>

#include "CpuBudget.h"
#include "Stopwatch.h"

enum class CpuPriority : std::uint32_t { Low = 0, High = 1 };

class ClientCpuBudget : public CpuBudget {
public:
  // The process-wide budget.
  static ClientCpuBudget& The();

  // The defaults, low priority in force. The work timer stands at zero
  // until the first Reset (every setter resets it).
  ClientCpuBudget() = default;

  // Store the value (a work value of 0 becomes 1), then Reset. The pair in
  // force is not touched.
  void SetLowPriorityWork(std::uint32_t milliseconds);
  void SetLowPrioritySleep(std::uint32_t milliseconds);
  void SetHighPriorityWork(std::uint32_t milliseconds);
  void SetHighPrioritySleep(std::uint32_t milliseconds);

  std::uint32_t LowPriorityWork() const { return m_lowPriorityWork; }
  std::uint32_t LowPrioritySleep() const { return m_lowPrioritySleep; }
  std::uint32_t HighPriorityWork() const { return m_highPriorityWork; }
  std::uint32_t HighPrioritySleep() const { return m_highPrioritySleep; }

  // A change first settles the work done so far at the old rate, then puts
  // the new priority's pair in force. The same priority again does nothing.
  void SetPriority(CpuPriority priority);
  CpuPriority GetPriority() const;

  // Restarts the work timer from zero.
  void Reset();
  // Sleeps when more than the current work value has been worked.
  void Balance(long long creditMs) override;
  // Sleeps for elapsedMs of work at once (measured when below 1).
  void ForceBalance(long long elapsedMs, long long creditMs);

  // The sleep, in milliseconds, that ForceBalance takes for elapsedMs of
  // work with the pair in force: 0 to 1000.
  long long SleepFor(long long elapsedMs, long long creditMs) const;

private:
  // Milliseconds on the work timer; negative when the clock went back.
  long long ElapsedMilliseconds() const;

  std::uint32_t m_highPriorityWork = 20;
  std::uint32_t m_highPrioritySleep = 1;
  std::uint32_t m_lowPriorityWork = 10;
  std::uint32_t m_lowPrioritySleep = 480;
  std::uint32_t m_currentWork = 10;
  std::uint32_t m_currentSleep = 480;
  CpuPriority m_priority = CpuPriority::Low;
  Stopwatch m_workTimer;
};
