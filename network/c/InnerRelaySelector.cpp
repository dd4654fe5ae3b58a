/*
 * Picks the relay a computer registers through, and falls back to the root when no relay takes it.
 * StartSelection must come first: it stores the gather URL and sets m_step to the automatic,
 * primary or failover step. RelaySelect then resumes from m_step on each call, passing over steps
 * that do not apply and stopping after a failed configured step so that the caller can pace
 * retries. Candidates from the list file and from configured URLs go through the same reply parser
 * and meet in TrySelectedRelay, which configures, registers and, on success, records the choice.
 */
#include "InnerRelaySelector.h"

#include <cerrno>
#include <exception>
#include <string>

#include "FileItem.h"
#include "IPPackets.h"
#include "NetworkServices.h"
#include "ReadFile.h"
#include "RelayEnvironment.h"
#include "RelayQueries.h"
#include "SelectedRelay.h"
#include "StringReceiver.h"

namespace {

constexpr std::size_t kSynthesizedReplySize = 32768;

// Takes the extent from the stored length, not from a search for a terminator.
ConstData View(const Stringy& text) { return ConstData(text.Text(), text.GetLength()); }

// A domain set in the environment wins; an empty one gives way to the default derived from the
// gather URL.
Stringy RelayDomainFor(const URLInfo& gatherUrl) {
  Stringy domain = TheRelayEnvironment().GetRelayDomain();
  return domain.GetLength() ? domain : DefaultRelayDomain(gatherUrl);
}

Stringy RelayMastheadNameFor(const URLInfo& gatherUrl) {
  Stringy name = TheRelayEnvironment().GetRelayMastheadName();
  return name.GetLength() ? name : DefaultRelayMastheadName(gatherUrl);
}

// Packs configured URLs into a DNS reply in memory, so that they pass through the same parser as
// the relay list file. Name and domain are worked out once and used for both building and parsing,
// because the parser is asked for the very name the reply was built with.
std::vector<HostSelectorEntry> ListFromServiceURLs(const std::vector<ServiceURL>& urls, const Interruptor& interruptor,
                                                   const URLInfo& gatherUrl) {
  const Stringy domain = RelayDomainFor(gatherUrl);
  const Stringy name = RelayMastheadNameFor(gatherUrl);
  std::vector<unsigned char> storage(kSynthesizedReplySize);
  Buffer buffer(storage.data(), storage.size());
  MakeDNSReplyFromServiceURLs(buffer, View(name), urls, kDefaultRelayPort, View(domain));
  const ConstData reply = buffer.Written();
  return MakeHostListFromServiceReply(View(name), View(domain), reply, Instant::Now(), interruptor);
}

// In place of the raw ICMP socket when this process may not open one: a
// selector over it with the largest TTL 1 probes nothing and hands out the
// candidates by priority and weight, every distance unknown.
class NoProbes : public ProbeChannel {
public:
  void SetOutgoingTimeToLive(unsigned char) override {}
  void SetReceiveTimeout(TimeInterval) override {}
  void Send(IPAddress, ConstData) override {}
  void Receive(Buffer&) override {}
  Instant Now() override { return Instant::Now(); }
};

// Whether the failure is the raw socket refused for want of privilege; the
// first time in the process, the client log says so and what grants it.
bool RawSocketRefused(std::exception_ptr failure) {
  // Rethrowing is how the type behind an exception_ptr is found. Anything but a SocketError with
  // EPERM or EACCES gives false, so the caller can treat it as an ordinary failure.
  try {
    std::rethrow_exception(failure);
  } catch (const SocketError& error) {
    if (error.errorNumber != EPERM && error.errorNumber != EACCES) return false;
  } catch (...) {
    return false;
  }
  static bool said = false;
  if (!said) {
    said = true;
    network::LogEntry("Relay distances cannot be measured: the raw ICMP socket needs root or CAP_NET_RAW. "
                      "Relay selection goes on without distances.");
  }
  return true;
}

}  // namespace

