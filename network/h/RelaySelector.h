// RelaySelector: decides through which relay the agent registers, and paces
// the registration attempts.
//
// Registration calls Initialize when the phase is 0 (idle) or 6 (finished),
// then DoWork until a registration succeeds or the selection is over. The
// phases: 1 the main gather service's own root, or the downloads-only form
// when relay control data is off; 2 the relay on this computer, probed at
// most three times per selection; 3 the previously selected relay, when
// asked; 4 and 5 the automatic choice of InnerRelaySelector. Each DoWork
// makes at most one registration attempt; a step gets the configured number
// of attempts, spaced by a retry timer read through the relay environment's
// clock; a forced pass (after a connection event) runs at once and uses no
// attempt. An error in a pass ends the selection (phase 0) with a
// client-log entry. Main thread only.
#pragma once

#include <cstdint>

#include "FileLocation.h"
#include "RetryTimer.h"
#include "Stringy.h"
#include "URL.h"
#include "URLInfo.h"

class ClientMeasureLogger;

class RelaySelector {
public:
  static constexpr std::uint32_t kIdle = 0;
  static constexpr std::uint32_t kStart = 1;
  static constexpr std::uint32_t kLocalRelay = 2;
  static constexpr std::uint32_t kPreviousRelay = 3;
  static constexpr std::uint32_t kStartAutomatic = 4;
  static constexpr std::uint32_t kAutomatic = 5;
  static constexpr std::uint32_t kFinished = 6;

  static RelaySelector& The();

  RelaySelector(const RelaySelector&) = delete;
  RelaySelector& operator=(const RelaySelector&) = delete;

  std::uint32_t GetPhase() const { return m_phase; }
  // Set on a network connection event; the next pass runs at once.
  void SetForceRetry() { m_forceRetry = true; }
  bool GetForceRetry() const { return m_forceRetry; }
  void ClearForceRetry() { m_forceRetry = false; }

  // Starts a selection (phase 1).
  void Initialize(const URL& gatherUrl, const FileLocation& relayListFolder, bool tryPreviousRelay);
  // Back to idle, the automatic choice too (a client reset).
  void Uninitialize();
  // One pass; true when it registered. finished tells that the caller
  // should stop calling for this selection.
  bool DoWork(bool& finished, ClientMeasureLogger& logger);

  void ResetRegistrationRetries();
  bool TimeToRetry() const;
  bool RelaySelect(bool canRetry, bool& registrationAttempted, ClientMeasureLogger& logger);
  bool DoRootServer(bool& rejected, ClientMeasureLogger& logger);
  bool Do30Style(bool& rejected, ClientMeasureLogger& logger);
  bool DoRelayProbe(bool& probeDone, bool& registrationAttempted, bool& rejected, ClientMeasureLogger& logger);

  std::uint32_t AttemptsLeft() const { return m_attemptsLeft; }
  std::uint32_t ProbeCount() const { return m_probeCount; }

private:
  RelaySelector();

  std::uint32_t m_phase = kIdle;
  Stringy m_gatherUrlText;
  URLInfo m_gatherUrl{ConstData()};
  FileLocation m_relayListFolder;
  bool m_tryPreviousRelay = false;
  bool m_isMainGatherService = false;
  bool m_isRelayService = false;
  bool m_localRelayDownloads = false;
  bool m_localRelayControl = false;
  bool m_localRelayResponding = false;
  RetryTimer m_probeTimer;
  std::uint32_t m_probeCount = 0;
  std::uint32_t m_attemptsLeft = 1;
  RetryTimer m_registrationTimer;
  bool m_forceRetry = false;
};
