// DownloadConfiguration: where each file of one download job is fetched from,
// and with which proxy credentials.
//
// A job asks GetNextSource for the sources of a file one after another
// (ResetSourceList before each file). With a single source (the form
// SetMirrorUrl sets up) that is the relay path mirror/action/n, or the file's
// own URL when the mirror URL is empty. With several sources: the relay path
// by hash (when allowed and a hash is known), the relay path by action and
// file number, then the file's own URL (when direct is allowed). Every source
// passes through the port-redirection tunnel rewrite, a process-wide setting
// that turns "http://host:SOURCE..." into "https://host:DESTINATION...".
// The tunnel setting is written at start-up, before any job thread runs.
#pragma once

#include <cstdint>

#include "RelayQueries.h"
#include "Stringy.h"

class DownloadConfiguration : public DownloadSourceTarget {
public:
  DownloadConfiguration() = default;

  // Mirror URL and action id; switches to a single source.
  void SetMirrorUrl(const Stringy& url, std::uint32_t actionId) override;
  void SetSingleSource(bool value) { m_singleSource = value; }
  void SetCheckHash(bool value) { m_checkHash = value; }
  void SetDirect(bool value) { m_direct = value; }

  void ResetSourceList() { m_sourceCounter = 0; }
  // The next source of file n (1-based), or false when none is left.
  bool GetNextSource(Stringy& url, unsigned long n, const Stringy& fileUrl, const Stringy& hashValue,
                     const Stringy& hashType);

  bool IsDirect() const { return m_mirrorUrl.GetLength() == 0; }
  bool IsSingleSource() const { return m_singleSource; }
  const Stringy& MirrorUrl() const { return m_mirrorUrl; }
  std::uint32_t MirrorActionId() const { return m_actionId; }
  // The relay path of a file of the action: empty for a direct download.
  Stringy SourceUrl(std::uint32_t fileNumber) const;

  static void SetUseDownloadService(bool value) { m_useDownloadService = value; }
  static bool GetUseDownloadService() { return m_useDownloadService; }
  // Both ports non-zero: the tunnel is on; otherwise off with both ports 0.
  static void SetPortRedirectionTunnel(unsigned long source, unsigned long destination);
  // The rewrite itself; u unchanged when it does not apply.
  static Stringy ApplyPortRedirectionTunnel(const Stringy& u);

  Stringy m_proxyUser;
  Stringy m_proxyPassword;
  Stringy m_proxyHost;
  std::uint16_t m_proxyPort = 0;

private:
  bool m_singleSource = true;
  Stringy m_mirrorUrl;
  std::uint32_t m_actionId = 0;
  std::uint32_t m_sourceCounter = 0;
  bool m_checkHash = false;
  bool m_direct = false;

  static bool m_useDownloadService;
  static bool m_useRedirectionTunnel;
  static std::uint32_t m_portRedirectionTunnelSource;
  static std::uint32_t m_portRedirectionTunnelDestination;
};
