// The process-wide state behind ControlManager's registration, relay
// selection and network watch (ConnectionState.cpp), and its two seams: the
// clock that every "now" of those operations is read from, and the source of
// the host's addresses. The agent never changes the seams; tests set them to
// replay a clock set back or a changed address list, and put the state back
// with Reset. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "IPAddress.h"
#include "Instant.h"
#include "RetryTimer.h"

struct ConnectionState {
  using Clock = Instant (*)();
  using AddressSource = bool (*)(std::vector<IPAddress>& out);

  // What NeedToRegister and NeedToRelaySelect remember of their previous call.
  struct CallMemory {
    bool m_called = false;
    Instant m_previousCall;
    Instant m_seenChange;
  };

  Instant m_lastRegistration;
  Instant m_lastRelaySelect;

  // Made on first use from the three relay-select settings (seconds), which
  // are read again at most once a minute.
  std::optional<RetryTimer> m_relaySelectTimer;
  std::uint32_t m_minimumRetrySeconds = 0;
  std::uint32_t m_maximumRetrySeconds = 0;
  std::uint32_t m_intervalSeconds = 0;
  Instant m_lastTimerSettingsCheck = Instant::Smallest();

  // The host's addresses at their last change.
  std::vector<IPAddress> m_addresses;
  Instant m_lastAddressCheck;
  Instant m_lastAddressChange = Instant::Smallest();

  CallMemory m_registerCall;
  CallMemory m_relaySelectCall;

  Clock m_clock;
  AddressSource m_addressSource;

  ConnectionState();

  static ConnectionState& The();
  // Everything back to the start, the seams to the system's clock and
  // interfaces.
  static void Reset();
};
