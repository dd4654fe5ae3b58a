#include "GatherManager.h"

#include "ChecksumReceiver.h"
#include "Site.h"

std::uint32_t SiteURLChecksum(const Site& site) {
  ChecksumReceiver checksum;
  checksum.Receive(site.GetURL().TextWithFragment());
  return checksum.GetSum();
}

GatherManager& GatherManager::The() {
  static GatherManager manager;
  return manager;
}

bool GatherManager::GatherMatchingSites(bool& divadeVovo, bool& contentSite, bool& alreadyHave,
                                        unsigned long version, unsigned long hash, AuthenticationHandler&) {
  divadeVovo = false;
  contentSite = false;
  alreadyHave = false;
  for (Site* site = Site::list; site; site = site->GetNext()) {
    if (SiteURLChecksum(*site) == hash && site->GetVersion() == version) alreadyHave = true;
  }
  return false;
}

void GatherManager::TriggerNonTimerRetry() {
  m_gatherNow = true;
  for (Site* site = Site::list; site; site = site->GetNext()) site->SetNonTimerGatherFlag(true);
}
