#include "RelayEnvironmentSetup.h"

#include <cstring>
#include <vector>

#include "ControlManager.h"
#include "EMsg.h"
#include "Log.h"
#include "OptionsManager.h"
#include "RegistrationManager.h"
#include "RelayEnvironment.h"
#include "RelevanceSubstitution.h"
#include "SettingsStore.h"

bool (*RelayEnvironmentSeams::s_evaluateRelevance)(const char*, Stringy&) = nullptr;
std::int64_t (*RelayEnvironmentSeams::s_now)() = nullptr;

namespace {

OptionsManager& Options() { return OptionsManager::The(); }

class AgentRelayEnvironment : public RelayEnvironment {
public:
  Stringy ProxyUser() override { return Options().GetProxyUser(); }
  Stringy ProxyPass() override { return Options().GetProxyPass(); }
  Stringy ProxyServer() override { return Options().GetProxyServer(); }
  std::uint16_t ProxyPort() override { return Options().GetProxyPort(); }
  Stringy PathToRegistrationRelayCGI() override { return Options().PathToRegistrationRelayCGI(); }

  bool GetDownloadDirect() override { return Options().GetDownloadDirect(); }
  bool GetDownloadDirectOnFail() override { return Options().GetDownloadDirectOnFail(); }
  bool DownloadMirrorBypass() override { return Options().DownloadMirrorBypass(); }
  Stringy BuildLocalDownloadRelayUrl() override {
    Stringy url;
    Options().BuildLocalDownloadRelayUrl(url);
    return url;
  }
  Stringy PrimaryDownloadRelayUrl() override { return Options().PrimaryDownloadRelayUrl(); }
  Stringy SecondaryDownloadRelayUrl() override { return Options().SecondaryDownloadRelayUrl(); }
  Stringy FailoverRelayUrl() override { return Options().FailoverRelayUrl(); }
  Stringy MirrorDownloadUrl() override { return Options().MirrorDownloadUrl(); }
  bool IsUnregistered() override { return ControlManager::The().IsUnregistered(); }

  std::uint32_t GetRegisterAttemptCount() override { return Options().GetRegisterAttemptCount(); }
  std::uint32_t GetMinRegisterAttemptDelaySeconds() override { return Options().GetMinRegisterAttemptDelaySeconds(); }
  std::uint32_t GetMaxRegisterAttemptDelaySeconds() override { return Options().GetMaxRegisterAttemptDelaySeconds(); }
  bool GetRelayControlData() override { return Options().GetRelayControlData(); }
  bool GetRelayEnableAutomaticSelect() override { return Options().GetRelayEnableAutomaticSelect(); }
  bool GetRelaySelectAutomatic() override { return Options().GetRelaySelectAutomatic(); }
  Stringy GetRelayDomain() override { return Options().GetRelayDomain(); }
  Stringy GetRelayMastheadName() override { return Options().GetRelayMastheadName(); }
  std::uint8_t GetRelaySelectMaximumTTLToPing() override { return Options().GetRelaySelectMaximumTTLToPing(); }
  std::uint32_t GetRelaySelectPingDelayMicroSeconds() override {
    return Options().GetRelaySelectPingDelayMicroSeconds();
  }

  void SetConfigurationMain(bool controlViaLocal) override { Options().SetConfigurationMain(controlViaLocal); }
  void SetConfiguration(bool controlViaLocal, const Stringy& relay) override {
    Options().SetConfiguration(controlViaLocal, relay);
  }
  void SetConfigurationDownloadsOnly() override { Options().SetConfigurationDownloadsOnly(); }
  void SetConfigurationRoot() override { Options().SetConfigurationRoot(); }
  Stringy GetRegistrationUrl() override {
    Stringy url;
    Options().GetRegistrationUrl(url);
    return url;
  }

  void SetSettingValueString(const char* name, const char* text) override { ::SetSettingValueString(name, text); }
  bool GetRegString(const char* section, const char* valueName, std::uint32_t maxLength, Stringy& out) override {
    std::vector<unsigned char> buffer(maxLength);
    std::uint32_t size = maxLength;
    if (!::GetRegString(0, section, valueName, buffer.data(), &size)) return false;
    out = Stringy(buffer.data(), size);
    return true;
  }

  std::vector<IPAddress> OwnAddresses() override {
    std::uint32_t count = 0;
    const IPAddress* addresses = nullptr;
    ControlManager::The().GetIPAddressList(count, &addresses);
    if (!addresses) return {};
    return std::vector<IPAddress>(addresses, addresses + count);
  }
  void RelaySelected(ConstData gatherUrl) override { ControlManager::The().RelaySelected(gatherUrl); }

  void RelaySelectMessage(const char* text) override { EMsg::RelaySelect(text); }
  void RelaySelectMessage(const char* text, const char* detail) override { EMsg::RelaySelect(text, detail); }
  void ActionDebugMessage(std::uint32_t actionId, const char* text) override {
    EMsg::ActionDebugMessage(actionId, text);
  }

  bool Register(const Stringy& url, bool& rejected, std::uint16_t minimumHops, std::uint16_t maximumHops,
                ClientMeasureLogger& logger) override {
    return RegistrationManager::The().Register(url, rejected, minimumHops, maximumHops, logger);
  }
  bool EvaluateRelevanceAsString(const char* text, Stringy& out) override {
    if (RelayEnvironmentSeams::s_evaluateRelevance) return RelayEnvironmentSeams::s_evaluateRelevance(text, out);
    return RelevanceSubstitution::EvaluateRelevanceAsString(text, std::strlen(text), out);
  }
  Instant Now() override {
    return RelayEnvironmentSeams::s_now ? Instant(RelayEnvironmentSeams::s_now()) : Instant::Now();
  }
};

}  // namespace

void InstallRelayEnvironment() {
  static AgentRelayEnvironment relayEnvironment;
  SetRelayEnvironment(&relayEnvironment);
  RegistrationState::isUnregistered = [] { return ControlManager::The().IsUnregistered(); };
  RegistrationState::runUnregistered = [](bool keep) { ControlManager::The().RunUnregistered(keep); };
  RegistrationState::registered = [] { ControlManager::The().Registered(); };
}