// One selector serves the process, which is how the step and the current candidate survive from
// one RelaySelect call to the next.
InnerRelaySelector& InnerRelaySelector::The() {
  static InnerRelaySelector selector;
  return selector;
}

// Frees the host selector and makes RelaySelect throw until StartSelection runs again. The other
// members may stay stale, since StartSelection overwrites them.
void InnerRelaySelector::Reset() {
  m_pSelector.reset();
  m_step = kNotStarted;
}

std::uint32_t InnerRelaySelector::GetForbiddenAddressesCount() const {
  return static_cast<std::uint32_t>(TheRelayEnvironment().OwnAddresses().size());
}

// Fills the slots the caller has already made and does not resize. The addresses are fetched anew
// here, so both bounds are checked: with two slots and three addresses the third is dropped, and
// with three slots and two addresses the last slot keeps its value.
void InnerRelaySelector::GetForbiddenAddresses(std::vector<IPAddress>& out) const {
  const std::vector<IPAddress> own = TheRelayEnvironment().OwnAddresses();
  for (std::size_t i = 0; i < out.size() && i < own.size(); ++i) out[i] = own[i];
}

// Manual selection starts at kPrimary and builds no host selector. Automatic selection builds one
// from the relay list; an exception on that path ends here and starts the selection at kFailover.
void InnerRelaySelector::StartSelection(bool useLocalRelay, bool, const URLInfo& gatherUrl,
                                        const FileLocation& relayListFolder) {
  RelayEnvironment& environment = TheRelayEnvironment();
  m_useLocalRelay = useLocalRelay;
  m_gatherUrlText = Stringy(gatherUrl.Text());
  // Parsed from the member text, not from the argument, so the text has to be assigned first.
  m_gatherUrl = URLInfo(View(m_gatherUrlText));
  m_candidateFound = m_loopEnded = false;
  m_candidate = HostSelectorEntry();
  // Read once here, so that all attempts of one selection work from the same answer.
  m_recentRelay = HasRecentRegistrationList();
  if (!environment.GetRelaySelectAutomatic()) {
    environment.RelaySelectMessage("Initializing manual selection.");
    m_step = kPrimary;
    return;
  }
  environment.RelaySelectMessage("Initializing automatic selection.");
  try {
    // The two empty arguments are the primary and secondary URLs, which the automatic branch does
    // not read.
    std::vector<HostSelectorEntry> list =
        MakeRelayCandidateList(true, ConstData(), ConstData(), FileLocation(relayListFolder, "Relays.dat"),
                               StopInterruptor(), m_gatherUrl);
    // The computer's own addresses leave the list before the selector is built, so that it does
    // not pick itself as its relay.
    if (GetForbiddenAddressesCount() > 0) {
      std::vector<IPAddress> own(GetForbiddenAddressesCount());
      GetForbiddenAddresses(own);
      EraseAddresses(list, ConstArrayOf<IPAddress>(own.data(), own.data() + own.size()));
    }
    // The subnet hint is optional. It needs both a gateway and a mask, and an exception while
    // getting or applying them is swallowed so that selection goes on without it.
    try {
      Stringy text;
      if (environment.EvaluateRelevanceAsString("addresses of gateway lists of adapters of network", text)) {
        const IPAddress gateway = TextToIPAddress(View(text));
        // Emptied so that the gateway's text cannot be taken for the mask.
        text = Stringy();
        if (environment.EvaluateRelevanceAsString(
                "subnet masks of adapters whose (exists address of gateway lists of it) of network", text)) {
          const IPAddress mask = TextToIPAddress(View(text));
          SetDistanceBySubnet(list, gateway, mask);
        }
      }
    } catch (...) {
    }
    const HostSelectorEntry previous =
        PreviousHostSelectorEntry().m_name.GetLength() ? PreviousHostSelectorEntry() : HostSelectorEntry();
    // The old selector goes before the new one is made, so the two do not exist side by side.
    m_pSelector.reset();
    m_pSelector = environment.MakeHostSelector(std::move(list), environment.GetRelaySelectMaximumTTLToPing(),
                                               TimeInterval(environment.GetRelaySelectPingDelayMicroSeconds()),
                                               previous);
    // Set after the selector exists: kAutomatic is not entered when building it throws.
    m_step = kAutomatic;
  } catch (...) {
    // Called for its log line; the result does not matter, because each failure here leads to the
    // failover step.
    RawSocketRefused(std::current_exception());
    m_pSelector.reset();
    m_step = kFailover;
  }
}

