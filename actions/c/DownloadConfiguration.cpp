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
