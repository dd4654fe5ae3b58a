#include "DownloadConfiguration.h"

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

std::uint32_t DownloadConfiguration::s_tunnelSource = 0;
std::uint32_t DownloadConfiguration::s_tunnelDestination = 0;

void DownloadConfiguration::SetPortRedirectionTunnel(unsigned long source, unsigned long destination) {
  const bool on = source != 0 && destination != 0;
  s_tunnelSource = on ? static_cast<std::uint32_t>(source) : 0;
  s_tunnelDestination = on ? static_cast<std::uint32_t>(destination) : 0;
}
