// DownloadConfiguration: where an action's downloads come from.
//
// So far one source only: a relay (mirror) URL and the action id, from which
// a file's URL is url "/" action id "/" file number, or direct download from
// the content's own URLs (empty URL, action id 0). Switching sources and the
// rest of the download plan come with the download work.
#pragma once

#include <cstdint>

#include "RelayQueries.h"
#include "Stringy.h"

class DownloadConfiguration : public DownloadSourceTarget {
public:
  // Switches to a single source.
  void SetMirrorUrl(const Stringy& url, std::uint32_t actionId) override;

  bool IsDirect() const { return m_mirrorUrl.GetLength() == 0; }
  bool IsSingleSource() const { return m_singleSource; }
  const Stringy& MirrorUrl() const { return m_mirrorUrl; }
  std::uint32_t MirrorActionId() const { return m_actionId; }
  // The source URL of a file of the action: empty for a direct download.
  Stringy SourceUrl(std::uint32_t fileNumber) const;

private:
  Stringy m_mirrorUrl;
  std::uint32_t m_actionId = 0;
  bool m_singleSource = false;
};
