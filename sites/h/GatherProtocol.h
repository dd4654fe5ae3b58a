// The directory exchange of a gather: the request headers that say what the
// agent holds, the reply headers it reads, the query that keeps caches
// from answering, and how exceptions of a gather become status codes.
#pragma once

#include <cstdint>

#include "HeaderHandler.h"
#include "Stringy.h"
#include "TransportStatus.h"

class Site;

class DirectoryHeaderHandler : public HeaderHandler {
public:
  explicit DirectoryHeaderHandler(const char* agent) : HeaderHandler(agent) {}

  // The base's lines, then the directory lines for the values set below.
  void ProcessRequestHeader(Stringy& headers) override;
  // The base's reading, then the server date.
  void ProcessResponseHeader(const char* headers) override;
  // The local address, a path: from the reply as sent, since paths keep
  // their case.
  void ProcessResponseHeaderAsSent(const char* headers) override;

  static constexpr const char* addHeader = "x_klonda_directory: signed\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n";
  static constexpr const char* clientVersionHeader = "x_klonda_client_site_version: ";
  static constexpr const char* requiredVersionHeader = "x_klonda_client_site_required_version: ";
  static constexpr const char* lastServerDateHeader = "x_klonda_last_server_date: ";
  static constexpr const char* clientValidHeader = "x_klonda_client_valid: true";
  static constexpr const char* dateString = "x-klonda-directory-server-date:";
  static constexpr const char* httpLocalAddrString = "x-kld-http-local-addr:";

  Stringy m_serverDate;       // out
  Stringy m_lastServerDate;   // in
  Stringy m_localAddress;     // out
  std::uint32_t m_clientSiteVersion = 0xFFFFFFFF;
  std::uint32_t m_requiredVersion = 0;
  bool m_clientValid = false;
};

// "Time=" ddMonhh:mm:ss "&rand=" 8 hex digits (with brokenUrls, "?Time="
// and "?rand="). The text lives in one buffer that every call rewrites.
const char* GetRandomQuery(const Site& site, bool brokenUrls);
// The gather URL text with the query: "&" or "?" before it unless
// brokenUrls.
Stringy GatherURLAsSent(const char* gatherUrl, const Site& site, bool brokenUrls);

// "Sun, 04 Jan 2004 10:25:03" of the instant in UTC.
Stringy LastServerDateText(std::int64_t unixSeconds);

namespace DispatchErrors {
// Inside a catch-all: file and format errors give code 15, the stop and
// command interruptions pass on, anything else gives code 3.
TransportStatus Gather();
}  // namespace DispatchErrors
