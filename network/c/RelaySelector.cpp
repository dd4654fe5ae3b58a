/*
 * Drives registration from start to finish as a sequence of phases: direct registration where
 * relays play no part, then the local relay, the previously selected relay, and the choice made by
 * InnerRelaySelector. Initialize must come first; after that DoWork is called repeatedly, and
 * returns at once while a retry is not yet due. RelaySelect does the work of one pass and leaves
 * m_phase at the point where the next should resume. The attempt count and registration timer are
 * shared by all phases.
 */
#include "RelaySelector.h"

#include "InnerRelaySelector.h"
#include "NetworkServices.h"
#include "RelayEnvironment.h"
#include "SelectedRelay.h"

namespace {

// TimeInterval counts microseconds, so 30 seconds become 30000000.
constexpr TimeInterval Seconds(std::int64_t seconds) { return TimeInterval(seconds * 1000000); }

const TimeInterval cDefaultMaxRetryTime = Seconds(120);

ConstData View(const Stringy& text) { return ConstData(text.Text(), text.GetLength()); }

RetryTimer ProbeTimer() {
  return RetryTimer(Seconds(30), cDefaultMaxRetryTime, cDefaultMaxRetryTime, Instant::Smallest(),
                    Instant::Smallest());
}

}  // namespace

RelaySelector& RelaySelector::The() {
  static RelaySelector selector;
  return selector;
}

RelaySelector::RelaySelector() : m_probeTimer(ProbeTimer()), m_registrationTimer(ProbeTimer()) {}

// Starts over completely: probe results, probe count, retries and phase are all reset. The URL
// text is stored before m_gatherUrl is parsed from it.
void RelaySelector::Initialize(const URL& gatherUrl, const FileLocation& relayListFolder, bool tryPreviousRelay) {
  DetectLocalServices(m_isMainGatherService, m_isRelayService);
  m_gatherUrlText = Stringy(gatherUrl.TextWithFragment());
  m_gatherUrl = URLInfo(View(m_gatherUrlText));
  m_relayListFolder = relayListFolder;
  m_tryPreviousRelay = tryPreviousRelay;
  m_localRelayDownloads = m_localRelayControl = m_localRelayResponding = false;
  m_probeTimer = ProbeTimer();
  m_probeCount = 0;
  ResetRegistrationRetries();
  m_phase = kStart;
}

// Resets the inner selector too, so that no half-finished selection outlives this one.
void RelaySelector::Uninitialize() {
  m_phase = kIdle;
  InnerRelaySelector::The().Reset();
}

void RelaySelector::ResetRegistrationRetries() {
  RelayEnvironment& environment = TheRelayEnvironment();
  const std::uint32_t count = environment.GetRegisterAttemptCount();
  // Holds the attempts after the first: a count of 3 gives 2, and registrations run with 2, 1 and
  // 0 left, the last without leave to retry. The test for zero keeps the unsigned value from
  // wrapping.
  m_attemptsLeft = count ? count - 1 : 0;
  m_forceRetry = false;
  const TimeInterval maximum = Seconds(environment.GetMaxRegisterAttemptDelaySeconds());
  m_registrationTimer = RetryTimer(Seconds(environment.GetMinRegisterAttemptDelaySeconds()), maximum, maximum,
                                   Instant::Smallest(), Instant::Smallest());
}

// The comparison is strict: a try due exactly now still waits.
bool RelaySelector::TimeToRetry() const { return m_registrationTimer.m_nextTry < TheRelayEnvironment().Now(); }

bool RelaySelector::DoWork(bool& finished, ClientMeasureLogger& logger) {
  finished = false;
  if (m_phase == kIdle || m_phase == kFinished) return false;
  if (!m_forceRetry && !TimeToRetry()) return false;
  const bool forced = m_forceRetry;
  // Cleared before the attempt, so one request forces a single pass past the timer.
  m_forceRetry = false;
  try {
    bool attempted = false;
    const bool r = RelaySelect(m_attemptsLeft != 0, attempted, logger);
    finished = m_phase == kFinished;
    if (r) return true;
    // A pass that attempted no registration, such as a failed probe, costs no attempt and adds no
    // delay.
    if (attempted) {
      if (m_attemptsLeft == 0) {
        // The attempts for this relay are used up; the next one starts with a full count and a
        // fresh timer. A forced attempt with some left changes neither.
        ResetRegistrationRetries();
      } else if (!forced) {
        --m_attemptsLeft;
        m_registrationTimer.MarkFailure(TheRelayEnvironment().Now());
      }
    }
    return false;
  } catch (const RelaySelectorNotStarted&) {
    network::LogEntry("ERROR: Unable to start relay selection.");
  } catch (const RelaySelectorFinished&) {
    network::LogEntry("ERROR: Attempt to use finished relay selector.");
  } catch (...) {
    network::LogEntry("ERROR: Unexpected exception during relay selection.");
  }
  // Exceptions end the selection. The phase returns to kIdle, and DoWork does nothing more until
  // Initialize is called.
  finished = true;
  Uninitialize();
  return false;
}

