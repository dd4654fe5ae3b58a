#include <string>

#include "ActionManager.h"
#include "AgentPlatform.h"
#include "ClientCpuBudget.h"
#include "ClientDownloadManager.h"
#include "ClientMain.h"
#include "CommandPollingManager.h"
#include "ControlManager.h"
#include "EMsg.h"
#include "FileErrors.h"
#include "AdviceList.h"
#include "AdvicePool.h"
#include "EvaluationManager.h"
#include "GatherManager.h"
#include "HostSelectorEntry.h"
#include "Log.h"
#include "OptionsManager.h"
#include "RegistrationManager.h"
#include "RelaySelector.h"
#include "ReportManager.h"
#include "Site.h"
#include "StoragePath.h"
#include "TimeObject.h"

namespace {

ControlCommand actionCommand;

// The loop's own values, made on first use.
struct LoopState {
  bool m_ipChangeKnown = false;
  Instant m_lastIPChange;
  Instant m_lastPoll = Instant(0);
};

LoopState& Loop() {
  static LoopState state;
  return state;
}

constexpr std::uint32_t kRelayIdle = 0;
constexpr std::uint32_t kRelayDone = 6;
constexpr long long kMicrosecondsPerSecond = 1000000;

ControlCommand Last(CommandId id) {
  ControlCommand command;
  command.m_id = id;
  return command;
}

bool StopCheck() { return ControlManager::The().GetStopRequest(); }

// A full disk fails the step of the loop it meets, as any other failure of
// that step: the loop goes on, and the step comes again when it is due.
template <typename Step>
void FullDiskFailsTheStep(Step step) {
  try {
    step();
  } catch (const FileDiskFullError&) {
    EMsg::DiskFullError();
  }
}

void Balance() { ClientCpuBudget::The().Balance(0); }

void RefreshProxy(ClientRun& run) {
  OptionsManager& options = OptionsManager::The();
  if (!options.RefreshCommunicationControls()) return;
  run.m_handler.Set(options.GetProxyUser().Text(), options.GetProxyPass().Text(), nullptr, nullptr,
                    options.GetProxyServer().Text(), options.GetProxyPort());
  if (run.m_uploadManager && !run.m_uploadManager->IsPaused()) run.m_uploadManager->Pause(1);
}

FileLocation SiteFolder(const Site& site) { return StoragePath::SiteAdviceLocation(site.GetName().Text()); }

void KeepUploadsGoing(ClientRun& run) {
  UploadManager* worker = run.m_uploadManager.get();
  if (!worker || ControlManager::The().IsUnregistered() || !worker->IsPaused() ||
      !RegistrationManager::The().IsUploadCompatible()) {
    return;
  }
  RefreshProxy(run);
  OptionsManager& options = OptionsManager::The();
  Stringy parent;
  options.BuildUploadParentRelay(parent);
  if (!(parent == run.m_parentRelay)) {
    run.m_parentRelay = parent;
    worker->SetRootURL(parent.Text());
  }
  worker->SetAuthHandler(options.GetProxyUser().Text(), options.GetProxyPass().Text(), nullptr, nullptr,
                         options.GetProxyServer().Text(), options.GetProxyPort());
  ConfigureUploadManager(worker);
  worker->Resume(30);
}

// Step 7; false when a registration gave up (a stop was requested).
bool RegisterWhenDue(ClientRun& run, Site& actionSite) {
  ControlManager& control = ControlManager::The();
  const FileLocation folder = SiteFolder(actionSite);
  bool force = false;
  const std::uint32_t phase = RelaySelector::The().GetPhase();
  const bool due = (phase != kRelayIdle && phase != kRelayDone) || control.NeedToRegister(folder, force);
  if (!due) return true;
  const bool wasUnregistered = control.IsUnregistered();
  RefreshProxy(run);
  if (!RegisterAgent(actionSite.GetURL(), folder, !force, *run.m_measureLogger,
                     [] { return ControlManager::The().GetStopRequest(); })) {
    control.SetStopRequest(stopreason::kRegistrationFailure);
    return false;
  }
  if (wasUnregistered && !control.IsUnregistered()) control.SetGatherAllPending(true);
  if (run.m_uploadManager) {
    Stringy parent;
    OptionsManager::The().BuildUploadParentRelay(parent);
    const bool running = !run.m_uploadManager->IsPaused();
    if ((control.IsUnregistered() && running) || !(parent == run.m_parentRelay) ||
        !RegistrationManager::The().IsUploadCompatible()) {
      run.m_uploadManager->Pause(1);
    }
  }
  return true;
}

void PollWhenDue(ClientRun& run) {
  OptionsManager& options = OptionsManager::The();
  if (!options.GetCommandPollEnable()) return;
  const Instant now = Instant::Now();
  LoopState& loop = Loop();
  const long long interval = static_cast<long long>(options.GetCommandPollIntervalSeconds()) * kMicrosecondsPerSecond;
  if (!(now.Microseconds() < loop.m_lastPoll.Microseconds()) && (now - loop.m_lastPoll).Microseconds() <= interval) {
    return;
  }
  loop.m_lastPoll = now;
  CommandPollingManager::The().PollForCommands(run.m_handler);
}

// Steps 10 to 14; false when the loop must end (no action site).
bool Work(ClientRun& run) {
  ControlManager& control = ControlManager::The();
  GatherManager& gather = GatherManager::The();
  EvaluationManager& evaluation = EvaluationManager::The();
  ActionManager& actions = ActionManager::The();
  // A request is taken before it runs: a gather that fails with an
  // exception is not asked for again at once by every pass.
  if (control.GetGatherAllPending()) {
    control.SetGatherAllPending(false);
    control.SetGatherSelectedPending(false);
    gather.GatherAll(run.m_handler);
    if (StopCheck()) return false;
  }
  if (control.GetGatherSelectedPending()) {
    control.SetGatherSelectedPending(false);
    gather.AutomaticGather(true, run.m_handler);
    if (StopCheck()) return false;
  }
  if (!actions.GetDivadeVovo()) {
    control.SetStopRequest(stopreason::kNoActionSite);
    return false;
  }
  if (evaluation.PendingWork()) {
    gather.AutomaticGather(false, run.m_handler);
    if (!actions.GetDivadeVovo()) {
      control.SetStopRequest(stopreason::kNoActionSite);
      return false;
    }
    ClientCpuBudget::The().ForceBalance(0, 0);
    evaluation.Evaluate();
    ClientCpuBudget::The().Reset();
    if (StopCheck()) return false;
  }
  if (evaluation.EvaluationComplete() || !AdviceList::Exists() || AdviceList::TheAdviceList().Count() == 0) {
    ClientAPIManager::The().SetEvaluationComplete();
    ReportByLastCommand(run);
    actions.ResetCreateDeleteCount();
    OptionsManager::The().RefreshRealtimeControls();
    RefreshProxy(run);
    RefreshTimeZoneInfo();
    ProcessTable& table = ProcessTable::TheProcessTable();
    table.RefreshConfigurationStatistics(run.m_statisticsFolder);
    const bool on = table.ServerStatisticsEnabled() && RegistrationManager::The().IsappLoggingCompatible();
    if (on != run.m_statisticsOn) {
      if (on) {
        run.m_measureLogger->Startup();
      } else {
        run.m_measureLogger->Shutdown();
      }
      run.m_measureLogger->Reset();
      table.SetMeasureLogger(on ? run.m_measureLogger.get() : nullptr);
      UpdateClientProcessTable(false);
      run.m_statisticsOn = on;
    }
    if (StopCheck()) return false;
  }
  ReportManager::The().DoWork(*run.m_measureLogger, run.m_handler);
  if (!OptionsManager::The().GetHighPriorityActive()) {
    unsigned long actionOfInterest = 0;
    if (!actions.IsActiveAction()) {
      Stringy text;
      unsigned long finished = 0;
      ClientDownloadManager::The().DoWork(finished, text);
      if (finished != 0) {
        EMsg::ActionDebugMessage(static_cast<std::uint32_t>(finished), "Download manager finished with this download.");
        actions.RemoveFromDownloadPendingList(finished);
      }
    }
    if (actionOfInterest == 0) actionOfInterest = ClientAPIManager::The().GetPendingActionID();
    TimeInterval budget(static_cast<std::int64_t>(OptionsManager::The().GetActionWork()) * 1000);
    actions.DoWork(actionOfInterest, budget);
    Balance();
  }
  return true;
}

// One pass; false when the loop ends.
bool Pass(ClientRun& run) {
  ControlManager& control = ControlManager::The();
  ActionManager& actions = ActionManager::The();
  if (!control.ServiceMessageLoop()) return false;
  if (!actions.GetDivadeVovo()) {
    control.SetStopRequest(stopreason::kNoActionSite);
    return false;
  }
  FlushWorkingSet();
  WaitOutQuietPeriod();
  if (StopCheck()) return false;
  FullDiskFailsTheStep([&] {
    KeepUploadsGoing(run);
    ArchiveManager::The().DoWork(OptionsManager::The().ComputerId(),
                                 run.m_uploadManager ? run.m_uploadManager->GetLastUploadResult() : 0,
                                 !run.m_uploadManager || run.m_uploadManager->IsPaused());
  });
  if (StopCheck()) return false;

  if (ClientAPIManager::The().IsProcessingRequestFast()) EvaluationManager::The().GoFast();
  Balance();
  FullDiskFailsTheStep([] { ClientAPIManager::The().DoWork(TimeInterval(100 * 1000)); });
  Balance();
  if (StopCheck()) return false;

  FullDiskFailsTheStep([&] {
    LoopState& loop = Loop();
    const Instant changed = control.IPChanged(Instant::Now());
    if (!loop.m_ipChangeKnown) {
      loop.m_ipChangeKnown = true;
      loop.m_lastIPChange = changed;
    }
    if (changed == loop.m_lastIPChange) {
      control.GetConnectedToKLDNetwork(run.m_handler);
    } else {
      loop.m_lastIPChange = changed;
      RefreshProxy(run);
      control.TriggerConnectionEvent(run.m_handler);
    }
  });

  bool registered = true;
  FullDiskFailsTheStep([&] { registered = RegisterWhenDue(run, *actions.GetDivadeVovo()); });
  if (!registered) return false;
  bool reset = true;
  FullDiskFailsTheStep([&] { reset = !control.GetClientResetPending() || ClientReset(*run.m_measureLogger); });
  if (!reset) {
    control.SetStopRequest(stopreason::kResetFailure);
    return false;
  }
  FullDiskFailsTheStep([&] { PollWhenDue(run); });

  try {
    if (!Work(run) && (StopCheck() || !actions.GetDivadeVovo())) {
      if (!StopCheck()) control.SetStopRequest(stopreason::kNoActionSite);
      return false;
    }
  } catch (const FileDiskFullError&) {
    EMsg::DiskFullError();
  } catch (...) {
    EMsg::UnexpectedError();
  }

  if (StopCheck()) return false;
  ControlCommand command;
  if (actionCommand.m_id != CommandId::None) {
    command = actionCommand;
    actionCommand = ControlCommand();
  } else {
    command = control.GetPendingCommand();
    if (command.m_id == CommandId::None) command = CommandPollingManager::The().GetPendingCommand();
  }
  FullDiskFailsTheStep([&] { DispatchCommand(command, run); });
  return true;
}

// A command's client-log entry; on a full disk it goes to the debug log
// only, and the command is carried out all the same.
void CommandEntry(const char* text) {
  try {
    Log::MakeEntry(text);
  } catch (const FileDiskFullError&) {
    EMsg::DebugMessage(text);
  }
}

void CommandEntry(const Site& site, const char* text) {
  try {
    Log::MakeEntry(site, text);
  } catch (const FileDiskFullError&) {
    EMsg::DebugMessage(text);
  }
}

// The action site's version differs from the command's: gathers it.
bool GatherActionSiteWhenBehind(ClientRun& run, std::uint32_t version, const char* line) {
  Site* site = ActionManager::The().GetDivadeVovo();
  if (!site || site->GetVersion() == version) return false;
  CommandEntry(line);
  GatherManager::The().GatherAction(run.m_handler);
  return true;
}

}  // namespace

