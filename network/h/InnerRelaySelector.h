// InnerRelaySelector: the automatic choice of the relay the agent registers
// through, in five steps tried in order until one registers: the listed
// relays ("Relays.dat", nearest first by ICMP distance, never the
// computer's own addresses nor a relay that answered no probe), the primary
// and secondary download relays, the failover relay, the root. Each
// RelaySelect makes at most one registration attempt; the relay that
// accepts becomes the selected relay record. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Exceptions.h"
#include "FileLocation.h"
#include "HostSelector.h"
#include "HostSelectorEntry.h"
#include "ServiceReply.h"
#include "Stringy.h"
#include "URLInfo.h"

class ClientMeasureLogger;

DECLARE_SIGNAL(RelaySelectorNotStarted);
DECLARE_SIGNAL(RelaySelectorFinished);

class InnerRelaySelector {
public:
  static constexpr std::uint32_t kNotStarted = 0;
  static constexpr std::uint32_t kAutomatic = 1;
  static constexpr std::uint32_t kPrimary = 2;
  static constexpr std::uint32_t kSecondary = 3;
  static constexpr std::uint32_t kFailover = 4;
  static constexpr std::uint32_t kRoot = 5;
  static constexpr std::uint32_t kFinished = 6;

  static InnerRelaySelector& The();
  InnerRelaySelector(const InnerRelaySelector&) = delete;
  InnerRelaySelector& operator=(const InnerRelaySelector&) = delete;

  // Step 0, no selector.
  void Reset();
  // Starts at the automatic pass, at the primary step without
  // "__RelaySelect_Automatic", or at the failover step when the automatic
  // set-up fails (no ICMP socket, an unreadable list).
  void StartSelection(bool useLocalRelay, bool unused, const URLInfo& gatherUrl, const FileLocation& relayListFolder);
  // True when a registration succeeded and was recorded. canRetry keeps a
  // step whose attempt failed without rejection for the next call.
  bool RelaySelect(bool canRetry, bool& registrationAttempted, ClientMeasureLogger& logger);
  std::uint32_t GetStep() const { return m_step; }

  std::uint32_t GetForbiddenAddressesCount() const;
  void GetForbiddenAddresses(std::vector<IPAddress>& out) const;

private:
  InnerRelaySelector() = default;

  bool DoSelectionLoop(bool canRetry, bool& registrationAttempted, ClientMeasureLogger& logger);
  bool DoPrimary(bool& rejected, ClientMeasureLogger& logger);
  bool DoSecondary(bool& rejected, ClientMeasureLogger& logger);
  bool DoFailover(bool& rejected, ClientMeasureLogger& logger);
  bool DoRoot(bool& rejected, ClientMeasureLogger& logger);
  // One configured step; false when it did not register.
  bool ConfiguredStep(bool (InnerRelaySelector::*step)(bool&, ClientMeasureLogger&), const char* finished,
                      std::uint32_t next, bool canRetry, ClientMeasureLogger& logger, bool& done);

  std::unique_ptr<HostSelector> m_pSelector;
  HostSelectorEntry m_candidate;
  std::uint32_t m_step = kNotStarted;
  bool m_useLocalRelay = false;
  URLInfo m_gatherUrl{ConstData()};
  Stringy m_gatherUrlText;
  bool m_recentRelay = false;
  bool m_candidateFound = false;
  bool m_loopEnded = false;
};

std::vector<HostSelectorEntry> MakeRelayCandidateList(bool automatic, ConstData primary, ConstData secondary,
                                                      const FileLocation& relayList, const Interruptor& interruptor,
                                                      const URLInfo& gatherUrl);
std::vector<HostSelectorEntry> MakeCandidateListForRelayUrl(ConstData url, const Interruptor& interruptor,
                                                            const URLInfo& gatherUrl);
bool DoConfiguredRelay(const Stringy& url, bool useLocalRelay, bool recentRelay, const URLInfo& gatherUrl,
                       bool& rejected, ClientMeasureLogger& logger);
bool TrySelectedRelay(bool useLocalRelay, bool recentRelay, const HostSelectorEntry& entry, const URLInfo& gatherUrl,
                      bool& rejected, ClientMeasureLogger& logger);
// Registers with the configuration set before; success records no relay.
bool RegisterWithRoot(const URLInfo& gatherUrl, bool& rejected, ClientMeasureLogger& logger);
