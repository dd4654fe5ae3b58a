/*
 * Performs the checks and loads that must succeed before the agent can serve. Initialize goes from
 * the system and engine checks through storage, inspectors and trust data to the sites, and a
 * failing step leaves a stop request in ControlManager and makes it return false. LoadSites brings
 * up the action site first, because the other sites are loaded with it as their master. A failing
 * action site ends the start, while another site that fails is skipped. Stored data that does not
 * fit the action masthead leads to a pending client reset instead of a stop.
 */
#include "AgentPlatform.h"
#include "ClientCpuBudget.h"
#include "ClientDownloadManager.h"
#include "ClientMain.h"
#include "ControlManager.h"
#include "EMsg.h"
#include "AdviceList.h"
#include "AdvicePool.h"
#include "EvaluationManager.h"
#include "FileErrors.h"
#include "FileItem.h"
#include "GatherManager.h"
#include "InspectorLibraryList.h"
#include "MessagesDebugLog.h"
#include "OptionsManager.h"
#include "PersistentX509RevocationStore.h"
#include "RawInspectorEvaluator.h"
#include "ReservedNames.h"
#include "StoragePath.h"
#include "VerRange.h"
#include "ActionManager.h"
#include "FileUtilities.h"
#include "Log.h"
#include "Masthead.h"
#include "MastheadOperatorSetManager.h"
#include "MessageLocation.h"
#include "NotationFile.h"
#include "SignedMessageMaker.h"
#include "Site.h"
#include "SiteMap.h"
#include "SiteSignaturePolicies.h"

