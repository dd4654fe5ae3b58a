// The hooks through which the subsystems below reach the agent core: each
// subsystem declares a seam (a function pointer, an observer or a services
// object) and the frame, which links them all, fills it in at start-up.
#include <optional>
#include <string>

#include "ActionManager.h"
#include "ActionPorts.h"
#include "ActionServices.h"
#include "AdviceList.h"
#include "AdviceListReceiver.h"
#include "AdvicePool.h"
#include "AgentPlatform.h"
#include "AnalysisContentReaders.h"
#include "ClientCpuBudget.h"
#include "ClientMeasureLogger.h"
#include "ClientMain.h"
#include "ContentEvaluationTimer.h"
#include "ControlManager.h"
#include "EMsg.h"
#include "EvaluationManager.h"
#include "Gather.h"
#include "GatherManager.h"
#include "GuardReceiver.h"
#include "KlondaContext.h"
#include "Log.h"
#include "LogMessage.h"
#include "MergeReceivers.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "NotationFile.h"
#include "OptionsManager.h"
#include "OptionsState.h"
#include "PendingRestart.h"
#include "PlatformQueries.h"
#include "ProcessTable.h"
#include "PropertyManager.h"
#include "RegistrationManager.h"
#include "RelevanceSubstitution.h"
#include "ReportManager.h"
#include "SettingsStore.h"
#include "Site.h"
#include "SiteAdviceListAdapter.h"
#include "UIConnect.h"

