/*
 * Passes the network code's outward calls to callbacks held in one process-wide object. Callbacks
 * are optional: without one a notification does nothing, and a query answers with empty text, 0 or
 * false.
 */
#include "NetworkServices.h"

// Built on first use, so callers need not care about the order in which static objects are
// initialized.
NetworkServices& TheNetworkServices() {
  static NetworkServices services;
  return services;
}

namespace network {

void DebugMessage(const char* text) {
  if (TheNetworkServices().m_debugMessage) TheNetworkServices().m_debugMessage(text);
}

void NewCommandArrived(std::uint32_t command, std::uint32_t argument1, std::uint32_t argument2, bool used) {
  if (TheNetworkServices().m_newCommandArrived) TheNetworkServices().m_newCommandArrived(command, argument1, argument2, used);
}

void NewCommandUsed(std::uint32_t command, std::uint32_t argument1, std::uint32_t argument2) {
  if (TheNetworkServices().m_newCommandUsed) TheNetworkServices().m_newCommandUsed(command, argument1, argument2);
}

void LogEntry(const char* text) {
  if (TheNetworkServices().m_logEntry) TheNetworkServices().m_logEntry(text);
}

Stringy LastAttemptedRegistrationUrl() {
  return TheNetworkServices().m_lastAttemptedRegistrationUrl ? TheNetworkServices().m_lastAttemptedRegistrationUrl()
                                                             : Stringy();
}

std::uint32_t ComputerId() { return TheNetworkServices().m_computerId ? TheNetworkServices().m_computerId() : 0; }

// Without a callback the answer is false, so work that polls this runs on.
bool StopRequest() { return TheNetworkServices().m_stopRequest && TheNetworkServices().m_stopRequest(); }

// Both a missing callback and a null receiver end in the ignoring receiver, so the reference is
// valid either way.
DataReceiver& HostSelectorLog() {
  DataReceiver* receiver = TheNetworkServices().m_hostSelectorLog ? TheNetworkServices().m_hostSelectorLog() : nullptr;
  return receiver ? *receiver : DataReceiver::ignore();
}

void ForEachSite(const NetworkServices::SiteVisitor& visit) {
  if (TheNetworkServices().m_forEachSite) TheNetworkServices().m_forEachSite(visit);
}

}  // namespace network
