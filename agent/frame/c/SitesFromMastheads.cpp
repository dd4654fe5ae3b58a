/*
 * Turns signed masthead files into sites, or updates the site a masthead already belongs to. Each
 * public loader passes through LoadChecked, which reports the first failed check, so later code
 * works only with an authorized masthead that has a gather URL. AddSiteFromMasthead creates or
 * updates a site and, for the action site, also applies the masthead's settings and resolves
 * operator sites. The operator and custom forms share AddDerivedSite, which derives another URL
 * from the action masthead. A new site that fails halfway is reported and deleted again.
 */
#include <cstdio>
#include <string>

#include "ActionManager.h"
#include "AddSite.h"
#include "AdviceListReceiver.h"
#include "AdvicePool.h"
#include "ClientMain.h"
#include "EMsg.h"
#include "FileErrors.h"
#include "FileItem.h"
#include "FileUtilities.h"
#include "GatherManager.h"
#include "GuardReceiver.h"
#include "Masthead.h"
#include "MastheadOperatorSetManager.h"
#include "OptionsManager.h"
#include "PercentEncoding.h"
#include "RegistrationManager.h"
#include "SignedMessageMaker.h"
#include "Site.h"
#include "SiteMap.h"
#include "SiteType.h"
#include "StoragePath.h"
#include "UIConnect.h"

namespace {

constexpr VersionComparison kEqualVersion = 2;

Stringy Text(const URL& url) {
  const ConstData text = url.TextWithFragment();
  return Stringy(reinterpret_cast<const char*>(text.m_start), text.Length());
}

bool IsActionType(MastheadType type) { return type == cActionMasthead || type == cEvaluationActionMasthead; }

// Loads with the relevance guard (or the one that evaluates nothing) and
// runs the checks every loader shares; false with the debug message of the
// first that fails.
bool LoadChecked(Masthead& masthead, const FileLocation& file, bool withRelevance, bool actionOnly) {
  try {
    if (withRelevance) {
      // This guard supplies the evaluation context that the IsRelevant check below relies on.
      // Loads with the base guard skip that check.
      GuardReceiver guard(AdviceListReceiver::context);
      masthead.Load(file, file, guard);
    } else {
      GuardReceiverBase guard;
      masthead.Load(file, file, guard);
    }
  } catch (const NoAuthorizedSignature&) {
    EMsg::MastheadInvalidSignature();
    return false;
  } catch (...) {
    EMsg::MastheadLoadFailure();
    return false;
  }
  if (masthead.GetVersionComparison() != kEqualVersion || !masthead.IsAuthorized() ||
      masthead.GatherURL().TextWithFragment().Length() == 0) {
    EMsg::MastheadIncompatible();
    return false;
  }
  if (withRelevance && !masthead.IsRelevant()) {
    EMsg::MastheadNotRelevant();
    return false;
  }
  if (actionOnly && !IsActionType(masthead.GetMastheadType())) {
    EMsg::MastheadIncompatible();
    return false;
  }
  return true;
}

// A copy beside the target, renamed over it: a crash leaves the old or the
// new file whole, never none.
void CopyOver(const FileLocation& source, const FileLocation& target) {
  // The temporary file lies in the target's own directory, so the move can be a rename within one
  // file system.
  const FileLocation temporary((std::string(target.FullPathName()) + ".new").c_str());
  FileUtilities::ForceCopyFile(source, temporary);
  FileUtilities::ForceMoveFile(temporary, target);
}

// The action masthead's settings, and its operator sites when its operator
// list changed.
void ApplyAndResolve(const Masthead& masthead, const FileLocation& file) {
  ApplyDivadeVovoMasthead(masthead);
  // The settings above are applied on each call, but operator sites are resolved only when
  // UpdateSet reports a change.
  if (mastheadOperatorSetManager.UpdateSet(file, masthead)) {
    mastheadOperatorSetManager.ResolveOperatorSites(file, masthead.GatherURL());
  }
}

unsigned long RepeatSeconds(const Masthead& masthead) {
  // Whole seconds, rounded down: 1500000 microseconds give 1, and anything under a second gives 0.
  return static_cast<unsigned long>(masthead.UpdatePeriod().Microseconds() / 1000000);
}

// Call only from inside a catch block: the bare throw picks up the exception being handled, and
// with none active it would end the program.
void SiteCreationFailed() {
  try {
    throw;
  } catch (const DiskFullError&) {
    EMsg::DiskFullError();
  } catch (const FilePermissionError&) {
    EMsg::FilePermissionError();
  } catch (const FileIOError&) {
    EMsg::FileIOError();
  } catch (const FormatError&) {
    EMsg::FormatError();
  } catch (...) {
    EMsg::UnexpectedError();
  }
}

// The operator and custom forms: the site of the URL derive gives for the
// action masthead, made by add when no site has that URL yet.
template <typename Derive, typename Add>
Site* AddDerivedSite(const FileLocation& file, Derive derive, Add add) {
  Masthead masthead;
  // Relevance is not evaluated here, but the masthead must be of an action type.
  if (!LoadChecked(masthead, file, false, true)) return nullptr;
  Site* site = nullptr;
  try {
    // A site found by its derived URL is returned untouched, without a save or a notice to the
    // display, so repeated calls do not create duplicates.
    if (Site* existing = Site::FindSite(derive(masthead.GatherURL()))) return existing;
    site = add(masthead);
    if (!site) return nullptr;
    site->SetPublisherRepeat(RepeatSeconds(masthead));
    site->Save(0);
    AdvicePool::sitesChanged = true;
    UIConnect::NewSite(*site);
    return site;
  } catch (...) {
    // Reported first, while the exception is still current. The site is null when the failure came
    // before add returned, and then there is nothing to delete.
    SiteCreationFailed();
    if (site) Site::DeleteSite(*site);
    return nullptr;
  }
}

}  // namespace

