/*
 * Takes the agent through its start-up checks and set-up in a fixed order: system requirements,
 * engine, storage, inspectors, hooks and then the action site. A step that fails reports through
 * EMsg, and its stop reason goes to the ControlManager by way of Stop. Initialize then returns
 * false at once, so later steps can count on the earlier ones having succeeded.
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

namespace {

// The evaluator interface this agent speaks.
constexpr const char kOwnEvaluatorRange[] = "10-10";

// The result is false whatever the reason, so a failing check can record its reason and leave
// Initialize in a single return statement.
bool Stop(StopReason reason) {
  ControlManager::The().SetStopRequest(reason);
  return false;
}

// Steps 4 and 5: the engine is there, fits this agent and loads.
StopReason CheckEngine() {
  const FileLocation& engine = StoragePath::GetEngineLocation();
  FileItem item;
  if (!item.TryToGet(engine)) {
    EMsg::MissingEngine();
    return stopreason::kMissingEngine;
  }
  VerRange engineRange;
  Stringy moduleName;
  VerRange own;
  VerRange::TextToVerRange(kOwnEvaluatorRange, own);
  // The chain stops at the first failure, so the engine is loaded only after its ranges and module
  // name have passed. The evaluator ranges need only overlap: with 10-10 here, an engine range of
  // 9-10 fits, since neither 10 < 9 nor 10 > 10 holds, while 11-12 is refused because 10 < 11.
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
  // The detail may be null, in which case the overload without it is used.
  if (detail) {
    EMsg::DebugMessage(text, detail);
  } else {
    EMsg::DebugMessage(text);
  }
}

// Step 11 onwards need the masthead reader; until it is there no masthead
// verifies, and the agent refuses to start without a verified one.
bool LoadActionSite() {
  OptionsManager::The().ActionMasthead();
  EMsg::DebugMessage("Failed to load action site masthead.");
  EMsg::FailedToLoadDivadeVovo();
  return Stop(stopreason::kFailedLoadingActionSiteMasthead);
}

}  // namespace

// Stays null until Initialize has passed the engine and storage checks, so code that can run
// earlier must test it.
PersistentX509RevocationStore* revocationStore = nullptr;

Site* AddSiteFromMasthead(const FileLocation&, bool) {
  // No masthead is read yet, so none is accepted.
  EMsg::MastheadLoadFailure();
  return nullptr;
}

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
  // Relies on kNone converting to false; any other reason enters the branch and ends the start-up.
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
  revocationStore = new PersistentX509RevocationStore(options.GetRevocationLocation());
  budget.Balance(0);

  if (!LoadActionSite()) return false;

  budget.Balance(0);
  ProcessTable::TheProcessTable().RefreshConflictTable();
  ProcessTable::TheProcessTable().RefreshTrickleConflictTable();
  SelectDownloadModule();

  AdvicePool::sitesChanged = false;
  GatherManager::The();
  EvaluationManager::The();

  const FileLocation& global = StoragePath::GetGlobalLocation();
  ClientDownloadManager::The().SetStoragePath(FileLocation(global, cRESERVED_DIRECTORY_DOWNLOAD));
  ClientDownloadManager::The().SetCacheLoc(FileLocation(global, cRESERVED_DIRECTORY_CACHE));
  return true;
}
