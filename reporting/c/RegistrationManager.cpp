#include "RegistrationManager.h"

#include <cstring>
#include <string>

#include "Ascii.h"
#include "FileItem.h"
#include "HeaderHandler.h"
#include "ReadFile.h"
#include "StringReceiver.h"
#include "TemporaryReplyFile.h"
#include "Transport.h"
#include "URLInfo.h"
#include "WinVersion.h"

namespace {

constexpr const char* kComputerIdLine = "x-klonda-tovicant-computerid:";
constexpr const char* kVersionLine = "x-klonda-clientregister-version:";
constexpr const char* kStatusLine = "x-klonda-clientregister-status:";
constexpr const char* kUnknownRequest = "Error: unknown request type";
// Reply bodies above this are not searched for the old relay's error.
constexpr std::uint64_t kLargestBody = 1u << 20;

RegistrationEnvironment*& Installed() {
  static RegistrationEnvironment* environment = nullptr;
  return environment;
}

ConstData View(const Stringy& text) { return ConstData(text.Text(), text.GetLength()); }

bool SameText(const Stringy& value, const char* text) {
  return value.GetLength() == std::strlen(text) && Ascii::EqualIgnoringCase(View(value), ConstData(text));
}

// The abort test of the transfer.
bool StopRequested() { return Installed() && Installed()->StopRequested(); }

// Reads "id,second,port" at the start of text.
bool ReadComputerIdLine(const Stringy& text, std::uint32_t& id, std::uint32_t& port) {
  const char* at = text.Text();
  std::uint64_t numbers[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (*at < '0' || *at > '9') return false;
    std::uint64_t value = 0;
    while (*at >= '0' && *at <= '9') {
      value = value * 10 + static_cast<unsigned>(*at - '0');
      if (value > 4294967295u) return false;
      ++at;
    }
    numbers[i] = value;
    if (i < 2) {
      if (*at != ',') return false;
      ++at;
    }
  }
  if (*at != '\0' && *at != ',') return false;
  if (numbers[0] == 0 || numbers[2] < 1 || numbers[2] > 65534) return false;
  id = static_cast<std::uint32_t>(numbers[0]);
  port = static_cast<std::uint32_t>(numbers[2]);
  return true;
}


}  // namespace

RegistrationManager& RegistrationManager::The() {
  static RegistrationManager manager;
  return manager;
}

void RegistrationManager::SetEnvironment(RegistrationEnvironment* environment) { Installed() = environment; }

RegistrationEnvironment& RegistrationManager::Environment() {
  static RegistrationEnvironment defaults;
  return Installed() ? *Installed() : defaults;
}

bool RegistrationManager::ServerUsesRegisterMe60() const {
  RegistrationEnvironment& environment = Environment();
  if (environment.RegisterWith51Relays()) return false;
  const Stringy version = environment.ServerVersion();
  const WinVersion stored =
      WinVersionFromString(reinterpret_cast<const unsigned char*>(version.Text()), version.GetLength());
  return WinVersion(6, 0, 0, 346) < stored;
}

bool RegistrationManager::Register(const Stringy& url, bool& rejected, std::uint16_t minimumHops,
                                   std::uint16_t maximumHops, ClientMeasureLogger& logger) {
  return RegisterOnce(url, rejected, minimumHops, maximumHops, logger);
}

bool RegistrationManager::RegisterOnce(const Stringy& url, bool& rejected, std::uint16_t minimumHops,
                                       std::uint16_t maximumHops, ClientMeasureLogger&) {
  RegistrationEnvironment& environment = Environment();
  rejected = false;
  environment.RelaySelectMessage((Stringy("Attempt to register with ") + url).Text());
  if (url.GetLength() == 0) {
    environment.DebugMessage("MissingRegistrationUrl");
    return false;
  }
  const std::uint32_t heldId = environment.ComputerId();
  std::uint32_t sequence = environment.RegistrationCount();
  environment.SetRegistrationCount(sequence + 1);
  environment.PauseBeforeRequest();
  if (heldId == 0) m_invalidate = false;

  Stringy request(url);
  request += "?RequestType=";
  if (m_invalidate) {
    request += "InvalidateAndReRegisterMe";
    sequence = 1;
    environment.SetRegistrationCount(2);
  } else {
    request += ServerUsesRegisterMe60() ? "RegisterMe60" : "RegisterMe";
  }
  request += "&ClientVersion=6.0.29.06&Body=";
  request += Stringy(static_cast<unsigned long>(heldId));
  request += "&SequenceNumber=";
  request += Stringy(static_cast<unsigned long>(sequence));
  request += "&MinRelayVersion=6.0.0.0";
  if (minimumHops > 0 && minimumHops < 255) request += Stringy("&MinHops=") + Stringy(static_cast<unsigned long>(minimumHops));
  if (maximumHops > 0 && maximumHops < 255) request += Stringy("&MaxHops=") + Stringy(static_cast<unsigned long>(maximumHops));

  TovicantHeaderHandler handler("Klonda KLDClient", kComputerIdLine, kVersionLine, kStatusLine);
  m_authentication.Set(environment.ProxyUser(), environment.ProxyPass(), "", "", environment.ProxyServer(),
                       environment.ProxyPort());
  environment.LogEntry((Stringy("RegisterOnce: Attempting to register with '") + request + "'").Text());
  if (environment.StopRequested()) return false;

  TemporaryReplyFile reply;
  int unused = 0;
  const TransportStatus status =
      Transport::GetURL(URL(View(request)), reply.Location(), unused, handler, m_authentication, nullptr, nullptr,
                        &StopRequested);
  if (!status.GetSuccess()) {
    environment.LogEntry("RegisterOnce: GetURL failed");
    return false;
  }
  if (SameText(handler.m_value3, "RelayRejectClient")) {
    environment.LogEntry("RegisterOnce: Server rejects client.");
    rejected = true;
    return false;
  }
  if (SameText(handler.m_value3, "Invalid Sequence Number")) {
    environment.LogEntry("RegisterOnce: Server requests invalidation of my computer id.");
    m_invalidate = true;
    return false;
  }
  FileItem item;
  if (item.TryToGet(reply.Location()) && item.Length() <= kLargestBody) {
    std::string body;
    StringReceiver receiver;
    receiver.m_target = &body;
    ReadFile(reply.Location(), receiver, 0);
    if (body.find(kUnknownRequest) != std::string::npos) {
      environment.LogEntry(
          "RegisterOnce: Attempt to register with RegisterMe60 string led to error.  Assuming pre-6.0 relay and "
          "rejecting.");
      rejected = true;
      return false;
    }
  }
  std::uint32_t id = 0, port = 0;
  if (!ReadComputerIdLine(handler.m_value1, id, port)) {
    environment.LogEntry("RegisterOnce: Bad response format");
    return false;
  }
  if (id != heldId) environment.SetComputerId(id);
  environment.SetListenPort(static_cast<std::uint16_t>(port));

  const char* version = handler.m_value2.Text();
  while (*version == ' ' || *version == '\t') ++version;
  const char* end = version;
  while (*end && *end != ' ' && *end != '\t') ++end;
  environment.SetServerVersion(Stringy(version, static_cast<unsigned long>(end - version)));
  environment.Registered();
  environment.LogEntry("Registered");

  const URLInfo info(View(url));
  environment.SetRelayControlServer(info.HasAuthority() ? Stringy(info.Authority().EncodedText()) : Stringy());
  m_invalidate = false;
  return true;
}
