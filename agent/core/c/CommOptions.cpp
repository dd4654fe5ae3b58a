// How the agent reaches its relay: proxy, listener, command polling, tunnel,
// relay selection and registration timing.
#include <algorithm>

#include "OptionsManager.h"
#include "OptionsState.h"
#include "SettingsStore.h"

using options::ReadBoolean;
using options::ReadNumber;
using options::State;

namespace {

// Takes a proxy text setting into its cache; true when the cache changed.
bool RefreshProxyText(const char* name, Stringy& cache) {
  Stringy text;
  if (options::ReadSettingText(name, text) == options::TextRead::Fits) {
    if (text == cache.Text()) return false;
    cache = text;
    return true;
  }
  if (cache.GetLength() == 0) return false;
  cache = "";
  return true;
}

}  // namespace

bool OptionsManager::RefreshCommunicationControls() {
  options::OptionsState& state = State();
  bool changed = RefreshProxyText("_KLDClient_Comm_ProxyUser", state.m_proxyUser);
  changed = RefreshProxyText("_KLDClient_Comm_ProxyPass", state.m_proxyPass) || changed;
  changed = RefreshProxyText("_KLDClient_Comm_ProxyServer", state.m_proxyServer) || changed;
  std::uint32_t port = 0;
  if (GetSettingValueNumeric("_KLDClient_Comm_ProxyPort", port, 0, 65535, 0)) {
    if (port != state.m_proxyPort) {
      state.m_proxyPort = static_cast<std::uint16_t>(port);
      return true;
    }
  } else if (state.m_proxyPort != 0) {
    state.m_proxyPort = 0;
    changed = true;
  }
  return changed;
}

const Stringy& OptionsManager::GetProxyUser() const { return State().m_proxyUser; }
const Stringy& OptionsManager::GetProxyPass() const { return State().m_proxyPass; }
const Stringy& OptionsManager::GetProxyServer() const { return State().m_proxyServer; }
std::uint16_t OptionsManager::GetProxyPort() const { return State().m_proxyPort; }

bool OptionsManager::ListenEnable() const { return ReadBoolean("_KLDClient_Comm_ListenEnable", true); }
bool OptionsManager::GetCommandPollEnable() const { return ReadBoolean("_KLDClient_Comm_CommandPollEnable", false); }
std::uint32_t OptionsManager::GetCommandPollIntervalSeconds() const {
  return ReadNumber("_KLDClient_Comm_CommandPollIntervalSeconds", 60, 31536000, 900);
}

void OptionsManager::GetCertFile(Stringy& out) const {
  out = options::SettingTextOrEmpty("_KLDClient_Comm_TunnelCertificate");
}

std::uint32_t OptionsManager::GetRedirectionSourcePort() const {
  return ReadNumber("_KLDClient_Comm_TunnelRedirectionPort", 0, 65535, 0);
}
std::uint32_t OptionsManager::GetRedirectionDestPort() const {
  return ReadNumber("_KLDClient_Comm_TunnelRedirectionDestinationPort", 0, 65535, 0);
}
bool OptionsManager::GetSkipInternetActiveTest() const {
  return ReadBoolean("_KLDClient_Comm_SkipInternetActiveTest", true);
}

std::uint32_t OptionsManager::GetRelaySelectIntervalSeconds() const {
  return ReadNumber("_KLDClient_RelaySelect_IntervalSeconds", 0, 31536000, 21600);
}
std::uint32_t OptionsManager::GetRelaySelectMinRetryIntervalSeconds() const {
  return ReadNumber("_KLDClient_RelaySelect_MinRetryIntervalSeconds", 0, 31536000, 60);
}
std::uint32_t OptionsManager::GetRelaySelectMaxRetryIntervalSeconds() const {
  return ReadNumber("_KLDClient_RelaySelect_MaxRetryIntervalSeconds", 1, 31536000, 7200);
}
std::uint8_t OptionsManager::GetRelaySelectMaximumTTLToPing() const {
  return static_cast<std::uint8_t>(ReadNumber("_KLDClient_RelaySelect_MaximumTTLToPing", 1, 255, 255));
}
std::uint32_t OptionsManager::GetRelaySelectPingDelayMicroSeconds() const {
  return ReadNumber("_KLDClient_RelaySelect_PingDelayMicroSeconds", 0, 1000000, 200);
}
std::uint32_t OptionsManager::GetResistFailureIntervalSeconds() const {
  return ReadNumber("_KLDClient_RelaySelect_ResistFailureIntervalSeconds", 0, 21600, 600);
}

const Stringy& OptionsManager::GetRelayDomain() {
  return State().m_relayDomain = options::SettingTextOrEmpty("_KLDClient_Relay_SelectDomain");
}
const Stringy& OptionsManager::GetRelayMastheadName() {
  return State().m_relayMastheadName = options::SettingTextOrEmpty("_KLDClient_Relay_SelectMastheadName");
}
bool OptionsManager::GetRelayEnableAutomaticSelect() const {
  return ReadBoolean("_KLDClient_Relay_EnableAutomaticSelection", false);
}
bool OptionsManager::GetRelayControlData() const { return ReadBoolean("_KLDClient_Relay_ControlData", true); }
bool OptionsManager::GetRelaySelectAutomatic() const { return ReadBoolean("__RelaySelect_Automatic", false); }

std::uint32_t OptionsManager::GetMinRegisterAttemptDelaySeconds() const {
  return ReadNumber("_KLDClient_Register_AttemptMinDelaySeconds", 1, 120, 30);
}
std::uint32_t OptionsManager::GetMaxRegisterAttemptDelaySeconds() const {
  const std::uint32_t maximum = ReadNumber("_KLDClient_Register_AttemptMaxDelaySeconds", 1, 600, 120);
  return std::max(maximum, GetMinRegisterAttemptDelaySeconds());
}
std::uint32_t OptionsManager::GetRegisterAttemptCount() const {
  return ReadNumber("_KLDClient_Register_AttemptCount", 1, 10, 2);
}
std::uint32_t OptionsManager::GetRegistrationIntervalSeconds() const {
  return ReadNumber("_KLDClient_Register_IntervalSeconds", 0, 82800, 21600);
}
bool OptionsManager::RegisterWith51Relays() const {
  return ReadBoolean("_KLDClient_RegistrationManager_RegisterWith51Relays", false);
}

std::uint16_t OptionsManager::ListenPort() {
  options::OptionsState& state = State();
  if (state.m_listenPort == 6603) {
    std::uint32_t stored = 0;
    if (GetRegUint32(0, options::kGlobalOptions, "ListenPort", &stored) && stored < 65535) {
      state.m_listenPort = static_cast<std::uint16_t>(stored);
    }
  }
  return state.m_listenPort;
}

bool OptionsManager::SetListenPort(std::uint16_t port) {
  State().m_listenPort = port;
  return options::WriteStateNumber("ListenPort", port);
}
