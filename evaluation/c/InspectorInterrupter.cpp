#include "InspectorInterrupter.h"

namespace {

void Restart(Stopwatch& timer) {
  timer.Reset();
  timer.Start();
}

}  // namespace

void InspectorInterrupterPort::StartTooSoonTimer() {
  Restart(m_interruptTimer);
  Restart(m_workTimer);
  m_interruptTimerRunning = true;
}

void InspectorInterrupterPort::ResetTooSoonTimer() {
  if (m_interruptTimerRunning) Restart(m_interruptTimer);
}
