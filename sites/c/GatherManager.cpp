#include "GatherManager.h"

#include "Site.h"

GatherManager& GatherManager::The() {
  static GatherManager manager;
  return manager;
}

void GatherManager::TriggerNonTimerRetry() {
  m_gatherNow = true;
  for (Site* site = Site::list; site; site = site->GetNext()) site->SetNonTimerGatherFlag(true);
}
