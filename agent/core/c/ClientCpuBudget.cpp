#include "ClientCpuBudget.h"

#include <limits>

#include "ControlManager.h"

namespace {

constexpr long long kLongestSleepMs = 1000;

std::uint32_t AtLeastOne(std::uint32_t milliseconds) { return milliseconds == 0 ? 1 : milliseconds; }

}  // namespace

ClientCpuBudget& ClientCpuBudget::The() {
  static ClientCpuBudget budget;
  return budget;
}

void ClientCpuBudget::SetLowPriorityWork(std::uint32_t milliseconds) {
  m_lowPriorityWork = AtLeastOne(milliseconds);
  Reset();
}

void ClientCpuBudget::SetLowPrioritySleep(std::uint32_t milliseconds) {
  m_lowPrioritySleep = milliseconds;
  Reset();
}

void ClientCpuBudget::SetHighPriorityWork(std::uint32_t milliseconds) {
  m_highPriorityWork = AtLeastOne(milliseconds);
  Reset();
}

void ClientCpuBudget::SetHighPrioritySleep(std::uint32_t milliseconds) {
  m_highPrioritySleep = milliseconds;
  Reset();
}

void ClientCpuBudget::SetPriority(CpuPriority priority) {
  if (priority == m_priority) return;
  ForceBalance(0, 0);
  m_priority = priority;
  if (priority == CpuPriority::High) {
    m_currentWork = m_highPriorityWork;
    m_currentSleep = m_highPrioritySleep;
  } else {
    m_currentWork = m_lowPriorityWork;
    m_currentSleep = m_lowPrioritySleep;
  }
}

CpuPriority ClientCpuBudget::GetPriority() const { return m_priority; }

void ClientCpuBudget::Reset() {
  m_workTimer.Reset();
  m_workTimer.Start();
}

long long ClientCpuBudget::ElapsedMilliseconds() const { return m_workTimer.ElapsedTime().Microseconds() / 1000; }

void ClientCpuBudget::Balance(long long creditMs) {
  const long long elapsed = ElapsedMilliseconds();
  if (elapsed < 0) {
    Reset();
    return;
  }
  if (elapsed > static_cast<long long>(m_currentWork)) ForceBalance(elapsed, creditMs);
}

void ClientCpuBudget::ForceBalance(long long elapsedMs, long long creditMs) {
  if (elapsedMs < 1) {
    elapsedMs = ElapsedMilliseconds();
    if (elapsedMs < 0) {
      Reset();
      return;
    }
  }
  const long long sleep = SleepFor(elapsedMs, creditMs);
  if (sleep < 1) return;
  ControlManager::The().Sleep(static_cast<int>(sleep), false);
  Reset();
}

long long ClientCpuBudget::SleepFor(long long elapsedMs, long long creditMs) const {
  if (elapsedMs <= 0) return 0;
  const long long work = m_currentWork;  // at least 1
  const long long sleepPerWork = m_currentSleep;
  // A product that would overflow is far above the cap anyway.
  long long sleep;
  if (sleepPerWork != 0 && elapsedMs > std::numeric_limits<long long>::max() / sleepPerWork) {
    sleep = std::numeric_limits<long long>::max();
  } else {
    sleep = elapsedMs * sleepPerWork / work;
  }
  if (creditMs > 0) sleep = sleep > creditMs ? sleep - creditMs : 0;
  else if (creditMs < 0 && sleep < std::numeric_limits<long long>::max() + creditMs) sleep -= creditMs;
  if (sleep < 0) sleep = 0;
  return sleep > kLongestSleepMs ? kLongestSleepMs : sleep;
}