namespace {

// Ends the start-up checks after a stop was requested with its reason.
struct StopRequested {};

// The evaluator interface this agent speaks.
constexpr const char kOwnEvaluatorRange[] = "10-10";

// Returns false so that a caller can record the reason and leave in one statement.
bool Stop(StopReason reason) {
  ControlManager::The().SetStopRequest(reason);
  return false;
}

// Steps 4 and 5: the engine is there, fits this agent and loads.
StopReason CheckEngine() {
  const FileLocation& engine = StoragePath::GetEngineLocation();
  FileItem item;
  // A file that is not there is told apart from one that does not fit, since each has its own
  // message and stop reason.
  if (!item.TryToGet(engine)) {
    EMsg::MissingEngine();
    return stopreason::kMissingEngine;
  }
  VerRange engineRange;
  Stringy moduleName;
  VerRange own;
  VerRange::TextToVerRange(kOwnEvaluatorRange, own);
  // The tests run in order and end at the first failure, so the engine is loaded only once its
  // name and range fit. Ranges fit when they overlap: against the own 10-10, an engine range of
  // 8-12 passes, while 11-12 fails because 10 is below 11. The first call also fills
  // EngineInspectorInterfaceRange.
  const bool compatible =
      VerRange::GetVersionRanges(engine.FullPathName(), "EvaluatorRange", engineRange, "LanguageRegistrationRange",
                                 EngineInspectorInterfaceRange, moduleName) &&
      CompareIgnoreCase(moduleName.Text(), cRESERVED_FILENAME_ENGINE) == 0 &&
      !(own.m_high < engineRange.m_low || own.m_low > engineRange.m_high) &&
      RawInspectorEvaluator::LoadEngine(engine, moduleName);
  if (!compatible) {
    EMsg::IncompatibleEngine();
    return stopreason::kIncompatibleEngine;
  }
  return stopreason::kNone;
}

void MessagesDebugLineToDebugLog(const char* text, const char* detail) {
  if (detail) {
    EMsg::DebugMessage(text, detail);
  } else {
    EMsg::DebugMessage(text);
  }
}

// Must be called from a catch block, as it raises the current exception again to pick the message.
// Exceptions of other types are swallowed without one.
void ClassifyLoadFailure() {
  try {
    throw;
  } catch (const NoAuthorizedSignature&) {
    EMsg::MastheadInvalidSignature();
  } catch (const InvalidMastheadError&) {
    EMsg::MastheadLoadFailure();
  } catch (...) {
  }
}

// How long a start waits for room on a full disk before it tries again.
constexpr int kRoomWaitMilliseconds = 30000;

// A site whose working files find no room on the disk is not loaded by
// halves and not made anew (either would give up what its site data file
// holds): the start waits for room and loads it again. Null when a stop
// was requested meanwhile.
Site* LoadWhenThereIsRoom(const Stringy& name, const Site* master) {
  ControlManager& control = ControlManager::The();
  // Loops on a full disk only; any other exception goes to the caller, which decides whether the
  // site is remade or skipped.
  for (;;) {
    try {
      return Site::Load(name, master);
    } catch (const FileDiskFullError&) {
      // The failed attempt is dropped before the wait, so that the next Load starts from nothing
      // left half done.
      Site::DropFailedSite(name);
      EMsg::DiskFullError();
      EMsg::DebugMessage("No room on the disk for the working files of site; waiting to load it again", name.Text());
    }
    control.Sleep(kRoomWaitMilliseconds, false);
    // Tested after the sleep, so a stop requested during the wait ends the loop before another
    // load is tried.
    if (control.GetStopRequest()) return nullptr;
  }
}

// The action site from the map, or made anew from its masthead.
Site* BringUpActionSite(const Masthead& masthead, const FileLocation& file) {
  EMsg::DebugMessage("Adding sites");
  const SiteMap* entry = SiteMapHolder::SearchForSiteLocator(masthead.GatherURL());
  // Not in the map under the masthead's gather URL, so the site is created. Failure sets its own
  // stop reason here, which LoadSites then leaves in place.
  if (!entry) {
    try {
      return AddSiteFromMasthead(file, true);
    } catch (...) {
      EMsg::DebugMessage("Failed to add action site from masthead");
      ControlManager::The().SetStopRequest(stopreason::kFailedLoadingActionSiteFromMasthead);
      return nullptr;
    }
  }
  try {
    Site* site = LoadWhenThereIsRoom(entry->m_name, nullptr);
    // Null means a stop was requested during the wait for room; there is then no site to apply the
    // masthead to.
    if (site) ApplyDivadeVovoMasthead(masthead);
    return site;
  } catch (...) {
    // Any load failure other than a full disk leads to a rebuild: the failed site is dropped
    // first, then added anew from the masthead, and a full report is requested.
    ClassifyLoadFailure();
    EMsg::DebugMessage("Failed Loading Action Site.  Automatically reinitialize.");
    OptionsManager::The().SetFullReportNeeded(true);
    Site::DropFailedSite(entry->m_name);
    try {
      return AddSiteFromMasthead(file, true);
    } catch (...) {
      // No stop reason is set on this path; LoadSites sees the null and sets
      // kFailedLoadingActionSite.
      return nullptr;
    }
  }
}

// Every other site of the map; a site that fails is skipped.
void LoadOtherSites(Site& actionSite) {
  OptionsManager& options = OptionsManager::The();
  for (const SiteMap* entry = SiteMapHolder::list; entry; entry = entry->m_next) {
    ClientCpuBudget::The().Balance(0);
    if (ControlManager::The().GetStopRequest()) return;
    // Skips the action site, which is already up, and any URL that has a loaded site, so a URL
    // listed twice is loaded once.
    if (entry->m_url == actionSite.GetURL() || Site::FindSite(entry->m_url)) continue;
    try {
      Site* site = LoadWhenThereIsRoom(entry->m_name, &actionSite);
      // Comes before the null test, because a wait broken off by a stop also returns null and must
      // not be reported as a failed site.
      if (ControlManager::The().GetStopRequest()) return;
      if (!site) {
        options.SetFullReportNeeded(true);
        EMsg::FailedToLoadSite(entry->m_name, entry->m_url);
      } else if (!site->IsOperatorSite() && !site->GetType().IsCustom() &&
                 (site->GetMastheadType() == cActionMasthead || site->GetMastheadType() == cEvaluationActionMasthead)) {
        // A site with an action masthead that is neither the action site nor an operator or custom
        // site is left from another action site. It is deleted, and with the computer id and
        // registration count set to 0 and a hard reset pending, the agent's old identity is given
        // up.
        Site::DeleteSite(*site);
        ControlManager& control = ControlManager::The();
        control.SetHardClientResetPending();
        control.ForceRelaySelect();
        options.SetComputerId(0);
        options.SetRegistrationCount(0);
        options.SetFullReportNeeded(true);
        Log::MakeEntry("Old action site url mismatch, starting client reset");
      }
    } catch (const MastheadNotRelevant&) {
      options.SetFullReportNeeded(true);
      EMsg::MastheadNotRelevant(entry->m_name, entry->m_url);
    } catch (...) {
      options.SetFullReportNeeded(true);
      ClassifyLoadFailure();
      EMsg::FailedToLoadSite(entry->m_name, entry->m_url);
    }
  }
}

// A changed action masthead: copied in when it signs the stored file list,
// else a hard client reset.
void NoticeChangedMasthead(Site& actionSite, const FileLocation& file) {
  const FileLocation stored = StoragePath::SiteMastheadLocation(actionSite.GetLocalFolder());
  // Files with the same content need nothing more, which is the usual end of this check.
  if (FileUtilities::SameFileContent(stored, file)) return;
  EMsg::DebugMessage("Action site masthead changed");
  // The new masthead is tested against the file list already stored for the site. If it does not
  // fit, the stored masthead is not overwritten here, and the start goes on with a hard reset
  // pending.
  if (!ValidFileList(file, StoragePath::SiteFileList(actionSite.GetLocalFolder()))) {
    Log::MakeEntry("Action site masthead keys are not compatible, starting client reset");
    OptionsManager& options = OptionsManager::The();
    ControlManager::The().SetHardClientResetPending();
    options.SetComputerId(0);
    options.SetRegistrationCount(0);
    options.SetFullReportNeeded(true);
    return;
  }
  EMsg::DebugMessage("Action site masthead keys are compatible");
  try {
    StoreSiteMasthead(actionSite, file);
  } catch (...) {
    EMsg::FailedToLoadDivadeVovo();
    ControlManager::The().SetStopRequest(stopreason::kUnexpectedErrorLoadingSites);
    // Thrown once the reason is set; LoadSites catches it and returns false without replacing that
    // reason.
    throw StopRequested();
  }
}

// Steps 10 to 15: the site map, the action masthead and every site.
bool LoadSites(Masthead& masthead) {
  SiteMapHolder::FindAll(true, nullptr, &EMsg::MessageLoadSiteFailed);
  ClientCpuBudget::The().Balance(0);

  const FileLocation file = OptionsManager::The().ActionMasthead();
  try {
    // A masthead that is refused and one that raises an exception end the start with different
    // stop reasons.
    if (!LoadDivadeVovoMasthead(masthead, file)) {
      EMsg::DebugMessage("Failed to load action site masthead.");
      EMsg::FailedToLoadDivadeVovo();
      return Stop(stopreason::kFailedLoadingActionSiteMasthead);
    }
  } catch (...) {
    EMsg::DebugMessage("Unexpected error loading action site masthead.");
    EMsg::FailedToLoadDivadeVovo();
    return Stop(stopreason::kUnexpectedErrorLoadingActionSiteMasthead);
  }

  Site* actionSite = nullptr;
  try {
    actionSite = BringUpActionSite(masthead, file);
    // A stop request already present is kept, whether from a wait for room or from the failed
    // creation; otherwise the general reason below would replace it.
    if (ControlManager::The().GetStopRequest() && !actionSite) return false;
    if (!actionSite) {
      EMsg::FailedToLoadDivadeVovo();
      return Stop(stopreason::kFailedLoadingActionSite);
    }
    actionSite->SetMasterActionType();
    // Made known to ActionManager before the other sites load. Initialize relies on it later when
    // it asks for the action site's URL without a null test.
    ActionManager::The().SetDivadeVovo(actionSite);
    EMsg::DebugMessage("Adding sites in map");
    LoadOtherSites(*actionSite);
  } catch (...) {
    EMsg::DebugMessage("Unexpected error loading sites.");
    return Stop(stopreason::kUnexpectedErrorLoadingSites);
  }
  // Stopped while waiting for room on the disk.
  if (ControlManager::The().GetStopRequest()) return false;
  try {
    NoticeChangedMasthead(*actionSite, file);
  } catch (const StopRequested&) {
    return false;
  }
  return true;
}

}  // namespace

