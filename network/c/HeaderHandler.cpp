/*
 * Reads selected values out of HTTP response headers and writes the client's own lines into a
 * request. The base handler extracts length and status; the derived handlers run it first, then
 * look up further lines through one shared search. ProcessResponseHeader compares lowercase names
 * exactly and so needs lowercased text, while ProcessResponseHeaderAsSent ignores ASCII case and
 * can take the original. A lookup that finds nothing leaves the earlier value in place.
 */
#include "HeaderHandler.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Ascii.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What the C library's atoi gives, without its undefined overflow: values
// beyond an int are held at its limits.
int AtoiSaturating(const char* text) {
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  // Where long is wider than int, a plain cast would drop the high bits: 4294967296 would become 0
  // and pass for zero length.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

HeaderHandler::HeaderHandler(const char* agent) : m_agent(agent ? agent : "") {}

void HeaderHandler::ProcessResponseHeader(const char* headers) {
  if (!headers) return;
  if (const char* length = std::strstr(headers, "content-length:")) {
    const char* p = length + 15;
    if (*p == ' ')
      while (*p == ' ') ++p;
    int value = AtoiSaturating(p);
    // Text that does not start with a number also gives 0, so it counts as zero length. The
    // callback runs for positive lengths only.
    if (value < 1) {
      m_zeroLength = true;
      m_contentLength = 0;
    } else {
      m_contentLength = static_cast<std::uint32_t>(value);
      if (m_contentLengthCallback) m_contentLengthCallback(m_contentLength);
    }
  }
  if (const char* protocol = std::strstr(headers, "http/")) {
    // Skips the version to reach the code: in "http/1.1 200 ok" the pointer moves from "1.1" over
    // the blank to 200. Without a blank the status becomes 0.
    const char* p = protocol + 5;
    while (*p && !IsBlank(*p)) ++p;
    while (IsBlank(*p)) ++p;
    m_httpStatus = AtoiSaturating(p);
  }
}

void HeaderHandler::ProcessRequestHeader(Stringy& request) {
  if (m_bytesPerSecond != 0) {
    request += "x-kld-download-bytespersecond:";
    request += Stringy(static_cast<unsigned long>(m_bytesPerSecond));
    request += "\r\n";
    if (m_throttleGroup.GetLength() != 0) {
      request += "x-kld-download-throttlegroup:";
      request += m_throttleGroup;
      request += "\r\n";
    }
  }
  request += "User-Agent: (";
  request += m_agent;
  request += " ";
  request += AgentVersion();
  request += ")\r\n";
}

namespace {

// Writes value only when it returns true. Leading blanks are dropped, those before the line end
// are kept. An empty or null name matches at once and yields the first line.
bool FindLineValue(const char* headers, const char* name, Stringy& value, bool ignoringCase) {
  if (!headers) return false;
  const char* n = name ? name : "";
  const std::size_t nameLength = std::strlen(n);
  const char* found = nullptr;
  if (nameLength == 0) {
    found = headers;
  } else {
    const char* end = headers + std::strlen(headers);
    for (const char* at = headers; static_cast<std::size_t>(end - at) >= nameLength; ++at) {
      // Accepts a name only at a line start, so "date:" is not found inside "x-date:".
      if (at != headers && at[-1] != '\n' && at[-1] != '\r') continue;
      // ASCII only: the locale's case rules have no say in header names.
      if (ignoringCase ? Ascii::EqualIgnoringCase(ConstData(at, nameLength), ConstData(n, nameLength))
                       : std::memcmp(at, n, nameLength) == 0) {
        found = at;
        break;
      }
    }
  }
  if (!found) return false;
  const char* start = found + nameLength;
  while (IsBlank(*start)) ++start;
  const char* end = start;
  while (*end && *end != '\n' && *end != '\r') ++end;
  value = Stringy(start, static_cast<unsigned long>(end - start));
  return true;
}

}  // namespace

bool FindHeaderLineValue(const char* headers, const char* name, Stringy& value) {
  return FindLineValue(headers, name, value, false);
}

bool FindHeaderLineValueAsSent(const char* headers, const char* name, Stringy& value) {
  return FindLineValue(headers, name, value, true);
}

TovicantHeaderHandler::TovicantHeaderHandler(const char* agent, const char* name1, const char* name2,
                                             const char* name3)
    : HeaderHandler(agent), m_name1(name1), m_name2(name2), m_name3(name3) {}

void TovicantHeaderHandler::ProcessResponseHeader(const char* headers) {
  HeaderHandler::ProcessResponseHeader(headers);
  ReadNamedLines(headers, &FindHeaderLineValue);
  FindHeaderLineValue(headers, "date:", m_date);
}

void TovicantHeaderHandler::ProcessResponseHeaderAsSent(const char* headers) {
  ReadNamedLines(headers, &FindHeaderLineValueAsSent);
}

void TovicantHeaderHandler::ReadNamedLines(const char* headers, bool (*find)(const char*, const char*, Stringy&)) {
  // Unset names must be skipped, since the search would take them as matching the first line.
  if (m_name1.GetLength()) find(headers, m_name1, m_value1);
  if (m_name2.GetLength()) find(headers, m_name2, m_value2);
  if (m_name3.GetLength()) find(headers, m_name3, m_value3);
}

ReplaceRequestHeaderHandler::ReplaceRequestHeaderHandler(const char* name, const char* requestHeaders)
    : HeaderHandler("Klonda GetPostHTTP"), m_name(name), m_requestHeaders(requestHeaders) {}

void ReplaceRequestHeaderHandler::ProcessResponseHeader(const char* headers) {
  HeaderHandler::ProcessResponseHeader(headers);
  FindHeaderLineValue(headers, m_name, m_value);
  FindHeaderLineValue(headers, "date:", m_date);
}

// Replaces the base version altogether, so no rate or throttle lines are written. Given headers
// are appended unchanged and must bring their own line ends.
void ReplaceRequestHeaderHandler::ProcessRequestHeader(Stringy& request) {
  if (m_requestHeaders.GetLength() == 0) {
    request += "User-Agent: Klonda GetPostHTTP\r\n";
  } else {
    request += m_requestHeaders;
  }
}
