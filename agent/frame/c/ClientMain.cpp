/*
 * Runs the agent from its entry point to its exit. ClientMain takes the single-instance lock, then
 * hands one ClientRun to StartUp and, if that succeeds, to ServiceLoop. A start-up step that fails
 * leaves its reason in ControlManager as a stop request, and that stored reason is what ClientMain
 * returns. The upload worker and the measure logger belong to the ClientRun and are released
 * before Finish writes the shutdown record and gives up the lock. The steps of StartUp depend on
 * each other: registration needs the action site that Initialize loads and the logger built just
 * before it.
 */
#include "ClientMain.h"

#include <clocale>
#include <string>

#include "AgentPlatform.h"
#include "AgentVersion.h"
#include "ActionManager.h"
#include "ActionStateBlock.h"
#include "AdviceList.h"
#include "ClientCpuBudget.h"
#include "CommandPollingManager.h"
#include "Configuration.h"
#include "ControlManager.h"
#include "EMsg.h"
#include "EvaluationManager.h"
#include "FileErrors.h"
#include "InspectorContext.h"
#include "Log.h"
#include "MessageLocation.h"
#include "NetworkServicesSetup.h"
#include "NotationFile.h"
#include "OptionsManager.h"
#include "PersistentX509RevocationStore.h"
#include "RegistrationManager.h"
#include "ReservedNames.h"
#include "Site.h"
#include "StoragePath.h"

