// Registration: tells the relay that this computer exists and learns from
// its reply the computer id, the UDP listen port, the server's version and,
// through the reply's Date, the server's clock.
//
// RegisterAgent runs relay selection until a registration succeeds, or
// falls back to the stored computer id and runs unregistered. RegisterOnce
// sends one request (relay selection calls it through Register). The
// computer-id value "id,x,port[,flag,R]" is parsed whole, every number
// checked against 32 bits (R also against R + 1 wrapping), before anything
// is stored. The reply body is bounded (kLargestRegistrationReply): a
// larger reply fails the request, and the old-relay marker is sought in
// pieces. The clock (Now) and the setting of the system clock go through
// seams for the tests. Main thread only.
#pragma once

#include <cstdint>

#include "AuthenticationHandler.h"
#include "Data.h"
#include "FileLocation.h"
#include "Instant.h"
#include "Stringy.h"
#include "URL.h"

class ClientMeasureLogger;

// The agent's registered state lives in the frame above; it installs these
// at start-up. Until then a flag of this library stands in.
struct RegistrationState {
  static bool (*isUnregistered)();
  static void (*runUnregistered)(bool keepRelaySelectTimer);
  static void (*registered)();
  static bool IsUnregistered() { return isUnregistered(); }
};

// Replies above this many bytes fail the registration.
constexpr std::uint64_t kLargestRegistrationReply = 1u << 20;

bool RegisterAgent(const URL& registrationUrl, const FileLocation& relayStateLocation, bool selectFlag,
                   ClientMeasureLogger& logger, bool (*stopRequested)() = nullptr);

// The computer-id header value.
struct ComputerIdValue {
  std::uint32_t id = 0;
  std::uint32_t port = 0;
  bool hasReportMark = false;
  bool flag = false;
  std::uint32_t reportSequence = 0;
};
// False for a bad format (nothing of value is then set).
bool ParseComputerIdValue(ConstData text, ComputerIdValue& value);

class RegistrationManager {
public:
  static RegistrationManager& The();
  RegistrationManager(const RegistrationManager&) = delete;
  RegistrationManager& operator=(const RegistrationManager&) = delete;
  ~RegistrationManager();

  bool RegisterOnce(const Stringy& url, bool& rejected, std::uint16_t minimumHops, std::uint16_t maximumHops,
                    ClientMeasureLogger& logger);
  bool Register(const Stringy& url, bool& rejected, std::uint16_t minimumHops, std::uint16_t maximumHops,
                ClientMeasureLogger& logger);
  bool UseOldId(bool markFailure);
  bool SyncToServerTime();

  Instant GetApparentServerDate() const;
  bool IsExpired(ConstData text) const;
  void SaveLastKnownClockShift(const Instant& serverDate);

  bool IsActivationsCompatible() const;
  bool IsUploadCompatible() const;
  bool IsappLoggingCompatible() const;
  bool ServerNeedsBrokenUrls() const;
  bool ServerUsesRegisterMe60() const;

  // Seams: the wall clock (microseconds) and the setting of the system
  // clock (seconds; false when refused). Null: the real ones.
  static std::int64_t (*s_now)();
  static bool (*s_setClock)(std::int64_t seconds);
  // Puts the process-wide state back as a fresh start would make it.
  void ResetForTests();

private:
  RegistrationManager();
  static Instant Now();

  Instant m_recordedServerDate;
  Instant m_fallbackServerDate;
  TimeMark m_serverDateMark;
  bool m_invalidate = false;
  bool m_clockSync = false;
  Stringy m_lastServerVersion;
  AuthenticationHandler m_authentication;
};