std::vector<HostSelectorEntry> MakeRelayCandidateList(bool automatic, ConstData primary, ConstData secondary,
                                                      const FileLocation& relayList, const Interruptor& interruptor,
                                                      const URLInfo& gatherUrl) {
  if (automatic) {
    FileItem item;
    // A list that is missing, empty or too long gives no candidates instead of an exception. The
    // largest length accepted is 4294967294 bytes.
    if (!item.TryToGet(relayList) || item.Length() < 1 || item.Length() >= 4294967295u) return {};
    std::string bytes;
    StringReceiver receiver;
    receiver.m_target = &bytes;
    ReadFile(relayList, receiver, 0);
    return MakeHostListFromServiceReply(View(RelayMastheadNameFor(gatherUrl)), View(RelayDomainFor(gatherUrl)),
                                        ConstData(bytes.data(), bytes.size()), Instant::Now(),
                                        interruptor);
  }
  // The primary carries 1 and the secondary 2, which keeps their order in the reply whichever is
  // present. An empty URL adds nothing, so with a secondary alone the list has one entry, still
  // marked 2.
  std::vector<ServiceURL> urls;
  if (!primary.Empty()) urls.push_back({primary, 1, 0});
  if (!secondary.Empty()) urls.push_back({secondary, 2, 0});
  return ListFromServiceURLs(urls, interruptor, gatherUrl);
}

std::vector<HostSelectorEntry> MakeCandidateListForRelayUrl(ConstData url, const Interruptor& interruptor,
                                                            const URLInfo& gatherUrl) {
  std::vector<ServiceURL> urls;
  if (!url.Empty()) urls.push_back({url, 1, 0});
  return ListFromServiceURLs(urls, interruptor, gatherUrl);
}

// Runs one configured relay's attempt and decides where the next call resumes. After a failure
// m_step stays put if canRetry is true and the attempt was not rejected; otherwise it moves to
// next. A rejected primary, for example, leads to kSecondary even with retries left.
bool InnerRelaySelector::ConfiguredStep(bool (InnerRelaySelector::*step)(bool&, ClientMeasureLogger&),
                                        const char* finished, std::uint32_t next, bool canRetry,
                                        ClientMeasureLogger& logger, bool& done) {
  bool rejected = false;
  // Set on success and failure alike: the attempt uses up this call, and the following relay waits
  // for another one.
  done = true;
  if ((this->*step)(rejected, logger)) {
    TheRelayEnvironment().RelaySelectMessage(finished);
    m_step = kFinished;
    return true;
  }
  if (!(canRetry && !rejected)) m_step = next;
  return false;
}