namespace {

// Set for good by the first UpdateClientProcessTable(true).
bool processTableSticky = false;

constexpr const char kUploadArea[] = "KLDClient";
constexpr const char kUploadSection[] = "UploadManager";

// The value object is built and loaded afresh on every call, so nothing is cached here.
Stringy UploadText(const char* name, const char* defaultValue) {
  ConfigurationString value(ConfigurationType(2), kUploadArea, kUploadSection, name, defaultValue);
  value.Load();
  return value.Get();
}

std::uint32_t UploadNumber(const char* name, std::uint32_t defaultValue) {
  ConfigurationNumber value(ConfigurationType(2), kUploadArea, kUploadSection, name, defaultValue);
  value.Load();
  return value.Get();
}

void SetProxy(AuthenticationHandler& handler) {
  OptionsManager& options = OptionsManager::The();
  handler.Set(options.GetProxyUser().Text(), options.GetProxyPass().Text(), nullptr, nullptr,
              options.GetProxyServer().Text(), options.GetProxyPort());
}

// A plain function, so that its address can be handed to RegisterAgent, which has no other link to
// the stop request in its arguments.
bool StopRequested() { return ControlManager::The().GetStopRequest(); }

// Step 12 of the start-up and the report step of the loop share it.
void ApplyStatisticsSwitch(ClientRun& run, bool on) {
  ProcessTable& table = ProcessTable::TheProcessTable();
  // The table gets a bare pointer, or null when statistics are off; the run keeps ownership of the
  // logger.
  table.SetMeasureLogger(on ? run.m_measureLogger.get() : nullptr);
}

// Builds the upload worker in a fixed order: construct, configure, then resume.
// ConfigureUploadManager has to come before Resume, because it returns at once for a worker that
// is not paused.
void CreateUploadWorker(ClientRun& run) {
  const FileLocation global = StoragePath::GetGlobalLocation();
  const FileLocation defaultBuffer(global, "Upload");
  const Stringy buffer = UploadText("BufferDirectory", defaultBuffer.FullPathName());
  ArchiveManager::SetBufferDirectory(FileLocation(buffer.Text()));
  ArchiveManager::The();
  FileLocation temporary;
  TemporaryClientDataFileLocation(temporary, "upl");
  run.m_uploadManager = std::make_unique<UploadManager>("KLDClient", true, temporary);
  ConfigureUploadManager(run.m_uploadManager.get());
  // An agent that is unregistered, or whose registration is not upload compatible, still gets a
  // configured worker, but without a root URL, without proxy credentials and without the Resume.
  if (!ControlManager::The().IsUnregistered() && RegistrationManager::The().IsUploadCompatible()) {
    OptionsManager& options = OptionsManager::The();
    options.BuildUploadParentRelay(run.m_parentRelay);
    run.m_uploadManager->SetRootURL(run.m_parentRelay.Text());
    run.m_uploadManager->SetAuthHandler(options.GetProxyUser().Text(), options.GetProxyPass().Text(), nullptr,
                                        nullptr, options.GetProxyServer().Text(), options.GetProxyPort());
    run.m_uploadManager->Resume(30);
  }
}

// The action the last stop cut off gets its record repaired, found as the
// action-site message with the stored id that is a leaf or group leader;
// the stored id goes in every case.
void RepairInterruptedAction(OptionsManager& options) {
  // An id of 0 stands for no interrupted action, and the search is skipped.
  const std::uint32_t id = options.GetActiveActionId();
  if (id != 0 && AdviceList::Exists()) {
    try {
      const AdviceList& list = AdviceList::TheAdviceList();
      for (unsigned long i = 0; i < list.Count(); ++i) {
        const MessageLocation& location = list[i];
        const Site* site = location.GetSite();
        if (!site || !site->IsAnyDivadeVovo() || location.GetMessageId() != id || !list.IsLeafOrGroupLeader(location, i))
          continue;
        NotationReference notation(location);
        ResetInterruptedActionNotation(notation.Set().StateBlock());
        // The first matching message ends the search, so at most one record is changed.
        break;
      }
    } catch (...) {
      // A repair that fails leaves the record as it was; the start goes on.
    }
  }
  // Runs after a failed repair too, so the next start does not go looking for the same action
  // again.
  options.SetActiveActionId(0);
}

// Start-up from the options to the service loop; false when the shutdown
// tail must follow (a stop was requested with the reason).
bool StartUp(ClientRun& run) {
  ControlManager& control = ControlManager::The();
  OptionsManager& options = OptionsManager::The();
  EMsg::SetLogDetail();
  EMsg::Starting();
  Log::MakeEntry((std::string("Starting client version ") + kAgentVersion).c_str());

  ApplyActionLocale();
  options.SetSavedProcessStackLimit(static_cast<std::uint32_t>(AdjustStackLimit(1048576)));
  EvaluationManager::The();
  options.SetRelayControlServer(Stringy());

  run.m_lastCommand = ControlCommand();
  ClientCpuBudget& budget = ClientCpuBudget::The();
  budget.Balance(0);
  SetProxy(run.m_handler);

  // Initialize returns false with a stop request already set, so no reason is added here.
  if (!Initialize()) return false;

  Site* actionSite = ActionManager::The().GetDivadeVovo();
  if (!actionSite) {
    control.SetStopRequest(stopreason::kNoInitialActionSite);
    return false;
  }
  const FileLocation actionFolder = StoragePath::SiteAdviceLocation(actionSite->GetName().Text());
  options.SetDivadeVovoInfo(actionSite->GetURL());
  control.InitIPAddressList();
  // True when a relay selection is forced or due by the timer, or when the stored relay is no
  // longer valid. RegisterAgent below receives the negated value.
  const bool needRelaySelect = control.InitLastRelaySelectTime(actionFolder, actionSite->GetURL().TextWithFragment());

  const FileLocation global = StoragePath::GetGlobalLocation();
  // Built before the registration because RegisterAgent takes the logger by reference.
  run.m_measureLogger = std::make_unique<ClientMeasureLogger>(
      FileLocation(global, "measure.log"), FileLocation(global, "measure.tmp"), FileLocation(global, "measure.tim"),
      300);

  if (!RegisterAgent(actionSite->GetURL(), actionFolder, !needRelaySelect, *run.m_measureLogger, &StopRequested)) {
    control.SetStopRequest(stopreason::kInitialRegistrationFailure);
    return false;
  }

  run.m_statisticsFolder = FileLocation(global, cRESERVED_USAGE_DIRECTORY_STATISTICS);
  ProcessTable& table = ProcessTable::TheProcessTable();
  table.SetWritable(true);
  table.RefreshConfigurationStatistics(run.m_statisticsFolder);
  // Logging needs both the table's configuration, refreshed just above, and a registration that
  // allows it; hence its place after RegisterAgent.
  run.m_statisticsOn = table.ServerStatisticsEnabled() && RegistrationManager::The().IsappLoggingCompatible();
  if (run.m_statisticsOn) {
    run.m_measureLogger->Startup();
    run.m_measureLogger->ProcessClientRestart();
  } else {
    run.m_measureLogger->Shutdown();
    run.m_measureLogger->Reset();
  }
  ApplyStatisticsSwitch(run, run.m_statisticsOn);
  // Passing true makes the table updates stick: later calls with false then refresh the table as
  // well.
  UpdateClientProcessTable(true);
  budget.Balance(0);

  // Loading the sites may have asked for a hard reset, for instance after a masthead change. A
  // pending reset is carried out here, once the agent has registered and before the upload worker
  // exists.
  if (control.GetClientResetPending() && !ClientReset(*run.m_measureLogger)) {
    control.SetStopRequest(stopreason::kInitialResetFailure);
    return false;
  }

  CreateUploadWorker(run);

  EvaluationManager& evaluation = EvaluationManager::The();
  if (!control.IsUnregistered()) evaluation.SetProcessingAction();
  evaluation.RestartSlow();
  control.ListenForCommands();
  control.SetGatherAllPending(true);

  // Needs the sites that Initialize loaded, since the record is found through the advice list, and
  // runs before the service loop is entered.
  RepairInterruptedAction(options);

  ActionManager::The().InitPendingRestart();
  ActionManager::The().UpdatePendingLogin();
  if (revocationStore) revocationStore->Store();
  EMsg::DebugMessage("Entering service loop");
  return true;
}

// The shutdown record, then the one release of the lock.
StopReason Finish(Stringy& reasonText) {
  ControlManager& control = ControlManager::The();
  // Written while the lock is still held. The text is also copied to the caller before the lock
  // goes.
  Log::ClientShutdown(control.GetStopReasonDescription());
  reasonText = Stringy(control.GetStopReasonDescription());
  ReleaseOnlyInstance();
  Log::Close();
  return control.GetStopReason();
}

// Must be called from inside a catch block: the bare throw raises the current exception again to
// sort it by type, and with no exception in flight it would end the process. An I/O error gets its
// text logged, and a failure of that log write is swallowed so that the stop request below is
// still set.
void UnexpectedException() {
  try {
    throw;
  } catch (const FileIOError& error) {
    try {
      Log::MakeEntry((std::string("Unhandled I/O error: ") + error.what()).c_str());
    } catch (...) {
    }
  } catch (...) {
  }
  ControlManager::The().SetStopRequest(stopreason::kUnexpectedError);
  EMsg::UnexpectedError();
}

}  // namespace

