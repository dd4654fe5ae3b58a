// RegistrationManager: sends one registration request to a relay or server
// and reads its reply.
//
// Register asks url with RequestType RegisterMe (RegisterMe60 for a server
// newer than 6.0.0.346, InvalidateAndReRegisterMe after the server asked to
// invalidate the id), the agent's id and sequence number, and the hop counts
// when they lie between 1 and 254. On a good reply it stores the computer
// id, listen port and server version, marks the agent registered and names
// the relay control server; it sets rejected when the relay refuses this
// client or does not know the request (an older relay). The server clock,
// the report sequence and measure log purge, the action lock and the client
// reset on a new id are not handled here yet. The agent's stored values come
// through a RegistrationEnvironment that the agent core installs; without
// one nothing is stored and the id reads 0. Main thread only.
#pragma once

#include <cstdint>

#include "AuthenticationHandler.h"
#include "Stringy.h"

class ClientMeasureLogger;

class RegistrationEnvironment {
public:
  virtual ~RegistrationEnvironment() = default;
  virtual std::uint32_t ComputerId() { return 0; }
  virtual void SetComputerId(std::uint32_t) {}
  virtual std::uint32_t RegistrationCount() { return 0; }
  virtual void SetRegistrationCount(std::uint32_t) {}
  virtual void SetListenPort(std::uint16_t) {}
  virtual Stringy ServerVersion() { return Stringy(); }
  virtual void SetServerVersion(const Stringy&) {}
  virtual bool RegisterWith51Relays() { return false; }
  virtual void Registered() {}
  virtual void SetRelayControlServer(const Stringy&) {}
  virtual Stringy ProxyUser() { return Stringy(); }
  virtual Stringy ProxyPass() { return Stringy(); }
  virtual Stringy ProxyServer() { return Stringy(); }
  virtual std::uint16_t ProxyPort() { return 0; }
  virtual bool StopRequested() { return false; }
  // The pause before each request (interruptible by a stop).
  virtual void PauseBeforeRequest() {}
  virtual void DebugMessage(const char*) {}
  virtual void RelaySelectMessage(const char*) {}
  virtual void LogEntry(const char*) {}
};

class RegistrationManager {
public:
  static RegistrationManager& The();
  RegistrationManager(const RegistrationManager&) = delete;
  RegistrationManager& operator=(const RegistrationManager&) = delete;

  // Null puts the do-nothing environment back.
  static void SetEnvironment(RegistrationEnvironment* environment);

  bool RegisterOnce(const Stringy& url, bool& rejected, std::uint16_t minimumHops, std::uint16_t maximumHops,
                    ClientMeasureLogger& logger);
  // What relay selection calls; forwards to RegisterOnce.
  bool Register(const Stringy& url, bool& rejected, std::uint16_t minimumHops, std::uint16_t maximumHops,
                ClientMeasureLogger& logger);
  bool ServerUsesRegisterMe60() const;

private:
  RegistrationManager() = default;
  static RegistrationEnvironment& Environment();

  bool m_invalidate = false;
  AuthenticationHandler m_authentication;
};
