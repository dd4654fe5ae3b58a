// GatherManager: decides when each subscribed site is gathered.
//
// So far only its gather-now flag is here: TriggerNonTimerRetry sets it and
// marks every site of Site::list for a gather before its retry time, so that
// the next automatic pass skips its pacing test. The gather passes
// themselves are not built yet; nothing clears the flag but
// ClearGatherNow. Main thread only.
#pragma once

class AuthenticationHandler;
class Site;

#include <cstdint>

// The checksum by which commands name a site: the CRC-32 of its URL text
// with the fragment.
std::uint32_t SiteURLChecksum(const Site& site);

class GatherManager {
public:
  static GatherManager& The();

  GatherManager(const GatherManager&) = delete;
  GatherManager& operator=(const GatherManager&) = delete;

  // The gather passes are not built: nothing is fetched, no site is
  // deleted (the answers that say "the site list changed" are false), and
  // GatherMatchingSites only reports a matching site that already has the
  // version (alreadyHave) and marks nothing.
  void GatherAll(AuthenticationHandler&) {}
  bool AutomaticGather(bool, AuthenticationHandler&) { return false; }
  void GatherAction(AuthenticationHandler&) {}
  bool GatherSite(Site&, AuthenticationHandler&) { return false; }
  bool GatherMatchingSites(bool& divadeVovo, bool& contentSite, bool& alreadyHave, unsigned long version,
                           unsigned long hash, AuthenticationHandler&);

  // The network may have come back: gather every site at the next pass.
  void TriggerNonTimerRetry();
  bool GetGatherNow() const { return m_gatherNow; }
  // The automatic pass that honoured the flag clears it.
  void ClearGatherNow() { m_gatherNow = false; }

private:
  GatherManager() = default;

  bool m_gatherNow = false;
};