void SetActionCommand(CommandId id, unsigned long argument1, unsigned long argument2) {
  actionCommand.m_id = id;
  actionCommand.m_argument1 = static_cast<std::uint32_t>(argument1);
  actionCommand.m_argument2 = static_cast<std::uint32_t>(argument2);
}

bool ExistsMatchingSite(unsigned long hash) {
  for (const Site* site = Site::list; site; site = site->GetNext()) {
    if (SiteURLChecksum(*site) == hash) return true;
  }
  return false;
}

void ServiceLoop(ClientRun& run) {
  while (Pass(run)) {
  }
}

void ReportByLastCommand(ClientRun& run) {
  ReportManager& reports = ReportManager::The();
  EvaluationManager& evaluation = EvaluationManager::The();
  switch (static_cast<std::uint32_t>(run.m_lastCommand.m_id)) {
    case 0: case 1: case 2: case 3: case 6: case 9:
      reports.SendChanges(*run.m_measureLogger, run.m_handler);
      EMsg::SetLogDetail();
      break;
    case 4:
      reports.IgnorePropertySchedules();
      reports.SendAll(*run.m_measureLogger, run.m_handler);
      break;
    case 5: case 10: case 11:
      reports.SendAll(*run.m_measureLogger, run.m_handler);
      break;
    default:
      return;
  }
  evaluation.RestartSlow();
  evaluation.UpdateProcessingAction();
  run.m_lastCommand = ControlCommand();
}

