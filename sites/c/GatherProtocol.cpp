/*
 * Builds and reads the protocol text around a gather request: extra request headers, values taken
 * from the response, the query added to the URL, and the date format. DirectoryHeaderHandler lets
 * its base class work first on request and response headers, then adds its own part.
 * DispatchErrors::Gather turns an exception in flight into a transport status.
 */
#include "GatherProtocol.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "ControlAction.h"
#include "Exceptions.h"
#include "FileErrors.h"
#include "Gather.h"

namespace {

const char* const cMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const cDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

void AppendLine(Stringy& headers, const char* name, const Stringy& value) {
  headers += name;
  headers += value;
  headers += "\r\n";
}

}  // namespace

void DirectoryHeaderHandler::ProcessRequestHeader(Stringy& headers) {
  HeaderHandler::ProcessRequestHeader(headers);
  headers += addHeader;
  // Values meaning "none" send no line: 0xFFFFFFFF for the client version, 0 for the required
  // version, an empty date. The client-valid line has no value; its presence is the message.
  if (m_clientSiteVersion != 0xFFFFFFFF)
    AppendLine(headers, clientVersionHeader, Stringy(static_cast<unsigned long>(m_clientSiteVersion)));
  if (m_requiredVersion != 0)
    AppendLine(headers, requiredVersionHeader, Stringy(static_cast<unsigned long>(m_requiredVersion)));
  if (m_lastServerDate.GetLength() != 0) AppendLine(headers, lastServerDateHeader, m_lastServerDate);
  if (m_clientValid) AppendLine(headers, clientValidHeader, Stringy());
}

void DirectoryHeaderHandler::ProcessResponseHeader(const char* headers) {
  HeaderHandler::ProcessResponseHeader(headers);
  // Emptied first, so a response without a date doesn't keep the one from an earlier response.
  m_serverDate = Stringy();
  FindHeaderLineValue(headers, dateString, m_serverDate);
}

void DirectoryHeaderHandler::ProcessResponseHeaderAsSent(const char* headers) {
  m_localAddress = Stringy();
  FindHeaderLineValueAsSent(headers, httpLocalAddrString, m_localAddress);
}

// The result points into a static buffer that the next call overwrites, so copy it at once and
// don't call this from two threads. With random number 42 it reads
// "Time=05Mar14:07:09&rand=0000002a"; with broken URLs both separators are "?", including a
// leading one.
const char* GetRandomQuery(const Site& site, bool brokenUrls) {
  static char query[256];
  const std::time_t now = static_cast<std::time_t>(Gather::Now() / 1000000);
  std::tm local{};
  localtime_r(&now, &local);
  const std::uint32_t random = Gather::hooks.randomNumber ? Gather::hooks.randomNumber(site) : 0;
  std::snprintf(query, sizeof query, "%sTime=%02d%s%02d:%02d:%02d%srand=%08x", brokenUrls ? "?" : "", local.tm_mday,
                cMonths[local.tm_mon % 12], local.tm_hour, local.tm_min, local.tm_sec, brokenUrls ? "?" : "&",
                static_cast<unsigned>(random));
  return query;
}

Stringy GatherURLAsSent(const char* gatherUrl, const Site& site, bool brokenUrls) {
  Stringy url(gatherUrl);
  // Broken URLs bring their own "?" from GetRandomQuery. Otherwise the query continues an existing
  // one with "&" or opens one with "?".
  if (!brokenUrls) url += std::strchr(gatherUrl, '?') ? "&" : "?";
  url += GetRandomQuery(site, brokenUrls);
  return url;
}

// Zero gives "Thu, 01 Jan 1970 00:00:00", in UTC without a zone. The fixed name tables keep the
// text English in any locale. A time that can't be converted gives empty text.
Stringy LastServerDateText(std::int64_t unixSeconds) {
  const std::time_t time = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  if (!gmtime_r(&time, &utc)) return Stringy();
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d", cDays[utc.tm_wday % 7], utc.tm_mday,
                cMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return Stringy(text);
}

namespace DispatchErrors {

TransportStatus Gather() {
  try {
    // Must run inside a catch block, since a bare throw with no active exception ends the program.
    // A DeferredAction passes through to the caller unchanged.
    throw;
  } catch (const DeferredAction&) {
    throw;
  } catch (const FileIOError&) {
    return TransportStatus(TransportStatus::eSynchronizationFile);
  } catch (const FormatError&) {
    return TransportStatus(TransportStatus::eSynchronizationFile);
  } catch (...) {
    return TransportStatus(TransportStatus::eUndefinedError);
  }
}

}  // namespace DispatchErrors
