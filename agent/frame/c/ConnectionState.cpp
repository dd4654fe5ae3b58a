// ControlManager: registration, relay selection, the address watch, the
// stored relay and the connection triggers.
#include <cstring>

#include "ActionManager.h"
#include "Buffer.h"
#include "ByteOrder.h"
#include "CommandPollingManager.h"
#include "ConnectionState.h"
#include "ControlManager.h"
#include "EMsg.h"
#include "FileLocation.h"
#include "GatherManager.h"
#include "HostAddresses.h"
#include "HostSelectorEntry.h"
#include "OptionsManager.h"
#include "PercentEncoding.h"
#include "RelaySelector.h"
#include "ReportManager.h"
#include "SelectedRelay.h"
#include "SettingsStore.h"
#include "TVListener.h"

namespace {

constexpr const char* kStateSection = "Software\\Klonda\\CorvaneClient\\GlobalOptions";
constexpr const char* kHostSelectorValue = "HostSelector";
constexpr const char* kGatherUrlValue = "GatherUrl";
constexpr const char* kConnectedSetting = "_KLDClient_Comm_ConnectedToKLDNetwork";
constexpr const char* kTriggersSetting = "_KLDClient_Comm_EnableConnectionTriggers";

constexpr std::size_t kFlattenedEntryBufferSize = 1024;
constexpr std::uint32_t kStoredTextBufferSize = 2048;

// One second is 1000000 units, so intervals count microseconds, and the 20-second address check is
// 20,000,000 of them.
constexpr TimeInterval kSecond(1000000);
constexpr TimeInterval kAddressCheckInterval = 20 * kSecond;
constexpr TimeInterval kTimerSettingsCheckInterval = 60 * kSecond;

// Goes through the replaceable m_clock, so every time decision in these functions follows one
// clock.
Instant Now() { return ConnectionState::The().m_clock(); }

// Widened to 64 bits before the multiplication: one hour is 3,600,000,000 microseconds, more than
// a signed 32-bit integer holds.
TimeInterval Seconds(std::uint32_t seconds) { return static_cast<std::int64_t>(seconds) * kSecond; }

// The relay-select timer; every user goes through here, so the timer
// follows its settings within a minute.
RetryTimer& RelaySelectTimer() {
  ConnectionState& state = ConnectionState::The();
  const Instant now = Now();
  OptionsManager& options = OptionsManager::The();
  // The first use reads the settings and keeps the three numbers beside the timer, to have
  // something to compare later readings with.
  if (!state.m_relaySelectTimer) {
    state.m_minimumRetrySeconds = options.GetRelaySelectMinRetryIntervalSeconds();
    state.m_maximumRetrySeconds = options.GetRelaySelectMaxRetryIntervalSeconds();
    state.m_intervalSeconds = options.GetRelaySelectIntervalSeconds();
    state.m_relaySelectTimer.emplace(Seconds(state.m_minimumRetrySeconds), Seconds(state.m_maximumRetrySeconds),
                                     Seconds(state.m_intervalSeconds), Instant::Smallest(), Instant::Smallest());
    state.m_lastTimerSettingsCheck = now;
    return *state.m_relaySelectTimer;
  }
  // With the last check at second 100, a call at 150 returns the timer as it is and a call at 161
  // reads the settings again. The first test covers a clock set back: at second 90 the difference
  // is negative and would pass as recent, so the settings are read again instead.
  if (now >= state.m_lastTimerSettingsCheck && now - state.m_lastTimerSettingsCheck <= kTimerSettingsCheckInterval) {
    return *state.m_relaySelectTimer;
  }
  const std::uint32_t minimum = options.GetRelaySelectMinRetryIntervalSeconds();
  const std::uint32_t maximum = options.GetRelaySelectMaxRetryIntervalSeconds();
  const std::uint32_t interval = options.GetRelaySelectIntervalSeconds();
  // The timer's retry times are touched only when one of the three numbers has really changed.
  if (minimum != state.m_minimumRetrySeconds || maximum != state.m_maximumRetrySeconds ||
      interval != state.m_intervalSeconds) {
    state.m_minimumRetrySeconds = minimum;
    state.m_maximumRetrySeconds = maximum;
    state.m_intervalSeconds = interval;
    state.m_relaySelectTimer->SetRetryTimes(Seconds(minimum), Seconds(maximum), Seconds(interval));
  }
  state.m_lastTimerSettingsCheck = now;
  return *state.m_relaySelectTimer;
}

// The first call of a caller sees no clock change and no address change.
void StartCallMemory(ConnectionState::CallMemory& memory, const Instant& now, ControlManager& manager) {
  if (memory.m_called) return;
  memory.m_called = true;
  memory.m_previousCall = now;
  // The caller asks IPChanged again with the same instant. That falls inside the 20-second limit
  // and returns this same value, so the first comparison finds no change.
  memory.m_seenChange = manager.IPChanged(now);
}

// A stored text of at most 2047 bytes; false when absent or longer.
bool ReadStoredText(const char* name, unsigned char (&buffer)[kStoredTextBufferSize], std::uint32_t& length) {
  // Goes in as the buffer's capacity and comes back as the length of the text; the caller's length
  // is set only on success.
  std::uint32_t size = kStoredTextBufferSize;
  if (!GetRegString(0, kStateSection, name, buffer, &size)) return false;
  length = size;
  return true;
}

}  // namespace

