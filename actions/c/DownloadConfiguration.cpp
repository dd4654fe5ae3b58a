/*
 * Works out from which URLs a file can be fetched, and in what order. GetNextSource is called
 * again for each further source and keeps its place in m_sourceCounter: the mirror by hash, the
 * mirror by action and file number, then the file's own URL. Every URL it hands out goes through
 * the port redirection, whose settings are static and so shared by all configurations.
 */
#include "DownloadConfiguration.h"

#include <strings.h>

#include <string>

bool DownloadConfiguration::m_useDownloadService = false;
bool DownloadConfiguration::m_useRedirectionTunnel = false;
std::uint32_t DownloadConfiguration::m_portRedirectionTunnelSource = 0;
std::uint32_t DownloadConfiguration::m_portRedirectionTunnelDestination = 0;

// Also switches to a single source, after which GetNextSource gives one URL and then false.
void DownloadConfiguration::SetMirrorUrl(const Stringy& url, std::uint32_t actionId) {
  m_mirrorUrl = url;
  m_actionId = actionId;
  m_singleSource = true;
}

Stringy DownloadConfiguration::SourceUrl(std::uint32_t fileNumber) const {
  if (IsDirect()) return Stringy();
  Stringy url(m_mirrorUrl);
  url += "/";
  url += Stringy(static_cast<unsigned long>(m_actionId));
  url += "/";
  url += Stringy(static_cast<unsigned long>(fileNumber));
  return url;
}

bool DownloadConfiguration::GetNextSource(Stringy& url, unsigned long n, const Stringy& fileUrl,
                                          const Stringy& hashValue, const Stringy& hashType) {
  bool relay = m_mirrorUrl.GetLength() != 0;
  if (m_singleSource) {
    if (m_sourceCounter != 0) return false;
    m_sourceCounter = 1;
    url = ApplyPortRedirectionTunnel(relay ? SourceUrl(static_cast<std::uint32_t>(n)) : fileUrl);
    return true;
  }
  // Each step moves the counter on before testing its own condition, so a step that does not apply
  // falls through to the next within the same call.
  if (m_sourceCounter == 0) {
    m_sourceCounter = 1;
    if (relay && m_checkHash && hashValue.GetLength() != 0 && strcasecmp(hashValue.Text(), "null") != 0) {
      url = ApplyPortRedirectionTunnel(m_mirrorUrl + "/" + hashType + "/" + hashValue);
      return true;
    }
  }
  if (m_sourceCounter == 1) {
    m_sourceCounter = 2;
    if (relay) {
      url = ApplyPortRedirectionTunnel(SourceUrl(static_cast<std::uint32_t>(n)));
      return true;
    }
  }
  if (m_sourceCounter == 2) {
    m_sourceCounter = 3;
    if (m_direct) {
      url = ApplyPortRedirectionTunnel(fileUrl);
      return true;
    }
  }
  return false;
}

void DownloadConfiguration::SetPortRedirectionTunnel(unsigned long source, unsigned long destination) {
  // Both ports must be nonzero; otherwise redirection is off and both are cleared.
  bool on = source != 0 && destination != 0;
  m_useRedirectionTunnel = on;
  m_portRedirectionTunnelSource = on ? static_cast<std::uint32_t>(source) : 0;
  m_portRedirectionTunnelDestination = on ? static_cast<std::uint32_t>(destination) : 0;
}

Stringy DownloadConfiguration::ApplyPortRedirectionTunnel(const Stringy& u) {
  const char* text = u.Text();
  std::uint32_t length = u.GetLength();
  if (!m_useRedirectionTunnel || length < 9 || std::string(text, 7) != "http://") return u;
  std::uint32_t i = 7;
  while (i < length && text[i] != ':' && text[i] != '/') ++i;
  if (i >= length || text[i] == '/') return u;
  std::uint32_t hostEnd = i++;
  std::uint64_t port = 0;
  // Stop counting once the value is plainly not a port, so a long run of
  // digits cannot wrap around to the source port.
  while (i < length && text[i] >= '0' && text[i] <= '9') {
    if (port <= 0xFFFFFFFFull) port = port * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  if (i >= length || port != m_portRedirectionTunnelSource) return u;
  Stringy result("https://");
  result += Stringy(text + 7, hostEnd - 7);
  result += ":";
  result += Stringy(static_cast<unsigned long>(m_portRedirectionTunnelDestination));
  result += Stringy(text + i, length - i);
  return result;
}