// Phases that do not apply fall through in the same pass. A false return leaves m_phase where the
// next pass should go on, or at kFinished when nothing is left to try.
bool RelaySelector::RelaySelect(bool canRetry, bool& registrationAttempted, ClientMeasureLogger& logger) {
  RelayEnvironment& environment = TheRelayEnvironment();
  registrationAttempted = false;
  if (m_phase == kIdle) throw RelaySelectorNotStarted();
  if (m_phase == kFinished) throw RelaySelectorFinished();

  if (m_phase == kStart) {
    // These two cases register without choosing a relay and do not go on to later phases: the
    // phase stays kStart for a retry or becomes kFinished.
    if (m_isMainGatherService || !environment.GetRelayControlData()) {
      bool rejected = false;
      const bool r = m_isMainGatherService ? DoRootServer(rejected, logger) : Do30Style(rejected, logger);
      registrationAttempted = true;
      if (r || !canRetry || rejected) m_phase = kFinished;
      return r;
    }
    environment.SetSettingValueString("__Relay_Control_RootServer", m_gatherUrlText.Text());
    m_phase = kLocalRelay;
  }

  if (m_phase == kLocalRelay) {
    if (m_isRelayService) {
      bool probeDone = false, rejected = false;
      const bool r = DoRelayProbe(probeDone, registrationAttempted, rejected, logger);
      if (r) {
        m_phase = kFinished;
        return true;
      }
      // The probe is still open, so the phase stays here for another pass.
      if (!probeDone) return false;
      if (registrationAttempted) {
        m_phase = canRetry && !rejected ? kLocalRelay : kFinished;
        return false;
      }
    } else {
      environment.RelaySelectMessage("For agent only.");
    }
    m_phase = kPreviousRelay;
  }

  if (m_phase == kPreviousRelay) {
    if (m_tryPreviousRelay && SelectedHostSelectorEntry().m_name.GetLength()) {
      try {
        const Stringy relay = RelayAddressOfEntry(SelectedHostSelectorEntry());
        environment.SetConfiguration(m_localRelayResponding, relay);
        registrationAttempted = true;
        bool rejected = false;
        if (TryRegistration(255, 255, rejected, logger)) {
          m_phase = kFinished;
          return true;
        }
        // Retries stay with the previous relay; after a rejection or the last attempt the
        // automatic choice begins on the next pass.
        m_phase = canRetry && !rejected ? kPreviousRelay : kStartAutomatic;
        return false;
      } catch (...) {
        // The automatic choice follows in this same pass.
      }
    }
    m_phase = kStartAutomatic;
  }

  if (m_phase == kStartAutomatic) {
    // A responding local relay is used unless it offers downloads without control. With both it is
    // used; with downloads alone it is not.
    const bool useLocalRelay = m_localRelayResponding && !(m_localRelayDownloads && !m_localRelayControl);
    InnerRelaySelector::The().StartSelection(useLocalRelay, m_localRelayControl, m_gatherUrl, m_relayListFolder);
    // Moved on at once, so that later passes resume the inner selection instead of starting it
    // again.
    m_phase = kAutomatic;
  }

  InnerRelaySelector& inner = InnerRelaySelector::The();
  const bool r = inner.RelaySelect(canRetry, registrationAttempted, logger);
  // The inner selector may also finish without a relay, which ends the selection here as well.
  if (r || inner.GetStep() == InnerRelaySelector::kFinished) m_phase = kFinished;
  return r;
}

bool RelaySelector::DoRootServer(bool& rejected, ClientMeasureLogger& logger) {
  RelayEnvironment& environment = TheRelayEnvironment();
  environment.RelaySelectMessage("Main Relay");
  environment.SetConfigurationRoot();
  if (!TryRegistration(255, 255, rejected, logger)) return false;
  HostSelectorEntry entry;
  if (m_gatherUrl.HasAuthority()) entry.m_name = Stringy(m_gatherUrl.Host());
  entry.m_address.m_address = 0x7F000001;
  entry.m_address.m_port = PortOrDefault(m_gatherUrl, kDefaultRelayPort);
  entry.m_expiry = Instant::Now();
  entry.m_priority = 0;
  entry.m_weight = 0;
  entry.m_minimumDistance = entry.m_maximumDistance = 0;
  RecordRelaySelection(entry, m_gatherUrl);
  return true;
}

bool RelaySelector::Do30Style(bool& rejected, ClientMeasureLogger& logger) {
  TheRelayEnvironment().SetConfigurationDownloadsOnly();
  if (!TryRegistration(255, 255, rejected, logger)) return false;
  RecordRelaySelection(HostSelectorEntry(), m_gatherUrl);
  return true;
}

bool RelaySelector::DoRelayProbe(bool& probeDone, bool& registrationAttempted, bool& rejected,
                                 ClientMeasureLogger& logger) {
  RelayEnvironment& environment = TheRelayEnvironment();
  registrationAttempted = false;
  environment.RelaySelectMessage("For agent with local relay.");
  const Instant now = environment.Now();
  // The count is cleared by Initialize alone, which bounds the probes of one selection to three.
  if (m_probeCount < 3 && m_probeTimer.m_nextTry < now) {
    ++m_probeCount;
    if (ProbeLocalRelay(m_gatherUrl, m_localRelayDownloads, m_localRelayControl)) {
      m_localRelayResponding = true;
      probeDone = true;
    } else if (m_probeCount < 3) {
      // After a first or second failure the timer is pushed back and nothing is registered in this
      // pass.
      m_probeTimer.MarkFailure(now);
      return false;
    } else {
      probeDone = true;
    }
  }
  if (!m_localRelayResponding) {
    environment.RelaySelectMessage("Local relay not responding, going direct.");
    environment.SetConfigurationMain(false);
    registrationAttempted = true;
    return RegisterWithRoot(m_gatherUrl, rejected, logger);
  }
  // Returning with nothing attempted lets RelaySelect go on, after a completed probe, to the
  // previous relay and then the inner selector. Otherwise the local relay registers with the root
  // below.
  if (environment.GetRelayEnableAutomaticSelect() || !environment.GetRelaySelectAutomatic()) return false;
  environment.RelaySelectMessage(
      "Local relay going indirect to root(ignoring automatic due to Relay Enable Automatic Selection setting).");
  environment.SetConfigurationMain(true);
  registrationAttempted = true;
  return RegisterWithRoot(m_gatherUrl, rejected, logger);
}