// Both are function pointers with the real clock and the real interface list as defaults.
ConnectionState::ConnectionState() : m_clock(&Instant::Now), m_addressSource(&ReadHostIPv4Addresses) {}

ConnectionState& ConnectionState::The() {
  static ConnectionState state;
  return state;
}

// Assigns a fresh state, which forgets the timer, both call memories and the addresses. The force
// and unregistered flags are statics of ControlManager and keep their values.
void ConnectionState::Reset() { The() = ConnectionState(); }

// Can be called repeatedly: each call brings the listener in line with the current options, either
// listening on the configured port or shut down.
void ControlManager::ListenForCommands() {
  OptionsManager& options = OptionsManager::The();
  TVListener& listener = TVListener::The();
  if (options.ListenEnable()) {
    // Set before listening starts, so that a message arriving at once finds its handler.
    listener.SetArrivalHook([] { ControlManager::The().NewMessageArrived(); });
    listener.ListenTo(options.ListenPort());
    m_listening = true;
  } else {
    listener.Shutdown();
    m_listening = false;
  }
}

// A forced relay selection is left pending here; RelaySelected is what clears that one after
// success.
void ControlManager::Registered() {
  s_forceRegister = false;
  s_unregistered = false;
  ConnectionState::The().m_lastRegistration = Now();
  ListenForCommands();
}

// Drops both force flags, so the next check does not fire merely because of an old request. Unless
// the caller keeps the timer, the attempt is marked as failed, which leaves the next selection to
// the timer's retry times.
void ControlManager::RunUnregistered(bool keepRelaySelectTimer) {
  s_forceRegister = false;
  s_forceRelaySelect = false;
  s_unregistered = true;
  if (!keepRelaySelectTimer) RelaySelectTimer().MarkFailure(Now());
  ListenForCommands();
}

bool ControlManager::IsUnregistered() const { return s_unregistered; }

// One instant goes to the state, the timer and the options; InitLastRelaySelectTime reads it back
// at the next start.
void ControlManager::RelaySelected(const ConstData& gatherUrl) {
  s_forceRelaySelect = false;
  ConnectionState& state = ConnectionState::The();
  state.m_lastRelaySelect = Now();
  RelaySelectTimer().MarkSuccess(state.m_lastRelaySelect);
  OptionsManager::The().SetLastRelaySelectTime(state.m_lastRelaySelect);
  SaveSelectedRelay(gatherUrl);
}