// Null until Initialize creates the store; StartUp tests the pointer before it calls Store.
PersistentX509RevocationStore* revocationStore = nullptr;

// The order matters: the engine check supplies the range for the inspectors, storage is created
// before the sites are read from it, and trust data is configured before a masthead is loaded.
bool Initialize() {
  ClientCpuBudget& budget = ClientCpuBudget::The();
  ControlManager::The();
  OptionsManager& options = OptionsManager::The();
  SetNewHandler();

  if (!HasMinimumSystemRequirements()) {
    EMsg::MinimumSystemRequirements();
    return Stop(stopreason::kMinimumSystemRequirements);
  }
  AddApplicationToModuleList();
  // kNone tests as false, so the branch is entered only with a real reason.
  if (const StopReason reason = CheckEngine()) return Stop(reason);

  EMsg::SetStateRunning();
  budget.Balance(0);
  if (!StoragePath::Create()) {
    EMsg::StorageCreationError();
    return Stop(stopreason::kStorageCreationError);
  }
  options.TransferOldActionLock();
  LoadInspectors(EngineInspectorInterfaceRange);

  SetMessagesDebugHook(&MessagesDebugLineToDebugLog);
  // Unusable trust data cannot verify the action masthead: the start-up
  // stops where a masthead that does not verify stops it.
  if (!ConfigureTrustAnchors()) {
    EMsg::FailedToLoadDivadeVovo();
    return Stop(stopreason::kFailedLoadingActionSiteMasthead);
  }
  revocationStore = new PersistentX509RevocationStore(options.GetRevocationLocation());
  budget.Balance(0);

  // Filled by LoadSites and used again below to update the operator set.
  Masthead masthead;
  if (!LoadSites(masthead)) return false;

  budget.Balance(0);
  ProcessTable::TheProcessTable().RefreshConflictTable();
  ProcessTable::TheProcessTable().RefreshTrickleConflictTable();
  SelectDownloadModule();

  // Cleared after the loading, so the sites brought up during the start do not count as a later
  // change.
  AdvicePool::sitesChanged = false;
  // The results of these calls are not used; they make sure the shared instances exist from this
  // point on.
  NotationCache::TheNotationCache();
  MessageCache::TheMessageCache();
  GatherManager::The();
  EvaluationManager::The();

  const FileLocation& global = StoragePath::GetGlobalLocation();
  ClientDownloadManager::The().SetStoragePath(FileLocation(global, cRESERVED_DIRECTORY_DOWNLOAD));
  ClientDownloadManager::The().SetCacheLoc(FileLocation(global, cRESERVED_DIRECTORY_CACHE));

  // The operator and custom sites follow the action masthead and the
  // settings.
  const FileLocation file = options.ActionMasthead();
  // The set is updated before its sites are resolved. ResolveCustomSites throws when there is no
  // action site, which cannot happen here because LoadSites has succeeded.
  mastheadOperatorSetManager.UpdateSet(file, masthead);
  mastheadOperatorSetManager.ResolveOperatorSites(file, ActionManager::The().GetDivadeVovo()->GetURL());
  ResolveCustomSites();
  return true;
}
