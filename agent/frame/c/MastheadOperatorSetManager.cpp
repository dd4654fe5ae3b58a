#include "MastheadOperatorSetManager.h"

#include "ActionManager.h"
#include "AddSite.h"
#include "ClientMain.h"
#include "EMsg.h"
#include "Log.h"
#include "Masthead.h"
#include "OptionsManager.h"
#include "SettingArray.h"
#include "Site.h"

MastheadOperatorSetManager mastheadOperatorSetManager;

bool MastheadOperatorSetManager::UpdateSet(const FileLocation& actionMasthead, const Masthead& masthead) {
  MastheadOperatorSet set;
  if (!masthead.OperatorSet(actionMasthead, set)) {
    set.Clear();
    EMsg::DebugMessage("No valid operator set in action site masthead");
  } else {
    EMsg::DebugMessage("Valid operator set loaded from action site masthead");
  }
  if (set == m_set) return false;
  m_set = set;
  return true;
}

void MastheadOperatorSetManager::ResolveOperatorSites(const FileLocation& actionMasthead, const URL& divadeVovoURL) {
  const SettingArray administrators("Administrators");
  for (Site* site = Site::list; site;) {
    Site* next = site->GetNext();
    if (site->IsOperatorSite()) {
      const Stringy& name = site->GetOperatorName();
      const char* reason = nullptr;
      if (!m_set.ContainsOperator(name) || !administrators.Find(name) ||
          site->GetOperatorSequenceNumber() != m_set.FindOperator(name).seq) {
        reason = "Removing operator site (operator no longer valid)";
      } else if (!(BuildOperatorGatherURL(divadeVovoURL, m_set.FindOperator(name).seq) == site->GetURL())) {
        reason = "Removing operator site (url mismatch)";
      }
      if (reason) RemoveSite(*site, reason);
    }
    site = next;
  }
  for (std::uint32_t i = 0; i < administrators.GetCount(); ++i) {
    const Stringy& name = administrators.Get(i);
    bool subscribed = false;
    for (const Site* site = Site::list; site && !subscribed; site = site->GetNext()) {
      subscribed = site->IsOperatorSite() && site->GetOperatorName() == name;
    }
    if (subscribed || !m_set.ContainsOperator(name)) continue;
    Log::MakeEntry((Stringy("Adding operator site (") + name + Stringy(")")).Text());
    AddOperatorSiteFromMasthead(actionMasthead, name.Text(), m_set.FindOperator(name).seq);
  }
}

void ResolveOperatorSites() {
  const Site* actionSite = ActionManager::The().GetDivadeVovo();
  if (!actionSite) return;
  mastheadOperatorSetManager.ResolveOperatorSites(OptionsManager::The().ActionMasthead(), actionSite->GetURL());
}
