/*
 * Asks relays over HTTP whether they hold an action's downloads, what they offer, what their id is
 * and whether a computer is their descendant. Each query builds a URL and sends it through Get,
 * which applies the shared proxy login and body limit. The download check judges the size of the
 * reply body; the others read header values captured by the handler. Failed queries are logged and
 * become false or 0, except in IsDencendant, where they count as true.
 */
#include "RelayQueries.h"

#include <memory>

#include "Ascii.h"
#include "AuthenticationHandler.h"
#include "CommandPollingManager.h"
#include "FileItem.h"
#include "HeaderHandler.h"
#include "NetworkServices.h"
#include "Numeral.h"
#include "RelayEnvironment.h"
#include "TemporaryReplyFile.h"
#include "Transport.h"

namespace {

constexpr const char* kAgentText = "Klonda KLDClient";

ConstData View(const Stringy& text) { return ConstData(text.Text(), text.GetLength()); }

// The one authentication handler of every relay query, set from the proxy
// settings before each.
AuthenticationHandler& QueryAuthentication() {
  static AuthenticationHandler handler;
  RelayEnvironment& environment = TheRelayEnvironment();
  handler.Set(environment.ProxyUser(), environment.ProxyPass(), "", "", environment.ProxyServer(),
              environment.ProxyPort());
  return handler;
}

void Log(const Stringy& text) { network::LogEntry(text.Text()); }

// The answers are header lines and a body of a byte at most: a body past
// this bound is cut off there, and the query fails.
constexpr std::uint64_t kLargestReplyBody = 65536;

// The one way out for the queries here, so the body limit and the stop callback apply to each of
// them.
TransportStatus Get(const Stringy& url, const FileLocation& destination, TovicantHeaderHandler& handler) {
  handler.m_bodyLimit = kLargestReplyBody;
  int count = 0;
  return Transport::GetURL(URL(View(url)), destination, count, handler, QueryAuthentication(), nullptr, nullptr,
                           &network::StopRequest);
}

// scheme "://" address "/" registration path "?RequestType=" type
Stringy RelayRequestUrl(ConstData scheme, ConstData address, const char* requestType) {
  Stringy url(scheme);
  url += "://";
  url += address;
  url += "/";
  url += TheRelayEnvironment().PathToRegistrationRelayCGI();
  url += "?";
  url += relayprotocol::kRequestType;
  url += "=";
  url += requestType;
  return url;
}

// One relay asked for an action's downloads; keepTrying turns false once a
// relay gave an answer other than a server error.
bool AskRelayForDownloads(const Stringy& relayUrl, std::uint32_t actionId, bool& keepTrying) {
  // The request is the relay's URL, the action id and a final 0: action 12 is asked for as "/12/0"
  // after the relay's URL.
  if (relayUrl.GetLength() == 0) return false;
  Stringy url(relayUrl);
  url += "/";
  url += Stringy(static_cast<unsigned long>(actionId));
  url += "/0";
  Log(Stringy("DownloadsAvailable: checking for '") + url + "'");

  TovicantHeaderHandler handler(kAgentText, relayprotocol::kStatusLine);
  TransportStatus status;
  // The whole length: a large reply must not pass for a one-byte one.
  std::uint64_t count = 0;
  {
    // The length is taken while the temporary reply file is still in scope. If the file cannot be
    // found, count stays 0 and the answer is false.
    const TemporaryReplyFile reply;
    status = Get(url, reply.Location(), handler);
    FileItem item;
    if (item.TryToGet(reply.Location())) count = item.Length();
  }
  // No status, a status of 0 and 500 to 599 say nothing about the downloads, so another relay may
  // be asked. A 503 leaves keepTrying alone; a 404, or a 200 with the wrong length, clears it.
  if (status.HasHttpStatus() && status.HttpStatus() != 0 &&
      !(status.HttpStatus() >= 500 && status.HttpStatus() <= 599))
    keepTrying = false;

  const Stringy id(static_cast<unsigned long>(actionId));
  RelayEnvironment& environment = TheRelayEnvironment();
  // Success alone is not enough: a body of exactly one byte is the relay's yes.
  if (status.GetSuccess() && count == 1) {
    environment.ActionDebugMessage(actionId, "DownloadAvailable(true)");
    Log(Stringy("DownloadsAvailable: true (action id ") + id + ")");
    return true;
  }
  Log(Stringy("DownloadsAvailable: false (action id ") + id + ")");
  environment.ActionDebugMessage(actionId, "DownloadAvailable(false)");
  return false;
}

}  // namespace

