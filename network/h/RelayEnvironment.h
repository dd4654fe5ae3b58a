// RelayEnvironment: what relay queries and relay selection need of the
// subsystems above the network layer.
//
// The options and run state of the agent core, the registration request of
// the reporting layer and relevance evaluation all live above this library;
// the agent core installs its implementation when it starts
// (SetRelayEnvironment). The base answers as an agent with default settings
// and no services would: texts empty, flags at their defaults, no own
// addresses, nothing evaluates, nothing registers; its setters do nothing.
// Now() is the clock that relay selection paces itself by, so tests can
// move time without waiting. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Data.h"
#include "HostSelector.h"
#include "IPAddress.h"
#include "Instant.h"
#include "Stringy.h"

class ClientMeasureLogger;

class RelayEnvironment {
public:
  virtual ~RelayEnvironment() = default;

  // Proxy settings for every relay query.
  virtual Stringy ProxyUser() { return Stringy(); }
  virtual Stringy ProxyPass() { return Stringy(); }
  virtual Stringy ProxyServer() { return Stringy(); }
  virtual std::uint16_t ProxyPort() { return 0; }
  virtual Stringy PathToRegistrationRelayCGI() { return Stringy("cgi-bin/rovuvever/clientregister.exe"); }

  // Download sources.
  virtual bool GetDownloadDirect() { return false; }
  virtual bool GetDownloadDirectOnFail() { return false; }
  virtual bool DownloadMirrorBypass() { return false; }
  virtual Stringy BuildLocalDownloadRelayUrl() { return Stringy(); }
  virtual Stringy PrimaryDownloadRelayUrl() { return Stringy(); }
  virtual Stringy SecondaryDownloadRelayUrl() { return Stringy(); }
  virtual Stringy FailoverRelayUrl() { return Stringy(); }
  virtual Stringy MirrorDownloadUrl() { return Stringy(); }
  virtual bool IsUnregistered() { return true; }

  // Registration pacing and relay selection settings.
  virtual std::uint32_t GetRegisterAttemptCount() { return 2; }
  virtual std::uint32_t GetMinRegisterAttemptDelaySeconds() { return 30; }
  virtual std::uint32_t GetMaxRegisterAttemptDelaySeconds() { return 120; }
  virtual bool GetRelayControlData() { return true; }
  virtual bool GetRelayEnableAutomaticSelect() { return false; }
  virtual bool GetRelaySelectAutomatic() { return false; }
  virtual Stringy GetRelayDomain() { return Stringy(); }
  virtual Stringy GetRelayMastheadName() { return Stringy(); }
  virtual std::uint8_t GetRelaySelectMaximumTTLToPing() { return 255; }
  virtual std::uint32_t GetRelaySelectPingDelayMicroSeconds() { return 200; }

  // The relay configuration the next registration URL follows.
  virtual void SetConfigurationMain(bool /*controlViaLocal*/) {}
  virtual void SetConfiguration(bool /*controlViaLocal*/, const Stringy& /*relayAddress*/) {}
  virtual void SetConfigurationDownloadsOnly() {}
  virtual void SetConfigurationRoot() {}
  virtual Stringy GetRegistrationUrl() { return Stringy(); }

  // The settings store: a client setting's value, and the copying reader
  // (false when absent or at least maxLength bytes long).
  virtual void SetSettingValueString(const char* /*name*/, const char* /*text*/) {}
  virtual bool GetRegString(const char* /*section*/, const char* /*valueName*/, std::uint32_t /*maxLength*/,
                            Stringy& /*out*/) {
    return false;
  }

  // The computer's own IPv4 addresses.
  virtual std::vector<IPAddress> OwnAddresses() { return {}; }
  // A successful selection; persists the selected relay record.
  virtual void RelaySelected(ConstData /*gatherUrl*/) {}

  // Debug lines.
  virtual void RelaySelectMessage(const char* /*text*/) {}
  virtual void RelaySelectMessage(const char* /*text*/, const char* /*detail*/) {}
  virtual void ActionDebugMessage(std::uint32_t /*actionId*/, const char* /*text*/) {}

  // One registration request through url.
  virtual bool Register(const Stringy& /*url*/, bool& /*rejected*/, std::uint16_t /*minimumHops*/,
                        std::uint16_t /*maximumHops*/, ClientMeasureLogger& /*logger*/) {
    return false;
  }
  // Appends the values of a relevance expression as text; false when it
  // cannot be evaluated.
  virtual bool EvaluateRelevanceAsString(const char* /*text*/, Stringy& /*out*/) { return false; }

  virtual Instant Now() { return Instant::Now(); }
  // The selector of one probing pass (the raw ICMP socket; its SocketError
  // passes).
  virtual std::unique_ptr<HostSelector> MakeHostSelector(std::vector<HostSelectorEntry> hosts, unsigned char maximumTTL,
                                                         TimeInterval pingDelay, const HostSelectorEntry& previous) {
    return std::make_unique<HostSelector>(std::move(hosts), maximumTTL, pingDelay, previous);
  }
};

// The installed environment; null puts the base back.
void SetRelayEnvironment(RelayEnvironment* environment);
RelayEnvironment& TheRelayEnvironment();