namespace {

// A null detail selects the one-argument form, so the two-argument one is never handed a null
// pointer from here.
void SiteDebugLine(const char* text, const char* detail) {
  if (detail) {
    EMsg::DebugMessage(text, detail);
  } else {
    EMsg::DebugMessage(text);
  }
}

// The site is dropped: the display is told that site data changed, not which site it was.
void SiteDataChanged(Site&) { UIConnect::SiteDataChanged(); }

// A site's stored masthead is tested for relevance with the engine's
// context of the moment; each load gets a fresh guard.
GuardReceiverBase* SiteMastheadGuard() {
  // One slot serves all loads. Each call destroys the previous guard and builds a new one in the
  // same place, so the returned pointer is good only until the next call, and two loads must not
  // overlap.
  static std::optional<GuardReceiver> guard;
  guard.emplace(AdviceListReceiver::context);
  return &*guard;
}

// A copy under the store's lock: the store's own text may change on another
// thread once the lock is let go.
const char* ReadSetting(const char* section, const char* name) {
  // One buffer per thread: the returned pointer stays valid until the same thread reads another
  // setting. A caller that needs two values at once has to copy the first.
  thread_local std::string value;
  std::uint32_t size = 0;
  // The first call passes no buffer and only asks for the size. An empty setting is answered like
  // a missing one, with null.
  if (!GetRegString(0, section, name, nullptr, &size) || size == 0) return nullptr;
  value.assign(size, '\0');
  if (!GetRegString(0, section, name, reinterpret_cast<unsigned char*>(&value[0]), &size)) return nullptr;
  // The second call may report a different size than the first, so the text is trimmed to what was
  // actually read.
  value.resize(size);
  return value.c_str();
}

// False leaves the settings as the caller passed them: nothing is written until a usable file name
// has been read.
bool ReadTrackingSettings(ContentTrackingSettings& settings) {
  Stringy file;
  // A name that does not fit counts as no name at all, so a truncated path is never used.
  if (options::ReadSettingText("_KLDClient_Resource_TrackingFile", file) != options::TextRead::Fits ||
      file.GetLength() == 0) {
    return false;
  }
  settings.trackingFile.assign(file.Text(), file.GetLength());
  settings.count = static_cast<long>(options::ReadNumber("_KLDClient_Resource_TrackingCount", 1, 5000, 100));
  settings.cycleSeconds = static_cast<long>(options::ReadNumber("_KLDClient_Resource_TrackingCycleSeconds", 0, 86400, 0));
  return true;
}

// The display and the client log hear of a message's state changes.
class MessageStateObserver : public MessageLocationObserver {
public:
  void LocationUserRead(const MessageLocation& location, bool value) override {
    UIConnect::LocationChanged(location);
    LogMessage::LocationUserRead(location, value);
  }
  // The notify flag matters to the display alone; the log gets the deletion without it.
  void LocationDelete(const MessageLocation& location, bool inTrash, bool notify) override {
    UIConnect::LocationDelete(location, inTrash, notify);
    LogMessage::LocationDelete(location, inTrash);
  }
  void LocationRelevant(const MessageLocation& location, bool value, unsigned long index, bool fixed) override {
    // Members of a group that are not its leader are dropped here, so a group does not show up
    // once per member. Existence is tested first because the index can only be judged against a
    // list.
    if (!AdviceList::Exists() || !AdviceList::TheAdviceList().IsLeafOrGroupLeader(location, index)) return;
    UIConnect::LocationRelevant(location, value);
    LogMessage::LocationRelevant(location, value, fixed);
  }
};

// What the action commands ask of the agent core and the frame (the rest
// keeps the defaults of the actions library).
class AgentActionServices : public ActionServices {
public:
  // Without a site the entry goes to the general log. With one, a null text is acceptable, since
  // that form of MakeEntry turns it into an empty entry.
  void MakeLogEntry(const Site* site, const char* text) override {
    if (site) {
      Log::MakeEntry(*site, text);
    } else {
      Log::MakeEntry(text);
    }
  }
  void DebugLog(const char* text) override { EMsg::DebugMessage(text); }
  // The global function answers through value and reports success separately. When it returns
  // false, whatever it left in value is ignored in favour of the default.
  bool GetSettingValueBoolean(const char* name, bool defaultValue) override {
    bool value = defaultValue;
    if (!::GetSettingValueBoolean(name, value, defaultValue)) return defaultValue;
    return value;
  }
  void Sleep(unsigned long milliseconds) override {
    ControlManager::The().Sleep(static_cast<int>(milliseconds), true);
  }
  bool GetStopRequest() override { return ControlManager::The().GetStopRequest(); }
  void SaveChangedSites() override { ControlManager::The().SaveChangedSites(); }
  Stringy GetBootTime() override { return OptionsManager::The().GetBootTime(); }
  // Null is stored as an empty boot time.
  void SetBootTime(const char* text) override { OptionsManager::The().SetBootTime(Stringy(text ? text : "")); }
  // The false makes a masthead for the master action site go through SetActionMasthead before its
  // settings are applied. Passing true would skip that storing step.
  Site* AddSiteFromMasthead(const FileLocation& masthead) override { return ::AddSiteFromMasthead(masthead, false); }
  Site* ActionSite() override { return ActionManager::The().GetDivadeVovo(); }
  void ResolveOperatorSites() override { ::ResolveOperatorSites(); }
  void ResolveCustomSites() override { ::ResolveCustomSites(); }
  // The command carries the action site's current version.
  void SetForceRefreshCommand(Site& actionSite) override {
    SetActionCommand(CommandId::ForceRefresh, actionSite.GetVersion(), 0);
  }
  // Tested against the same interface range that LoadInspectors uses below. The two must stay
  // equal, or a library accepted here could be refused when it is loaded.
  bool IsCompatibleInspector(const FileLocation& library, Stringy& moduleName) override {
    return ::IsCompatibleInspector(library, moduleName, EngineInspectorInterfaceRange);
  }
  bool UnloadInspectors() override { return ::UnloadInspectors(); }
  bool LoadInspectors() override { return ::LoadInspectors(EngineInspectorInterfaceRange); }
  bool IsUnregistered() override { return ControlManager::The().IsUnregistered(); }
  bool SyncToServerTime() override { return RegistrationManager::The().SyncToServerTime(); }
  void SetForceColumnUpdate() override { ReportManager::The().SetForceColumnUpdate(); }
  // Both receivers take the site itself, so this has to be called while the site object still
  // exists.
  void SiteUnsubscribing(Site& site) override {
    ReportManager::The().UnsubscribeSite(&site);
    LogMessage::SiteUnsubscribe(site);
  }
};

// What a gather pass needs of the options, the action manager, the logs and
// the evaluation above the sites library.
class AgentGatherPort : public GatherPort {
public:
  bool GatherManualOnly() override { return OptionsManager::The().GatherManualOnly(); }
  bool GatherOnlyDuringUserPeriod() override { return OptionsManager::The().GatherOnlyDuringUserPeriod(); }
  std::uint32_t GatherUserPeriodStart() override { return OptionsManager::The().GatherUserPeriodStart(); }
  std::uint32_t GatherUserPeriodEnd() override { return OptionsManager::The().GatherUserPeriodEnd(); }
  bool StopRequested() override { return ControlManager::The().GetStopRequest(); }
  Site* MasterActionSite() override { return ActionManager::The().GetDivadeVovo(); }
  // Needed when the master action site goes away, since the action manager holds a plain pointer
  // to it.
  void ClearMasterActionSite() override { ActionManager::The().SetDivadeVovo(nullptr); }
  void SaveChangedSites() override { ControlManager::The().SaveChangedSites(); }
  Stringy BuildGatherUrl(bool noMirror, const Stringy& siteUrl) override {
    Stringy url;
    OptionsManager::The().BuildGatherUrl(noMirror, ConstData(siteUrl.Text(), siteUrl.GetLength()), url);
    return url;
  }
  void DebugLog(const char* text) override { EMsg::DebugMessage(text); }
  void ClientLog(const Site& site, const char* text) override { Log::MakeEntry(site, text); }
  void SetFullReportNeeded() override { OptionsManager::The().SetFullReportNeeded(true); }
  void RestartEvaluationFast() override { EvaluationManager::The().RestartFast(); }
  void NotifyDeletedAction(unsigned long id, const Site& site) override {
    ActionManager::The().NotifyDeletionAction(id, site);
  }
  void PurgeRevisedQuestionResults() override { PropertyManager::The().PurgeRevisedQuestionResults(); }
  // When any action site counts as an origin, no site is blocked. Otherwise exactly the sites that
  // the action manager knows as action origins are.
  bool IsBlockedActionOrigin(const Site& site) override {
    const ActionManager& actions = ActionManager::The();
    return !actions.AnyDivadeVovoIsOriginSite() && actions.IsActionOriginSite(&site);
  }
  // The action of interest is known only by its index in the advice list. True means that the
  // index still falls inside the list and that the entry belongs to this very site object; on
  // false neither output is written.
  bool ActionOfInterest(const Site& site, std::uint32_t& actionId, FileLocation& contentFile) override {
    unsigned long index = 0;
    if (!ActionManager::The().GetActionOfInterestIndex(index) || !AdviceList::Exists()) return false;
    AdviceList& list = AdviceList::TheAdviceList();
    // The range test has to come first, since At is asked for the entry only after it. With three
    // entries, an index of 3 is refused here.
    if (index >= list.Count() || list.At(index).GetSite() != &site) return false;
    actionId = list.At(index).GetMessageId();
    contentFile = list.At(index).GetMessageFile().Location();
    return true;
  }
  bool IsActionOriginSite(const Site& site) override { return ActionManager::The().IsActionOriginSite(&site); }
  void StopActiveAction() override { ActionManager::The().StopActiveAction(); }
  void GatherAfterAction() override { ActionManager::The().GatherAfterAction(); }
  void SetScanForHighPriorityActions() override { ActionManager::The().SetScanForHighPriorityActions(); }
  void SetProcessingAction() override { EvaluationManager::The().SetProcessingAction(); }
  bool ServerNeedsBrokenUrls() override { return RegistrationManager::The().ServerNeedsBrokenUrls(); }
  // Reads the same state value that StoreEpoch writes. Both go through cEpochValue, so a change of
  // the name affects them together.
  Stringy StoredEpoch() override { return options::ReadShortStateText(cEpochValue); }
  void StoreEpoch(const Stringy& epoch) override { options::WriteStateText(cEpochValue, epoch.Text()); }
  // A new epoch is a new deployment behind the same site: the agent starts
  // again as a new computer.
  void StartClientReset() override {
    // The reset is only marked as pending here, so the gather pass that calls this does not lose
    // its sites underneath it. It is the soft kind: ClientReset clears the selected relay and the
    // download relay addresses only for a hard one.
    ControlManager::The().SetSoftClientResetPending();
    ControlManager::The().ForceRelaySelect();
    // With the id and the registration count at zero, nothing of the old registration's identity
    // is carried into the new deployment.
    OptionsManager::The().SetComputerId(0);
    OptionsManager::The().SetRegistrationCount(0);
  }

private:
  static constexpr char cEpochValue[] = "DivadeVovoEpoch";
};

// Unlike NotationLogLine below, this lets a logging failure through to the gather code.
void GatherLogLine(const Site& site, const char* text) { Log::MakeEntry(site, text); }

// A client log that cannot be written must not end a notation file's work.
void NotationLogLine(const char* text) {
  try {
    Log::MakeEntry(text);
  } catch (...) {
  }
}

}  // namespace

