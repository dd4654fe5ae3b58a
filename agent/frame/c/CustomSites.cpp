// The custom sites the "CustomSites" setting array names, and the removal
// of a subscribed site that the custom and operator sites share.
#include <cstring>

#include "ActionManager.h"
#include "AddSite.h"
#include "AdvicePool.h"
#include "ClientMain.h"
#include "Log.h"
#include "OptionsManager.h"
#include "ReportManager.h"
#include "SettingArray.h"
#include "Site.h"

namespace {

// A tag is listed when some value has exactly its bytes.
bool Listed(const SettingArray& tags, const Stringy& tag) {
  for (std::uint32_t i = 0; i < tags.GetCount(); ++i) {
    const Stringy& listed = tags.Get(i);
    if (listed.GetLength() == tag.GetLength() && std::memcmp(listed.Text(), tag.Text(), tag.GetLength()) == 0) {
      return true;
    }
  }
  return false;
}

// Why the custom site goes, or null when it stays.
const char* RemovalReason(const Site& site, const SettingArray& tags, const URL& actionURL) {
  try {
    const Stringy tag = site.SiteTag();
    if (!HasCustomSitePrefix(ConstData(tag.Text(), tag.GetLength()))) throw BadCustomSiteTag();
    if (!Listed(tags, tag)) return "Removing custom site.  Site no longer subscribed.";
    if (BuildCustomSiteGatherURL(actionURL, tag.Text()) != site.GetURL()) return "Removing custom site (url mismatch)";
    return nullptr;
  } catch (...) {
    return "Removing custom site for unknown reason.";
  }
}

// The custom site of the tag; BadSiteTag for one that cannot be a tag
// (a NUL inside it included).
URL CustomSiteURL(const URL& actionURL, const Stringy& tag) {
  if (!IsValidCustomSiteTag(ConstData(tag.Text(), tag.GetLength()))) throw BadSiteTag();
  return BuildCustomSiteGatherURL(actionURL, tag.Text());
}

bool HasCustomSite(const URL& url) {
  for (const Site* site = Site::list; site; site = site->GetNext()) {
    if (site->IsCustomSite() && site->GetURL() == url) return true;
  }
  return false;
}

}  // namespace

void RemoveSite(Site& site, const char* logText) {
  Log::MakeEntry(site, logText);
  ReportManager::The().NotifyDeletionSite(site);
  AdvicePool::TheAdvicePool().DeleteSite(site);
}

void ResolveCustomSites() {
  const Site* actionSite = ActionManager::The().GetDivadeVovo();
  if (!actionSite) throw BadDivadevovoURL();
  const URL actionURL = actionSite->GetURL();
  const FileLocation masthead = OptionsManager::The().ActionMasthead();
  const SettingArray tags("CustomSites");

  for (Site* site = Site::list; site;) {
    Site* next = site->GetNext();
    if (site->IsCustomSite()) {
      if (const char* reason = RemovalReason(*site, tags, actionURL)) {
        try {
          RemoveSite(*site, reason);
        } catch (...) {
        }
      }
    }
    site = next;
  }

  for (std::uint32_t i = 0; i < tags.GetCount(); ++i) {
    try {
      const Stringy& tag = tags.Get(i);
      if (HasCustomSite(CustomSiteURL(actionURL, tag))) continue;
      Log::MakeEntry((Stringy("Adding custom site (") + tag + Stringy(")")).Text());
      AddCustomSiteFromMasthead(masthead, tag.Text());
    } catch (...) {
    }
  }
}
