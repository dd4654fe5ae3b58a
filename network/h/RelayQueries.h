// Relay queries: four short questions put to relays over HTTP.
//
// DownloadsAvailable picks where an action's downloads come from (the local
// relay, the configured download relays, the mirror, or direct) and sets it
// in the caller's download source; GetRelayInfo asks whether a relay serves
// downloads only or also control of the agent's site; GetIdOfRelay asks a
// relay's computer id; IsDencendant asks the local relay whether a computer
// registers below it. Each logs what it asks and concludes in the client
// log. Network failures, stops and missing lines are answers (false, 0, or
// true for IsDencendant); nothing is retried. The proxy authentication is
// shared by all queries, so a cached proxy answer carries over while the
// proxy settings stay the same. Main thread only.
#pragma once

#include <cstdint>

#include "Data.h"
#include "Stringy.h"
#include "URLInfo.h"

// Where an action's downloads come from; the actions layer implements it.
class DownloadSourceTarget {
public:
  virtual ~DownloadSourceTarget() = default;
  // A relay URL and the action id, or an empty URL and 0 for a direct
  // download from the content's own URLs.
  virtual void SetMirrorUrl(const Stringy& url, std::uint32_t actionId) = 0;
};

namespace relayprotocol {
constexpr const char* kVersion = "Version";
constexpr const char* kGetComputerID = "GetComputerID";
constexpr const char* kIsDescendant = "IsDescendant";
constexpr const char* kGatherUrlLine = "x-remedon-site-gather-url:";
constexpr const char* kComputerIdResultLine = "x-klonda-tovicant-getcomputerid-result:";
constexpr const char* kIsDescendantResultLine = "x-klonda-tovicant-isdescendant-result:";
}  // namespace relayprotocol

bool DownloadsAvailable(std::uint32_t actionId, DownloadSourceTarget& configuration);
// The scheme and port of gatherUrl build the URL; their URLInfo exceptions
// pass (no scheme, a bad port).
bool GetRelayInfo(const ConstData& relayAddress, const URLInfo& gatherUrl, bool& downloads, bool& control);
std::uint32_t GetIdOfRelay(const ConstData& relayAddress, const URLInfo& gatherUrl);
bool IsDencendant(std::uint32_t computerId, const URLInfo& gatherUrl);