// Steps without a usable relay fall through within the same call, so a manual selection with no
// URLs configured reaches the root at once. Calling before StartSelection or after the finish
// throws.
bool InnerRelaySelector::RelaySelect(bool canRetry, bool& registrationAttempted, ClientMeasureLogger& logger) {
  RelayEnvironment& environment = TheRelayEnvironment();
  registrationAttempted = true;
  if (m_step == kNotStarted) throw RelaySelectorNotStarted();
  if (m_step == kFinished) throw RelaySelectorFinished();
  if (m_step > kFinished) {
    registrationAttempted = false;
    return false;
  }
  bool done = false;
  if (m_step == kAutomatic) {
    if (DoSelectionLoop(canRetry, registrationAttempted, logger)) {
      environment.RelaySelectMessage("Finished (selected nearby relay).");
      m_step = kFinished;
      m_pSelector.reset();
      return true;
    }
    // A loop that has not ended wants another call, either to retry its candidate or to seek the
    // next. An ended loop gives up its selector and lets the later steps run now.
    if (!m_loopEnded) return false;
    m_pSelector.reset();
    m_step = kPrimary;
  }
  if (m_step == kPrimary) {
    // The configured primary and secondary belong to manual selection, and are also passed over
    // once the automatic loop has found a candidate. The failover has neither condition.
    if (!m_candidateFound && !environment.GetRelaySelectAutomatic() &&
        environment.PrimaryDownloadRelayUrl().GetLength()) {
      const bool r = ConfiguredStep(&InnerRelaySelector::DoPrimary, "Finished (selected primary).", kSecondary,
                                    canRetry, logger, done);
      if (done) return r;
    }
    m_step = kSecondary;
  }
  if (m_step == kSecondary) {
    if (!m_candidateFound && !environment.GetRelaySelectAutomatic() &&
        environment.SecondaryDownloadRelayUrl().GetLength()) {
      const bool r = ConfiguredStep(&InnerRelaySelector::DoSecondary, "Finished (selected secondary).", kFailover,
                                    canRetry, logger, done);
      if (done) return r;
    }
    m_step = kFailover;
  }
  if (m_step == kFailover) {
    if (environment.FailoverRelayUrl().GetLength()) {
      const bool r = ConfiguredStep(&InnerRelaySelector::DoFailover, "Finished (selected failover).", kRoot,
                                    canRetry, logger, done);
      if (done) return r;
    }
    m_step = kRoot;
  }
  bool rejected = false;
  const bool r = DoRoot(rejected, logger);
  m_step = kFinished;
  if (r) {
    environment.RelaySelectMessage("Finished (selected root).");
    return true;
  }
  // With retries left and no rejection the root is tried again on the next call. Otherwise m_step
  // stays kFinished, and a further call throws.
  if (canRetry && !rejected) {
    m_step = kRoot;
    return false;
  }
  environment.RelaySelectMessage("Finished (no relay selected).");
  return false;
}

// Tries the held candidate, or asks the selector for one and tries that. It returns false both
// when more calls are wanted and when it is exhausted; m_loopEnded tells the two apart.
bool InnerRelaySelector::DoSelectionLoop(bool canRetry, bool& registrationAttempted, ClientMeasureLogger& logger) {
  registrationAttempted = false;
  for (;;) {
    if (network::StopRequest()) {
      m_loopEnded = true;
      return false;
    }
    if (m_candidate.m_name.GetLength()) {
      bool rejected = false;
      registrationAttempted = true;
      try {
        // Three outcomes: success ends the loop; a failure that may be retried keeps the candidate
        // for the next call; any other failure clears it, so that the next call seeks a new host.
        if (TrySelectedRelay(m_useLocalRelay, m_recentRelay, m_candidate, m_gatherUrl, rejected, logger)) return true;
        if (canRetry && !rejected) return false;
        m_candidate = HostSelectorEntry();
        return false;
      } catch (...) {
        // The candidate stays; the next one is sought below.
      }
    }
    if (!m_pSelector) {
      m_loopEnded = true;
      return false;
    }
    try {
      HostSelectorEntry entry = m_pSelector->SelectHost();
      // An entry with a largest distance of 255 is not taken up, and the loop goes round again.
      // Taking one sets m_candidateFound, which later keeps RelaySelect from the primary and
      // secondary.
      if (entry.m_maximumDistance != 255) {
        m_candidate = entry;
        m_candidateFound = true;
      }
    } catch (...) {
      m_loopEnded = true;
      return false;
    }
  }
}

// The URL is read from the environment on each attempt, so a retry sees a changed setting.
bool InnerRelaySelector::DoPrimary(bool& rejected, ClientMeasureLogger& logger) {
  return DoConfiguredRelay(TheRelayEnvironment().PrimaryDownloadRelayUrl(), m_useLocalRelay, m_recentRelay,
                           m_gatherUrl, rejected, logger);
}

bool InnerRelaySelector::DoSecondary(bool& rejected, ClientMeasureLogger& logger) {
  return DoConfiguredRelay(TheRelayEnvironment().SecondaryDownloadRelayUrl(), m_useLocalRelay, m_recentRelay,
                           m_gatherUrl, rejected, logger);
}