// Rewrites the record in place. Just the kCodeRecorded bit is cleared and the other flags are
// kept; the code becomes 0, and the action is closed at its current line with the present time as
// its end.
void ResetInterruptedActionNotation(std::uint8_t* actionRecord) {
  ActionStateBlock block(actionRecord);
  block.SetFlags(block.Flags() & ~ActionStateBlock::kCodeRecorded);
  block.SetCode(0);
  block.SetEndLine(block.CurrentLine());
  block.SetEndTime(Instant::Now());
  block.SetDistribution(0);
}

// Filled by CheckEngine from the engine's LanguageRegistrationRange, then passed to
// LoadInspectors, so it has no useful value before the engine check.
VerRange EngineInspectorInterfaceRange;

// Works in two stages. Until the lock is settled, failures return early; after that, every path
// goes through Finish or its fallback. The first parameter is unused.
StopReason ClientMain(void*, Stringy& reasonText) {
  ControlManager& control = ControlManager::The();
  InstallSubsystemHooks();
  InstallNetworkServices();
  CommandPollingManager::The();
  try {
    PlatformStoragePathSetup();
    // Another instance holds the lock, so this one leaves without writing a shutdown record and
    // reports kAlreadyRunning.
    if (!IsOnlyInstance()) {
      control.SetStopRequest(stopreason::kAlreadyRunning);
      reasonText = Stringy(control.GetStopReasonDescription());
      ReleaseOnlyInstance();
      Log::Close();
      return control.GetStopReason();
    }
  } catch (...) {
    // A folder where the lock's file goes: no instance can hold the lock,
    // so the start is refused for its storage, and says where.
    const std::string blocked = BlockedInstanceLock();
    if (!blocked.empty()) {
      control.SetStopRequest(stopreason::kStorageCreationError);
      try {
        Log::MakeEntry(("The single-instance lock file is not a file: " + blocked).c_str());
        return Finish(reasonText);
      } catch (...) {
        // Reached when the log cannot be written; the reason is then filled in without going
        // through the log.
        reasonText = Stringy(control.GetStopReasonDescription());
        return control.GetStopReason();
      }
    }
    // The lock could not even be tried (an unusable storage root): without
    // it nothing may be written, not even the shutdown record.
    control.SetStopRequest(stopreason::kUnexpectedError);
    reasonText = Stringy(control.GetStopReasonDescription());
    return control.GetStopReason();
  }

  // The inner try releases the workers on failure and passes the exception on; the outer one turns
  // it into a stop reason, so that Finish runs either way.
  try {
    ClientRun run;
    try {
      if (StartUp(run)) ServiceLoop(run);
      // The normal tail, also taken when StartUp returned false. After an exception the two resets
      // are repeated below, but Uninitialize is skipped.
      run.m_uploadManager.reset();
      run.m_measureLogger.reset();
      Uninitialize();
    } catch (...) {
      run.m_uploadManager.reset();
      run.m_measureLogger.reset();
      throw;
    }
  } catch (...) {
    try {
      UnexpectedException();
    } catch (...) {
    }
  }
  try {
    return Finish(reasonText);
  } catch (...) {
    // Finish may have thrown before it reached its own release, so the lock is given up here; the
    // stop reason still reaches the caller.
    ReleaseOnlyInstance();
    return control.GetStopReason();
  }
}