// The gather code keeps bare pointers to what is set here, so the port is a function static that
// lives until the program ends. It must be installed before the first gather pass.
void InstallGatherPort() {
  static AgentGatherPort port;
  GatherManager::port = &port;
  Gather::hooks.log = &GatherLogLine;
  Gather::hooks.merge = &MergeGatheredFile;
  Gather::hooks.stopped = [] { return ControlManager::The().GetStopRequest(); };
  // Files move under the walk only while it is held.
  Gather::hooks.stopIdle = &AdvicePool::StopIdle;
  // The counterpart of stopIdle. Each stop needs its start, or background evaluation stays paused;
  // IdlePause in the client reset keeps the same pair together through its destructor.
  Gather::hooks.startIdle = &AdvicePool::StartIdle;
  Gather::hooks.randomNumber = [](const Site& site) {
    return static_cast<std::uint32_t>(UIConnect::GetRandomNumber(site));
  };
}

namespace {

// Builds a fresh copy of the options on each call, so a changed option takes effect the next time
// the evaluation reads its settings.
EvaluationPacingSettings PacingOptions() {
  const OptionsManager& options = OptionsManager::The();
  EvaluationPacingSettings settings;
  settings.workIdle = options.GetWorkIdle();
  settings.sleepIdle = options.GetSleepIdle();
  settings.workLowest = options.GetWorkLowest();
  settings.sleepLowest = options.GetSleepLowest();
  settings.workNormal = options.GetWorkNormal();
  settings.sleepNormal = options.GetSleepNormal();
  settings.slowTrickleSleep = options.GetSlowTrickleSleep();
  settings.interruptSeconds = options.GetInterruptSeconds();
  // Unlike the values above, this comes from a static function and not from the options object.
  settings.maxSleepAdjust = OptionsManager::GetMaxSleepAdjust();
  return settings;
}

}  // namespace

