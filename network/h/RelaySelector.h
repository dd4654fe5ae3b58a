// RelaySelector: decides through which relay the agent registers.
//
// So far only its run state is here: the phase (0 idle, 6 finished, anything
// else a selection under way) and the force-retry flag, which asks the next
// selection step to run at once instead of waiting for its retry time. The
// selection steps themselves (Initialize, DoWork) are not built yet, so the
// phase stays 0 and nothing reads the flag but its getter. Main thread only.
#pragma once

#include <cstdint>

class RelaySelector {
public:
  static constexpr std::uint32_t kIdle = 0;
  static constexpr std::uint32_t kFinished = 6;

  static RelaySelector& The();

  RelaySelector(const RelaySelector&) = delete;
  RelaySelector& operator=(const RelaySelector&) = delete;

  std::uint32_t GetPhase() const { return m_phase; }
  // Set on a network connection event; the next selection step clears it.
  void SetForceRetry() { m_forceRetry = true; }
  bool GetForceRetry() const { return m_forceRetry; }
  // The selection step that honours the flag clears it.
  void ClearForceRetry() { m_forceRetry = false; }
  // Back to idle (a client reset).
  void Uninitialize();

private:
  RelaySelector() = default;

  std::uint32_t m_phase = kIdle;
  bool m_forceRetry = false;
};