bool InnerRelaySelector::DoFailover(bool& rejected, ClientMeasureLogger& logger) {
  return DoConfiguredRelay(TheRelayEnvironment().FailoverRelayUrl(), m_useLocalRelay, m_recentRelay, m_gatherUrl,
                           rejected, logger);
}

// The configuration is set before registering because RegisterWithRoot does not set one itself.
bool InnerRelaySelector::DoRoot(bool& rejected, ClientMeasureLogger& logger) {
  RelayEnvironment& environment = TheRelayEnvironment();
  environment.RelaySelectMessage(m_useLocalRelay ? "Going indirect to root." : "Going direct.");
  environment.SetConfigurationMain(m_useLocalRelay);
  return RegisterWithRoot(m_gatherUrl, rejected, logger);
}

// Tries one configured URL. A URL without a scheme or an authority fails before anything is
// attempted, and exceptions inside the attempt come back as false.
bool DoConfiguredRelay(const Stringy& url, bool useLocalRelay, bool recentRelay, const URLInfo& gatherUrl,
                       bool& rejected, ClientMeasureLogger& logger) {
  const URLInfo info(View(url));
  if (!info.HasScheme() || !info.HasAuthority()) return false;
  // Worked on as a copy: if the attempt throws, the caller's flag stays as it was, and the step
  // may still be retried.
  bool attemptRejected = rejected;
  try {
    RelayEnvironment& environment = TheRelayEnvironment();
    std::vector<HostSelectorEntry> list = MakeCandidateListForRelayUrl(View(url), StopInterruptor(), gatherUrl);
    std::unique_ptr<HostSelector> selector;
    try {
      // Passed without a move, since the fallback below needs the list when this throws.
      selector = environment.MakeHostSelector(list, 255, TimeInterval(environment.GetRelaySelectPingDelayMicroSeconds()),
                                              HostSelectorEntry());
    } catch (...) {
      // Failures other than a refused raw socket go on to the outer handler, which returns false.
      if (!RawSocketRefused(std::current_exception())) throw;
      static NoProbes noProbes;
      selector = std::make_unique<HostSelector>(noProbes, std::move(list), 1, TimeInterval(0), HostSelectorEntry());
    }
    const HostSelectorEntry entry = selector->SelectHost();
    const bool ok = TrySelectedRelay(useLocalRelay, recentRelay, entry, gatherUrl, attemptRejected, logger);
    rejected = attemptRejected;
    return ok;
  } catch (...) {
    return false;
  }
}

// With a local relay in use, the candidate must report control before the configuration is
// touched, so a candidate refused there leaves the settings alone. The selection is recorded after
// registration succeeds, while the configuration stays on this relay even if registration fails.
bool TrySelectedRelay(bool useLocalRelay, bool recentRelay, const HostSelectorEntry& entry, const URLInfo& gatherUrl,
                      bool& rejected, ClientMeasureLogger& logger) {
  RelayEnvironment& environment = TheRelayEnvironment();
  const Stringy relay = RelayAddressOfEntry(entry);
  environment.RelaySelectMessage("Attempt to select", relay.Text());
  if (useLocalRelay) {
    bool downloads = false, control = false;
    if (!IsRemoteDownloadRelay(recentRelay, relay, gatherUrl, downloads, control) || !control) return false;
  }
  environment.SetConfiguration(useLocalRelay, relay);
  if (!TryRegistration(entry.m_minimumDistance, entry.m_maximumDistance, rejected, logger)) return false;
  RecordRelaySelection(entry, gatherUrl);
  return true;
}

// Registers with both distances at 255 and records a default entry, since no relay was chosen.
bool RegisterWithRoot(const URLInfo& gatherUrl, bool& rejected, ClientMeasureLogger& logger) {
  if (!TryRegistration(255, 255, rejected, logger)) return false;
  RecordRelaySelection(HostSelectorEntry(), gatherUrl);
  return true;
}