void InstallEvaluationHooks() {
  EvaluationAgentPort& agent = EvaluationManager::s_agent;
  agent.SetPriority = [](int level) {
    OptionsManager::The().SetPriority(level);
    // The CPU budget knows two levels here: 2 becomes High, and any other level, such as 0 or 1,
    // becomes Low. The options above receive the level unchanged, so both have to be set together
    // to agree.
    ClientCpuBudget::The().SetPriority(level == 2 ? CpuPriority::High : CpuPriority::Low);
  };
  agent.SetHighPriorityActive = [](bool active) { OptionsManager::The().SetHighPriorityActive(active); };
  agent.ReadSettings = &PacingOptions;
  agent.RefreshProcessTable = [] {
    // The table is given the server's apparent date and not the local clock, together with the
    // shared CPU budget that SetPriority adjusts.
    return ProcessTable::TheProcessTable().BeginLoop(RegistrationManager::The().GetApparentServerDate(),
                                                     ClientCpuBudget::The());
  };
  AdviceList::s_stopRequested = [] { return ControlManager::The().GetStopRequest(); };
  // An action already running counts as pending too: with no creations or deletions waiting but
  // one active action, this is still true.
  EvaluationManager::s_actionsPending = [] {
    const ActionManager& actions = ActionManager::The();
    return actions.CreateDeleteCount() != 0 || actions.IsActiveAction();
  };
  RelevanceSubstitution::s_refreshProcessTable = [] { UpdateClientProcessTable(false); };
  NotationFile::clientLog = &NotationLogLine;
  KlondaContext& context = KlondaContext::The();
  ActionManager::InstallInspectorWords(context);
  context.GetInspectorSystemData = &GetInspectorSystemData;
}

// The programs the process table last saw running, for the measure log's
// records of what was still running at shutdown.
void WalkRunningProcesses(void (*each)(const RunningProcess&, void*), void* context) {
  const ProcessTable& table = ProcessTable::TheProcessTable();
  for (unsigned long i = 0; i < table.GetProcessCount(); ++i) {
    const ProcessEntry& entry = table.GetProcessEntry(i);
    // Entries with a count of zero stay in the table but were not running when it last looked, so
    // they are passed over.
    if (entry.m_previousCount == 0) continue;
    RunningProcess process{ConstData(entry.m_version), ConstData(entry.m_name), entry.m_executableTime,
                           entry.m_previousCount};
    // The record is a local that ends with this pass of the loop, so the callback must copy what
    // it wants to keep. The context is handed on untouched, because a plain function pointer has
    // no state of its own.
    each(process, context);
  }
}

// Preparing a report is left to the action manager through this hook, so it has to be in place
// before the first report is built.
void InstallReportHooks() {
  ClientMeasureLogger::runningProcesses = &WalkRunningProcesses;
  ReportManager::s_prepareForReport = [] { ActionManager::The().PrepareForReport(); };
  // The evaluation periods' grid starts when the agent starts.
  PropertyManager::The();
  InstallAnalysisContentReaders();
}

// Run once at start-up, before other threads use the subsystems: the hooks are plain static
// pointers that are set without a lock. The objects behind them are function statics, so their
// addresses stay valid for as long as any subsystem may call them.
void InstallSubsystemHooks() {
  // Pending restarts and shutdowns run the commands of the settings.
  static RestartPorts restarts;
  ActionPorts::InstallAgentRestarts(&restarts);
  InstallGatherPort();
  InstallReportHooks();
  InstallEvaluationHooks();
  Site::debugLog = &SiteDebugLine;
  Site::siteDataChanged = &SiteDataChanged;
  // The site code receives a pointer into the single guard slot and must finish one masthead load
  // before it asks for the next guard.
  Site::mastheadGuard = &SiteMastheadGuard;
  SiteAdviceListAdapter::Install();
  static MessageStateObserver observer;
  MessageLocation::observer = &observer;
  // The process table gets a pointer into the calling thread's buffer and does not own it.
  ProcessTable::s_readSetting = &ReadSetting;
  ContentEvaluationTimer::s_readSettings = &ReadTrackingSettings;
  static AgentActionServices services;
  ActionServices::Install(&services);
}