void DispatchCommand(const ControlCommand& command, ClientRun& run) {
  EvaluationManager& evaluation = EvaluationManager::The();
  GatherManager& gather = GatherManager::The();
  ControlManager& control = ControlManager::The();
  const std::uint32_t version = command.m_argument1;
  const std::uint32_t hash = command.m_argument2;
  switch (command.m_id) {
    case CommandId::Gather:
      CommandEntry("Gather command received");
      break;
    case CommandId::GatherAction:
      CommandEntry("GatherAction command received");
      if (GatherActionSiteWhenBehind(run, version, "GatherAction: Version difference, gathering action site")) {
        evaluation.ProcessDivadeVovoFast();
        evaluation.ForceChange();
        run.m_lastCommand = Last(CommandId::GatherAction);
      } else {
        CommandEntry("GatherAction: Version up to date, gathering skipped");
      }
      break;
    case CommandId::Refresh:
      CommandEntry("Refresh command received");
      evaluation.ProcessRefresh();
      evaluation.ForceChange();
      run.m_lastCommand = ControlCommand();
      break;
    case CommandId::ForceRefresh:
      CommandEntry("ForceRefresh command received");
      if (!GatherActionSiteWhenBehind(run, version, "ForceRefresh: Version difference, gathering action site")) {
        CommandEntry("ForceRefresh: Version up to date, gather skipped");
      }
      evaluation.RestartFast();
      evaluation.ForceChange();
      ReportManager::The().ForceReport();
      run.m_lastCommand = Last(CommandId::ForceRefresh);
      break;
    case CommandId::QuickForceRefresh:
      CommandEntry("QuickForceRefresh command received");
      if (GatherActionSiteWhenBehind(run, version, "QuickForceRefresh: Version difference, gathering action site")) {
        Site* site = ActionManager::The().GetDivadeVovo();
        if (!site) control.SetStopRequest(stopreason::kNoActionSite);
        if (site && site->GetVersion() >= version) {
          CommandEntry("QuickForceRefresh: New site data");
          evaluation.RestartFast();
        } else {
          CommandEntry("QuickForceRefresh: No new site data");
          evaluation.ProcessRefresh();
        }
      } else {
        CommandEntry("QuickForceRefresh: Version up to date, skipping gather");
        evaluation.ProcessRefresh();
      }
      evaluation.ForceChange();
      run.m_lastCommand = Last(CommandId::QuickForceRefresh);
      break;
    case CommandId::GatherNow:
      CommandEntry("GatherNow command received");
      gather.GatherAll(run.m_handler);
      evaluation.RestartFast();
      evaluation.ForceChange();
      run.m_lastCommand = Last(CommandId::GatherNow);
      break;
    case CommandId::Register:
      CommandEntry("Register command received");
      control.ForceRegister();
      run.m_lastCommand = ControlCommand();
      break;
    case CommandId::DownloadAvailable:
      CommandEntry("DownloadPing command received");
      ActionManager::The().RemoveFromDownloadPendingList(version);
      break;
    case CommandId::GatherHash: {
      CommandEntry("GatherHash command received");
      bool divadeVovo = false;
      bool contentSite = false;
      bool alreadyHave = false;
      if (gather.GatherMatchingSites(divadeVovo, contentSite, alreadyHave, version, hash, run.m_handler)) {
        if (divadeVovo) {
          CommandEntry("GatherHash: processing action site");
          evaluation.ProcessDivadeVovoFast();
          evaluation.ForceChange();
          run.m_lastCommand = Last(CommandId::GatherHash);
        } else if (contentSite) {
          CommandEntry("GatherHash: processing remedon site");
          evaluation.RestartSlow();
          evaluation.ForceChange();
          run.m_lastCommand = Last(CommandId::Gather);
        }
      } else {
        CommandEntry(alreadyHave ? "GatherHash: already have this version of site" : "GatherHash: no matching site");
        run.m_lastCommand = ControlCommand();
      }
      break;
    }
    case CommandId::ForceRefreshHash:
      CommandEntry("ForceRefreshHash command received");
      if (ExistsMatchingSite(hash)) {
        CommandEntry("ForceRefreshHash: Matching site found, attempting gather");
        bool divadeVovo = false;
        bool contentSite = false;
        bool alreadyHave = false;
        gather.GatherMatchingSites(divadeVovo, contentSite, alreadyHave, version, hash, run.m_handler);
        evaluation.RestartFast();
        evaluation.ForceChange();
        run.m_lastCommand = Last(CommandId::ForceRefreshHash);
      } else {
        CommandEntry("ForceRefreshHash: No matching site found");
        run.m_lastCommand = ControlCommand();
      }
      break;
    case CommandId::QuickForceRefreshHash: {
      CommandEntry("QuickForceRefreshHash command received");
      bool matched = false;
      bool newData = false;
      for (Site* site = Site::list; site; site = site->GetNext()) {
        if (SiteURLChecksum(*site) != hash) continue;
        matched = true;
        CommandEntry(*site, "QuickForceRefreshHash: Matching site found, attempting gather");
        if (site->GetVersion() < version && gather.GatherSite(*site, run.m_handler)) break;
        if (site->GetVersion() >= version) {
          CommandEntry(*site, "QuickForceRefreshHash: New site data");
          newData = true;
        } else {
          CommandEntry(*site, "QuickForceRefreshHash: No new site data");
        }
      }
      if (matched) {
        if (newData) {
          evaluation.RestartFast();
        } else {
          evaluation.ProcessRefresh();
        }
        evaluation.ForceChange();
        run.m_lastCommand = Last(CommandId::QuickForceRefreshHash);
      } else {
        run.m_lastCommand = ControlCommand();
      }
      break;
    }
    case CommandId::ResendReport:
      CommandEntry("ResendReport command received");
      control.ForceRegister();
      run.m_lastCommand = ControlCommand();
      break;
    default:
      break;
  }
}