// Changes character handling alone: with LC_CTYPE, number and date formats keep their locale. When
// the option is off, the process locale is not touched.
void ApplyActionLocale() {
  OptionsManager& options = OptionsManager::The();
  if (!options.GetActionLocaleEnable()) return;
  Stringy locale;
  if (!options.GetActionLocale(locale)) locale = Stringy("");
  std::setlocale(LC_CTYPE, locale.Text());
}

// Does nothing for a null worker or one that is not paused, so new settings reach a worker only
// while it is paused.
void ConfigureUploadManager(UploadManager* worker) {
  if (!worker || !worker->IsPaused()) return;
  const FileLocation defaultBuffer(StoragePath::GetGlobalLocation(), "Upload");
  worker->SetBufferDirectory(UploadText("BufferDirectory", defaultBuffer.FullPathName()).Text());
  worker->SetParentURL(UploadText("ParentURL", "/cgi-bin/rovuvever/postfile.exe").Text());
  // The defaults are 131072, which is 128 times 1024, and a cleanup after 72 hours, which is three
  // days.
  worker->SetChunkSize(UploadNumber("ChunkSize", 131072));
  worker->SetThrottleKBPS(UploadNumber("ThrottleKBPS", 0));
  worker->SetCleanupHours(UploadNumber("CleanupHours", 72));
}

// Before the first call with true, a call with false does nothing; after it, both values start a
// new table loop with the current apparent server date.
void UpdateClientProcessTable(bool set) {
  if (set) processTableSticky = true;
  if (!processTableSticky) return;
  ProcessTable::TheProcessTable().BeginLoop(RegistrationManager::The().GetApparentServerDate(), ClientCpuBudget::The());
}

bool GetInspectorSystemData(InspectorSystemData* data) {
  if (!data) return false;
  data->m_actionLockController = static_cast<std::uint32_t>(OptionsManager::The().GetActionLockController());
  return true;
}