void StoreSiteMasthead(const Site& site, const FileLocation& masthead) {
  const FileLocation stored = StoragePath::SiteMastheadLocation(site.GetLocalFolder());
  const FileLocation alternate = StoragePath::SiteAlternateMastheadLocation(site.GetLocalFolder());
  // The lower-case copy goes first: left in place it would keep the masthead
  // this one replaces.
  // Removed itself, never what a link there names: the copy below is made
  // anew in its place.
  FileUtilities::RemoveEntry(alternate);
  CopyOver(masthead, stored);
  FileItem item;
  // The two names differ only in case. On a file system that ignores case the lookup finds the
  // file just stored and no second copy is made; elsewhere the alternate is missing and gets
  // written.
  if (!item.TryToGet(alternate)) FileUtilities::ForceCopyFile(masthead, alternate);
}

// The strictest use of LoadChecked: the masthead must be both relevant and of an action type.
bool LoadDivadeVovoMasthead(Masthead& masthead, const FileLocation& file) {
  return LoadChecked(masthead, file, true, true);
}

void ApplyDivadeVovoMasthead(const Masthead& masthead) {
  OptionsManager& options = OptionsManager::The();
  options.SetRegistrationUrl(Text(masthead.RegistrationURL()));
  options.SetReportUrl(Text(masthead.ReportURL()));
  options.SetMirrorGatherUrl(Text(masthead.MirrorGatherURL()));
  options.SetMirrorDownloadUrl(Text(masthead.MirrorDownloadURL()));
  // Emptied before it is refilled, so that sites listed only by the previous masthead do not stay
  // omitted.
  options.ResetActionLockOmit();
  for (std::uint32_t i = 0; i < masthead.ActionLockOmitSiteCount(); ++i) {
    options.SetActionLockOmitSite(masthead.ActionLockOmitSite(i));
  }
  options.SetActionLockController(masthead.ActionLockController().Text());
  options.SetActionLockInitialMastheadValue(masthead.ActionLockInitial());
}

Site* AddSiteFromMasthead(const FileLocation& file, bool actionSite) {
  Masthead masthead;
  if (!LoadChecked(masthead, file, true, false)) return nullptr;
  Site* existing = nullptr;
  // Retired URLs are tried before the current one, and the first match ends the search. If a
  // masthead for URL B retires URL A, the site at A is found and moved to B below instead of a
  // second site being made.
  for (std::uint32_t i = 0; i < masthead.CertRetiredURLCount() && !existing; ++i) {
    existing = Site::FindSite(masthead.CertRetiredURL(i));
  }
  if (!existing) existing = Site::FindSite(masthead.GatherURL());
  const bool actionType = IsActionType(masthead.GetMastheadType());
  const unsigned long repeat = RepeatSeconds(masthead);

  if (!existing) {
    // Only one action site may exist. ClientReset clears the pointer before it comes here for that
    // reason.
    if (ActionManager::The().GetDivadeVovo() && actionType) {
      EMsg::ReplaceMastheadFailed();
      return nullptr;
    }
    Site* site = nullptr;
    try {
      // The site comes first because its local folder decides where the masthead is stored. Saving
      // and announcing follow, so evaluation and display hear of the site only once it is on disk.
      site = AddSite(masthead).GetSite();
      if (!site) return nullptr;
      StoreSiteMasthead(*site, file);
      site->SetPublisherRepeat(repeat);
      site->Save(0);
      AdvicePool::sitesChanged = true;
      UIConnect::NewSite(*site);
      if (actionSite && actionType) ApplyAndResolve(masthead, file);
      return site;
    } catch (...) {
      SiteCreationFailed();
      if (site) Site::DeleteSite(*site);
      return nullptr;
    }
  }

  // With actionSite set, as ClientReset does, the file is already the stored action masthead.
  // Otherwise a masthead for the master site must first be stored as such, and a failure there
  // returns before the site or the settings have changed.
  if (existing->IsMasterDivadeVovo() || actionSite) {
    if (!actionSite && !OptionsManager::The().SetActionMasthead(file)) {
      EMsg::ReplaceMastheadFailed();
      return nullptr;
    }
    ApplyAndResolve(masthead, file);
  }
  StoreSiteMasthead(*existing, file);
  // This moves a site that was found through a retired URL to its current one.
  existing->SetSiteLocator(masthead.GatherURL());
  existing->SetPublisherRepeat(repeat);
  UIConnect::UpdateSite(*existing);
  AdvicePool::sitesChanged = true;
  return existing;
}

// The lookup and the creation get the same sequence number. The URL built here has to match the
// one AddSite gives the site, or an existing operator site would not be recognized.
Site* AddOperatorSiteFromMasthead(const FileLocation& actionMasthead, const char* operatorName,
                                  unsigned long sequenceNumber) {
  return AddDerivedSite(
      actionMasthead, [&](const URL& url) { return BuildOperatorGatherURL(url, sequenceNumber); },
      [&](const Masthead& masthead) { return AddSite(masthead, operatorName, sequenceNumber).GetSite(); });
}

// As for operator sites, with the tag instead of the sequence number deciding which site is meant.
Site* AddCustomSiteFromMasthead(const FileLocation& actionMasthead, const char* tag) {
  return AddDerivedSite(
      actionMasthead, [&](const URL& url) { return BuildCustomSiteGatherURL(url, tag); },
      [&](const Masthead& masthead) { return AddSite(masthead, tag).GetSite(); });
}