// Decides where an action's downloads come from and stores it in the configuration: an empty URL
// with id 0 means direct, otherwise the relay that said yes. When the result is false the
// configuration is left untouched.
bool DownloadsAvailable(std::uint32_t actionId, DownloadSourceTarget& configuration) {
  RelayEnvironment& environment = TheRelayEnvironment();
  if (environment.GetDownloadDirect()) {
    configuration.SetMirrorUrl(Stringy(), 0);
    return true;
  }
  bool keepTrying = true;
  if (!environment.IsUnregistered()) {
    const Stringy local = environment.BuildLocalDownloadRelayUrl();
    if (local.GetLength() != 0) {
      // A local relay's answer is final: after a no, neither the other relays nor the direct
      // fallback is tried.
      if (!AskRelayForDownloads(local, actionId, keepTrying)) return false;
      configuration.SetMirrorUrl(local, actionId);
      return true;
    }
    // Asked in this order, primary first. A bypassed mirror becomes an empty entry, which the loop
    // skips.
    Stringy sources[3] = {environment.PrimaryDownloadRelayUrl(), environment.SecondaryDownloadRelayUrl(),
                          environment.DownloadMirrorBypass() ? Stringy() : environment.MirrorDownloadUrl()};
    for (const Stringy& source : sources) {
      if (!keepTrying) break;
      if (source.GetLength() == 0) continue;
      if (AskRelayForDownloads(source, actionId, keepTrying)) {
        configuration.SetMirrorUrl(source, actionId);
        return true;
      }
    }
  }
  // Going direct is a fallback for relays that gave no real answer; after a definite no keepTrying
  // is false and this is skipped. An unregistered computer arrives here without having asked a
  // relay.
  if (environment.GetDownloadDirectOnFail() && keepTrying) {
    configuration.SetMirrorUrl(Stringy(), 0);
    return true;
  }
  return false;
}

// Both outputs are cleared first and set just before a true return, so a false result leaves both
// false.
bool GetRelayInfo(const ConstData& relayAddress, const URLInfo& gatherUrl, bool& downloads, bool& control) {
  downloads = control = false;
  if (relayAddress.Empty()) return false;
  const Stringy url = RelayRequestUrl(gatherUrl.Scheme(), relayAddress, relayprotocol::kVersion);
  Log(Stringy("GetRelayInfo: checking '") + url + "'");
  TovicantHeaderHandler handler(kAgentText, relayprotocol::kStatusLine, relayprotocol::kGatherUrlLine);
  const TransportStatus status = Get(url, FileLocation(), handler);
  // A reply without the status line is not taken as a relay's, even if the transfer succeeded.
  if (!status.GetSuccess() || handler.m_value1.GetLength() == 0) {
    Log("GetRelayInfo: GetURL failed");
    return false;
  }
  // A relay that names no gather URL offers downloads without control.
  if (handler.m_value2.GetLength() == 0) {
    downloads = true;
    Log("GetRelayInfo: Downloads = true, Control = false");
    return true;
  }
  const ConstData gather = gatherUrl.Text();
  // Control needs the same gather URL, compared without regard to case. A relay naming a different
  // one is refused altogether, downloads included.
  if (handler.m_value2.GetLength() == gather.Length() && Ascii::EqualIgnoringCase(View(handler.m_value2), gather)) {
    downloads = control = true;
    Log("GetRelayInfo: Downloads = true, Control = true");
    return true;
  }
  Log("GetRelayInfo: Mismatched gather url");
  return false;
}

// Returns 0 for an empty address, a failed transfer and a missing header alike; the log tells them
// apart.
std::uint32_t GetIdOfRelay(const ConstData& relayAddress, const URLInfo& gatherUrl) {
  if (relayAddress.Empty()) {
    Log("GetIdOfRelay: Empty address");
    return 0;
  }
  const Stringy url = RelayRequestUrl(gatherUrl.Scheme(), relayAddress, relayprotocol::kGetComputerID);
  Log(Stringy("GetIdOfRelay: checking '") + url + "'");
  TovicantHeaderHandler handler(kAgentText, relayprotocol::kComputerIdResultLine);
  const TransportStatus status = Get(url, FileLocation(), handler);
  if (!status.GetSuccess()) {
    Log("GetIdOfRelay: GetURL failed");
    return 0;
  }
  if (handler.m_value1.GetLength() != 0) {
    Log(Stringy("GetIdOfRelay: id = ") + handler.m_value1);
    return ConstDataToUint32(View(handler.m_value1));
  }
  Log("GetIdOfRelay: Missing computer id header");
  return 0;
}

// Puts the question to the relay on this same computer, through the loopback address and the
// gather URL's port if it has one.
bool IsDencendant(std::uint32_t computerId, const URLInfo& gatherUrl) {
  Stringy address("127.0.0.1");
  if (gatherUrl.HasPort()) {
    address += ":";
    address += Stringy(static_cast<unsigned long>(gatherUrl.Port()));
  }
  Stringy url = RelayRequestUrl(gatherUrl.Scheme(), View(address), relayprotocol::kIsDescendant);
  url += "&";
  url += relayprotocol::kComputerID;
  url += "=";
  url += Stringy(static_cast<unsigned long>(computerId));
  Log(Stringy("IsDencendant: checking '") + url + "'");
  TovicantHeaderHandler handler(kAgentText, relayprotocol::kIsDescendantResultLine);
  const TransportStatus status = Get(url, FileLocation(), handler);
  const bool isFalse = handler.m_value1.GetLength() == 5 && Ascii::EqualIgnoringCase(View(handler.m_value1), ConstData("false"));
  if (!status.GetSuccess())
    Log("IsDencendant: GetURL failed");
  else if (handler.m_value1.GetLength() == 0)
    Log("IsDencendant: Missing decendant header");
  else if (isFalse)
    Log("IsDencendant: returning false");
  else
    Log("IsDencendant: returning true");
  // Only an explicit "false", in any case, denies the relation. A failed query or a missing header
  // therefore gives true.
  return !isFalse;
}
