// The hooks through which the subsystems below reach the agent core: each
// subsystem declares a seam (a function pointer, an observer or a services
// object) and the frame, which links them all, fills it in at start-up.
#include <optional>
#include <string>

#include "ActionManager.h"
#include "ActionServices.h"
#include "AdviceList.h"
#include "AdviceListReceiver.h"
#include "AgentPlatform.h"
#include "ClientMain.h"
#include "ContentEvaluationTimer.h"
#include "ControlManager.h"
#include "EMsg.h"
#include "GuardReceiver.h"
#include "Log.h"
#include "LogMessage.h"
#include "MessageLocation.h"
#include "OptionsManager.h"
#include "OptionsState.h"
#include "PlatformQueries.h"
#include "ProcessTable.h"
#include "SettingsStore.h"
#include "Site.h"
#include "SiteAdviceListAdapter.h"
#include "UIConnect.h"

namespace {

void SiteDebugLine(const char* text, const char* detail) {
  if (detail) {
    EMsg::DebugMessage(text, detail);
  } else {
    EMsg::DebugMessage(text);
  }
}

void SiteDataChanged(Site&) { UIConnect::SiteDataChanged(); }

// A site's stored masthead is tested for relevance with the engine's
// context of the moment; each load gets a fresh guard.
GuardReceiverBase* SiteMastheadGuard() {
  static std::optional<GuardReceiver> guard;
  guard.emplace(AdviceListReceiver::context);
  return &*guard;
}

// A copy under the store's lock: the store's own text may change on another
// thread once the lock is let go.
const char* ReadSetting(const char* section, const char* name) {
  thread_local std::string value;
  std::uint32_t size = 0;
  if (!GetRegString(0, section, name, nullptr, &size) || size == 0) return nullptr;
  value.assign(size, '\0');
  if (!GetRegString(0, section, name, reinterpret_cast<unsigned char*>(&value[0]), &size)) return nullptr;
  value.resize(size);
  return value.c_str();
}

bool ReadTrackingSettings(ContentTrackingSettings& settings) {
  Stringy file;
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
  void LocationDelete(const MessageLocation& location, bool inTrash, bool notify) override {
    UIConnect::LocationDelete(location, inTrash, notify);
    LogMessage::LocationDelete(location, inTrash);
  }
  void LocationRelevant(const MessageLocation& location, bool value, unsigned long index, bool fixed) override {
    if (!AdviceList::Exists() || !AdviceList::TheAdviceList().IsLeafOrGroupLeader(location, index)) return;
    UIConnect::LocationRelevant(location, value);
    LogMessage::LocationRelevant(location, value, fixed);
  }
};

// What the action commands ask of the agent core and the frame (the rest
// keeps the defaults of the actions library).
class AgentActionServices : public ActionServices {
public:
  void MakeLogEntry(const Site* site, const char* text) override {
    if (site) {
      Log::MakeEntry(*site, text);
    } else {
      Log::MakeEntry(text);
    }
  }
  void DebugLog(const char* text) override { EMsg::DebugMessage(text); }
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
  void SetBootTime(const char* text) override { OptionsManager::The().SetBootTime(Stringy(text ? text : "")); }
  Site* AddSiteFromMasthead(const FileLocation& masthead) override { return ::AddSiteFromMasthead(masthead, false); }
  Site* ActionSite() override { return ActionManager::The().GetDivadeVovo(); }
  void SetForceRefreshCommand(Site& actionSite) override {
    SetActionCommand(CommandId::ForceRefresh, actionSite.GetVersion(), 0);
  }
  bool IsCompatibleInspector(const FileLocation& library, Stringy& moduleName) override {
    return ::IsCompatibleInspector(library, moduleName, EngineInspectorInterfaceRange);
  }
  bool UnloadInspectors() override { return ::UnloadInspectors(); }
  bool LoadInspectors() override { return ::LoadInspectors(EngineInspectorInterfaceRange); }
};

}  // namespace

void InstallSubsystemHooks() {
  Site::debugLog = &SiteDebugLine;
  Site::siteDataChanged = &SiteDataChanged;
  Site::mastheadGuard = &SiteMastheadGuard;
  SiteAdviceListAdapter::Install();
  static MessageStateObserver observer;
  MessageLocation::observer = &observer;
  ProcessTable::s_readSetting = &ReadSetting;
  ContentEvaluationTimer::s_readSettings = &ReadTrackingSettings;
  static AgentActionServices services;
  ActionServices::Install(&services);
}