// Returns the moment of the last address change, not whether there was one; callers compare it
// with the moment they saw before. Lists are compared in order, so the same addresses in another
// order count as a change.
const Instant& ControlManager::IPChanged(const Instant& now) {
  ConnectionState& state = ConnectionState::The();
  if (now - state.m_lastAddressCheck < kAddressCheckInterval) return state.m_lastAddressChange;
  // Stamped before the read, so a read that fails also waits 20 seconds for its next try.
  state.m_lastAddressCheck = now;
  std::vector<IPAddress> addresses;
  // Interfaces that cannot be listed count as no change.
  if (!state.m_addressSource(addresses)) return state.m_lastAddressChange;
  if (addresses == state.m_addresses) return state.m_lastAddressChange;
  state.m_addresses = std::move(addresses);
  state.m_lastAddressChange = now;
  return state.m_lastAddressChange;
}

void ControlManager::InitIPAddressList() { IPChanged(Now()); }

// The pointer refers to the list held by ConnectionState and is good until that list is replaced.
// With a null addresses argument, count is left unset.
void ControlManager::GetIPAddressList(std::uint32_t& count, const IPAddress** addresses) const {
  if (!addresses) return;
  const std::vector<IPAddress>& list = ConnectionState::The().m_addresses;
  count = static_cast<std::uint32_t>(list.size());
  *addresses = list.empty() ? nullptr : list.data();
}

// Once the answer is true it stays true, through s_forceRelaySelect, until RelaySelected or
// RunUnregistered clears the flag. This method has a call memory separate from that of
// NeedToRegister, so each of them notices the same address change for itself.
bool ControlManager::NeedToRelaySelect() {
  ConnectionState::CallMemory& memory = ConnectionState::The().m_relaySelectCall;
  const Instant now = Now();
  StartCallMemory(memory, now, *this);
  // The clock has gone back since the last call, so the timer's next try can no longer be relied
  // on.
  if (memory.m_previousCall > now) s_forceRelaySelect = true;
  memory.m_previousCall = now;
  const Instant changed = IPChanged(now);
  const bool addressesChanged = changed != memory.m_seenChange;
  memory.m_seenChange = changed;
  if (!s_forceRelaySelect && !addressesChanged && !(RelaySelectTimer().m_nextTry < now)) return false;
  s_forceRelaySelect = true;
  return true;
}

bool ControlManager::NeedToRegister(const FileLocation& siteFolder, bool& needRelaySelect) {
  ConnectionState& state = ConnectionState::The();
  ConnectionState::CallMemory& memory = state.m_registerCall;
  const Instant now = Now();
  StartCallMemory(memory, now, *this);
  if (memory.m_previousCall > now) s_forceRegister = true;
  memory.m_previousCall = now;
  const Instant changed = IPChanged(now);
  if (changed != memory.m_seenChange) s_forceRegister = true;
  memory.m_seenChange = changed;
  // With a last registration at second 1000 and an interval of 600, this holds from just after
  // 1600. An unregistered agent is not driven by the interval, but a changed clock, a changed
  // address or a due relay selection still makes it register.
  if (!s_forceRegister && !s_unregistered &&
      now > state.m_lastRegistration + Seconds(OptionsManager::The().GetRegistrationIntervalSeconds())) {
    s_forceRegister = true;
  }
  needRelaySelect = NeedToRelaySelect();
  // Checked only when no selection is due anyway. A relay that is no longer valid is replaced by
  // an empty entry, so it is not used while a new one is sought.
  if (!needRelaySelect && !IsValidRelay(siteFolder, SelectedHostSelectorEntry())) {
    SetSelectedHostSelectorEntry(HostSelectorEntry());
    needRelaySelect = true;
  }
  return s_forceRegister || needRelaySelect;
}

// The stored time must reach the timer before NeedToRelaySelect asks it; otherwise the earlier
// selection would not count. If no stored relay can be loaded, the entry stays empty and the
// timer's answer stands.
bool ControlManager::InitLastRelaySelectTime(const FileLocation& siteFolder, const ConstData& gatherUrl) {
  Instant stored;
  if (OptionsManager::The().GetLastRelaySelectTime(stored)) RelaySelectTimer().MarkSuccess(stored);
  bool need = NeedToRelaySelect();
  HostSelectorEntry entry;
  if (LoadSelectedRelay(entry, gatherUrl) && !IsValidRelay(siteFolder, entry)) {
    entry = HostSelectorEntry();
    need = true;
  }
  SetSelectedHostSelectorEntry(entry);
  return need;
}

