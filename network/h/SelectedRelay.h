// The selected relay record and the checks of relay candidates.
//
// Two process-wide entries, both the default HostSelectorEntry at start: the
// relay selected last (the one the agent registers through) and the previous
// selection, from which the next relay selection starts. Beside them: one
// registration attempt through the configuration set just before
// (TryRegistration), the relay address text of a candidate, the default
// relay masthead name and domain of a gather URL, the probe of a relay on
// this computer, the detection of local services, and the capability and
// loop tests of a candidate parent relay. The queries' exceptions pass to
// the caller unless said otherwise. Main thread only.
#pragma once

#include <cstdint>

#include "Exceptions.h"
#include "FileLocation.h"
#include "HostSelectorEntry.h"
#include "ServiceReply.h"
#include "Stringy.h"
#include "URLInfo.h"

class ClientMeasureLogger;

// The agent was asked to stop while relay lists were read.
DECLARE_SIGNAL(StopRequest);

// Throws StopRequest once the agent is asked to stop.
class StopInterruptor : public Interruptor {
public:
  void operator()() const override;
};

// Used wherever a URL gives no port or one above 65535.
constexpr IPPort kDefaultRelayPort = 80;

const HostSelectorEntry& SelectedHostSelectorEntry();
// The selection the next relay selection starts from.
const HostSelectorEntry& PreviousHostSelectorEntry();
// Copies the entry into both records.
void SetSelectedHostSelectorEntry(const HostSelectorEntry& entry);
// Whether a stored relay entry may be used again: every entry may; neither
// argument is consulted.
bool IsValidRelay(const FileLocation& siteFolder, const HostSelectorEntry& entry);
// Ends every successful selection: both records become entry, then the
// agent records the success (which persists the selected record).
void RecordRelaySelection(const HostSelectorEntry& entry, const URLInfo& gatherUrl);
// One registration through the URL of the current configuration, with the
// two distances as hop counts (255 when unknown).
bool TryRegistration(std::uint16_t minimumDistance, std::uint16_t maximumDistance, bool& rejected,
                     ClientMeasureLogger& logger);

// "host:port" for the configuration: the dotted address for a name made up
// from a numeric address, else the name without one trailing dot (and the
// port only when it is not 0).
Stringy RelayAddressOfEntry(const HostSelectorEntry& entry);
Stringy DefaultRelayMastheadName(const URLInfo& gatherUrl);
Stringy DefaultRelayDomain(const URLInfo& gatherUrl);
bool IsIPAddressText(ConstData text);
// "a.b.c.d" and "a_b_c_d".
Stringy DottedAddress(IPAddress address);
Stringy UnderscoreAddress(IPAddress address);

// Asks the relay at 127.0.0.1 (on the gather URL's port) what it serves.
bool ProbeLocalRelay(const URLInfo& gatherUrl, bool& downloads, bool& control);
void DetectLocalServices(bool& mainGatherService, bool& relayService);
// Whether this computer's relay kept its registration list recently.
bool HasRecentRegistrationList();
// Whether the candidate serves downloads (and, with checkLoop, for a relay
// that also serves control, whether it would close no loop).
bool IsRemoteDownloadRelay(bool checkLoop, const Stringy& relay, const URLInfo& gatherUrl, bool& downloads,
                           bool& control);
// True when the candidate would close a loop; an unknown id counts as one.
bool IsLoop(const Stringy& relay, const URLInfo& gatherUrl);
