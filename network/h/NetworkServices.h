// NetworkServices: what the network layer needs of the subsystems above it.
//
// The command poll, the UDP listener and host selection write debug and
// client log lines, read the agent's options and stop request and walk the
// subscribed sites, all of which live above this library. The agent core
// fills these slots when it starts; an empty slot does nothing (a log line
// is dropped, a text is empty, a number is 0, no site is listed, no stop is
// asked). The slots are set once, before any network use, and only read
// afterwards.
#pragma once

#include <cstdint>
#include <functional>

#include "Data.h"
#include "DataReceiver.h"
#include "Stringy.h"

struct NetworkServices {
  // The debug log ("DebugMessage (" text ")").
  void (*m_debugMessage)(const char* text) = nullptr;
  void (*m_newCommandArrived)(std::uint32_t command, std::uint32_t argument1, std::uint32_t argument2,
                              bool used) = nullptr;
  void (*m_newCommandUsed)(std::uint32_t command, std::uint32_t argument1, std::uint32_t argument2) = nullptr;
  // One entry of the client log.
  void (*m_logEntry)(const char* text) = nullptr;
  // The URL of the last registration attempt and the agent's computer id.
  Stringy (*m_lastAttemptedRegistrationUrl)() = nullptr;
  std::uint32_t (*m_computerId)() = nullptr;
  // True when the agent is asked to stop; ends a transfer.
  bool (*m_stopRequest)() = nullptr;
  // Receives the relay-selection trace, one line per Start ... ReceiveEnd.
  DataReceiver* (*m_hostSelectorLog)() = nullptr;
  // Calls visit with the URL text (with fragment) and version of every
  // subscribed site, in list order, until visit returns true.
  using SiteVisitor = std::function<bool(ConstData url, std::uint32_t version)>;
  void (*m_forEachSite)(const SiteVisitor& visit) = nullptr;
};

NetworkServices& TheNetworkServices();

// The slots, each doing nothing when empty.
namespace network {
void DebugMessage(const char* text);
void NewCommandArrived(std::uint32_t command, std::uint32_t argument1, std::uint32_t argument2, bool used);
void NewCommandUsed(std::uint32_t command, std::uint32_t argument1, std::uint32_t argument2);
void LogEntry(const char* text);
Stringy LastAttemptedRegistrationUrl();
std::uint32_t ComputerId();
bool StopRequest();
DataReceiver& HostSelectorLog();
void ForEachSite(const NetworkServices::SiteVisitor& visit);
}  // namespace network