// The gather URL is stored next to the relay so that LoadSelectedRelay can refuse a relay chosen
// for another URL.
void ControlManager::SaveSelectedRelay(const ConstData& gatherUrl) {
  const HostSelectorEntry& entry = SelectedHostSelectorEntry();
  Stringy encoded;
  // A name too long for the form (over 912 bytes) is stored as no relay, so
  // that the next start selects one afresh.
  if (FlattenedLength(entry) <= kFlattenedEntryBufferSize) {
    BufferOfSize<kFlattenedEntryBufferSize> flat;
    flat << entry;
    encoded = PercentEncode(flat.Written());
  }
  SetRegString(0, kStateSection, kHostSelectorValue, encoded.Text());
  SetRegString(0, kStateSection, kGatherUrlValue, Stringy(gatherUrl).Text());
}

bool ControlManager::LoadSelectedRelay(HostSelectorEntry& entry, const ConstData& gatherUrl) {
  unsigned char buffer[kStoredTextBufferSize];
  std::uint32_t length = 0;
  if (!ReadStoredText(kHostSelectorValue, buffer, length)) return false;
  // Decoded into its own text first, because the same buffer is used again for the gather URL.
  const Stringy flat = PercentDecode(ConstData(buffer, length));
  if (!ReadStoredText(kGatherUrlValue, buffer, length) || length == 0) return false;
  if (length != gatherUrl.Length() || std::memcmp(buffer, gatherUrl.m_start, length) != 0) return false;
  // A damaged stored entry is no stored entry: the agent selects a relay.
  HostSelectorEntry stored;
  // Reads into a separate object, so the caller's entry is untouched when the stored data ends too
  // early.
  try {
    ConstBuffer in(ConstData(flat.Text(), flat.GetLength()));
    in >> stored;
  } catch (const ConstDataTooSmall&) {
    return false;
  }
  entry = stored;
  return true;
}

// Gives the state, the timer and the options the same default instant, so the three agree as they
// do after RelaySelected.
void ControlManager::ClearSelectedRelay() {
  SetRegString(0, kStateSection, kHostSelectorValue, "");
  SetRegString(0, kStateSection, kGatherUrlValue, "");
  ConnectionState& state = ConnectionState::The();
  state.m_lastRelaySelect = Instant();
  RelaySelectTimer().MarkSuccess(state.m_lastRelaySelect);
  OptionsManager::The().SetLastRelaySelectTime(state.m_lastRelaySelect);
}

// More than a getter: the stored setting, true when absent, goes through SetConnectedToKLDNetwork,
// so a change from false to true found here also triggers the connection event.
bool ControlManager::GetConnectedToKLDNetwork(AuthenticationHandler& auth) {
  bool connected = true;
  GetSettingValueBoolean(kConnectedSetting, connected, true);
  SetConnectedToKLDNetwork(connected, auth);
  return m_connectedToNetwork;
}

void ControlManager::SetConnectedToKLDNetwork(bool value, AuthenticationHandler& auth) {
  if (value == m_connectedToNetwork) return;
  SetSettingValueBoolean(kConnectedSetting, value);
  // Updated before the event, so that code run by the event sees the new state and a nested call
  // with the same value returns at once.
  m_connectedToNetwork = value;
  if (value) TriggerConnectionEvent(auth);
}

// The event is reported even when triggers are disabled; the setting, false by default, governs
// just the follow-up work. The forced registration and relay retry are requested before commands
// are polled.
void ControlManager::TriggerConnectionEvent(AuthenticationHandler& auth) {
  EMsg::ConnectionEvent();
  if (!GetConnectionTriggersEnabled()) return;
  if (s_unregistered) ForceRegister();
  RelaySelector::The().SetForceRetry();
  CommandPollingManager::The().PollForCommands(auth);
  GatherManager::The().TriggerNonTimerRetry();
  ReportManager::The().ForceReport();
  ActionManager::The().NonTimerTriggerPendingDownloads();
}

bool ControlManager::GetConnectionTriggersEnabled() const {
  bool enabled = false;
  GetSettingValueBoolean(kTriggersSetting, enabled, false);
  return enabled;
}
