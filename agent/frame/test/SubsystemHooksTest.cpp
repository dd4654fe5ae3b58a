// The seams that the frame fills for the subsystems below it: each reaches
// the agent core's settings and logs once installed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "ActionManager.h"
#include "ActionPorts.h"
#include "ActionServices.h"
#include "AgentPlatform.h"
#include "ClientLogFixture.h"
#include "ContentEvaluationTimer.h"
#include "ClientCpuBudget.h"
#include "ControlManager.h"
#include "EvaluationManager.h"
#include "GatherManager.h"
#include "KlondaContext.h"
#include "MessageLocation.h"
#include "PendingRestart.h"
#include "OptionsManager.h"
#include "ProcessTable.h"
#include "ReportManager.h"
#include "Site.h"
#include "URL.h"

namespace {

class SubsystemHooksTest : public clientlog::ClientLogFixture {
protected:
  void SetUp() override {
    ClientLogFixture::SetUp();
    ::mkdir((m_root.Path() + "/__KLDData").c_str(), 0777);
    ::mkdir((m_root.Path() + "/__KLDData/__Global").c_str(), 0777);
    ::mkdir(LogFolder().c_str(), 0777);
    InstallSubsystemHooks();
  }
  // The other tests of the binary run without them.
  void TearDown() override {
    ActionServices::Install(nullptr);
    ActionPorts::InstallAgentRestarts(nullptr);
    ProcessTable::s_readSetting = nullptr;
    EvaluationManager::s_agent = EvaluationAgentPort();
    ContentEvaluationTimer::s_readSettings = nullptr;
    MessageLocation::observer = nullptr;
    Site::debugLog = nullptr;
    Site::siteDataChanged = nullptr;
    Site::mastheadGuard = nullptr;
    GatherManager::port = nullptr;
    ControlManager::The().ClearClientResetPending();
    for (const char* name : {"_KLDClient_Hook_Text", "_KLDClient_Resource_TrackingFile",
                             "_KLDClient_Resource_TrackingCount", "_KLDClient_ActionManager_RestartCommand",
                             "_KLDClient_ActionManager_ShutdownCommand", "_KLDClient_Resource_SleepIdle",
                             "_KLDClient_Resource_WorkNormal"}) {
      DeleteRegString(0, Section(name).c_str(), "value");
    }
    ClientLogFixture::TearDown();
  }
};

// The settings name a recorder before anything could run: a restart or
// shutdown only leaves its word in the test's folder.
TEST_F(SubsystemHooksTest, PendingRestartsRunTheCommandsOfTheSettings) {
  testsupport::TempDir dir;
  const std::string recorder = dir.File("recorder");
  testsupport::WriteFile(recorder, "#!/bin/sh\necho \"$*\" >> '" + dir.File("restarts") + "'\n");
  ::chmod(recorder.c_str(), 0755);
  SetSettingValueString("_KLDClient_ActionManager_RestartCommand", (recorder + " restart").c_str());
  SetSettingValueString("_KLDClient_ActionManager_ShutdownCommand", (recorder + " shutdown").c_str());
  RestartPorts* ports = ActionPorts::The().restarts;
  ASSERT_NE(ports, nullptr);
  ports->Run(ports->Command(ActionShellParser::cRestart).Text());
  ports->Run(ports->Command(ActionShellParser::cShutdown).Text());
  EXPECT_EQ(testsupport::ReadFile(dir.File("restarts")), "restart\nshutdown\n");
}

TEST_F(SubsystemHooksTest, SettingsReadersAndTheActionServicesReachTheAgentCore) {
  SetSettingValueString("_KLDClient_Hook_Text", "a value");
  const std::string section = Section("_KLDClient_Hook_Text");
  ASSERT_NE(ProcessTable::s_readSetting, nullptr);
  const char* value = ProcessTable::s_readSetting(section.c_str(), "value");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "a value");
  EXPECT_EQ(ProcessTable::s_readSetting(Section("_KLDClient_Hook_Absent").c_str(), "value"), nullptr);

  ContentTrackingSettings tracking;
  ASSERT_NE(ContentEvaluationTimer::s_readSettings, nullptr);
  EXPECT_FALSE(ContentEvaluationTimer::s_readSettings(tracking));
  SetSettingValueString("_KLDClient_Resource_TrackingFile", "/var/tmp/tracking.txt");
  SetSettingValueString("_KLDClient_Resource_TrackingCount", "9999");  // above its range: the default
  ASSERT_TRUE(ContentEvaluationTimer::s_readSettings(tracking));
  EXPECT_EQ(tracking.trackingFile, "/var/tmp/tracking.txt");
  EXPECT_EQ(tracking.count, 100);
  EXPECT_EQ(tracking.cycleSeconds, 0);

  ActionServices::The().MakeLogEntry(nullptr, "An entry of an action command");
  Log::Close();
  EXPECT_EQ(LastLine(), "   An entry of an action command");
  EXPECT_FALSE(ActionServices::The().GetStopRequest());
  EXPECT_EQ(ActionServices::The().ActionSite(), nullptr);
}

// The registration state, the report's column update and the closing
// entry of an unsubscribed site come from the agent once installed.
TEST_F(SubsystemHooksTest, TheActionServicesReachTheRegistrationAndTheReports) {
  SetSettingValueString("_KLDClient_Comm_ListenEnable", "0");
  ActionServices& services = ActionServices::The();
  ControlManager::The().RunUnregistered(true);
  EXPECT_TRUE(services.IsUnregistered());
  ControlManager::The().Registered();
  EXPECT_FALSE(services.IsUnregistered());
  EXPECT_TRUE(services.SyncToServerTime());

  ReportManager::The().ResetForTests();
  EXPECT_FALSE(ReportManager::The().GetForceColumnUpdate());
  services.SetForceColumnUpdate();
  EXPECT_TRUE(ReportManager::The().GetForceColumnUpdate());
  ReportManager::The().ResetForTests();

  Site site{Stringy("siteone"), URL(ConstData("http://relay.example/sites/one"))};
  services.SiteUnsubscribing(site);  // no action site: no closing report
  Log::Close();
  EXPECT_EQ(LastLine(), "   Unsubscribed from RemSite and delete remedons.");
  DeleteRegString(0, Section("_KLDClient_Comm_ListenEnable").c_str(), "value");
}

// The evaluation context answers the action lock from the options once the
// frame installed its word.
TEST_F(SubsystemHooksTest, TheEvaluationContextAsksTheOptionsForTheActionLock) {
  InspectorSystemData system;
  for (const auto& [text, controller] : {std::pair<const char*, std::uint32_t>{"console", 1}, {"client", 0},
                                         {"nobody", 2}}) {
    OptionsManager::The().SetActionLockController(text);
    ASSERT_TRUE(KlondaContext::The().GetInspectorSystemData(&system));
    EXPECT_EQ(system.m_actionLockController, controller) << text;
  }
}

// The evaluation manager's pace comes from the resource settings, and its
// priority reaches the options and the CPU budget.
TEST_F(SubsystemHooksTest, TheEvaluationManagerPacesByTheSettingsAndAnnouncesItsPriority) {
  SetSettingValueString("_KLDClient_Resource_SleepIdle", "700");
  SetSettingValueString("_KLDClient_Resource_WorkNormal", "35");
  OptionsManager::The().RefreshRealtimeControls();
  const int priority = OptionsManager::The().GetPriority();
  const CpuPriority budget = ClientCpuBudget::The().GetPriority();
  EvaluationManager& manager = EvaluationManager::The();
  KlondaContext& context = KlondaContext::The();
  manager.GoSlow();
  EXPECT_EQ(context.SleepMs(), 700u);
  EXPECT_EQ(OptionsManager::The().GetPriority(), 1);
  EXPECT_EQ(ClientCpuBudget::The().GetPriority(), CpuPriority::Low);
  manager.GoFast();
  EXPECT_EQ(context.WorkMs(), 35u);
  EXPECT_EQ(OptionsManager::The().GetPriority(), 2);
  EXPECT_EQ(ClientCpuBudget::The().GetPriority(), CpuPriority::High);
  // No action taken, created or deleted: no action work is pending.
  ActionManager::The().ResetCreateDeleteCount();
  ASSERT_NE(EvaluationManager::s_actionsPending, nullptr);
  EXPECT_FALSE(EvaluationManager::s_actionsPending());
  ASSERT_NE(EvaluationManager::s_agent.RefreshProcessTable, nullptr);
  EvaluationManager::s_agent.RefreshProcessTable();
  EXPECT_GT(ProcessTable::TheProcessTable().GetProcessCount(), 0u);
  for (const char* name : {"_KLDClient_Resource_SleepIdle", "_KLDClient_Resource_WorkNormal"})
    DeleteRegString(0, Section(name).c_str(), "value");
  OptionsManager::The().RefreshRealtimeControls();
  // The binary's later tests find the pace and priorities as they were.
  manager.GoFast();
  OptionsManager::The().SetPriority(priority);
  ClientCpuBudget::The().SetPriority(budget);
}

TEST_F(SubsystemHooksTest, TheGatherPortKeepsTheEpochAndResetsTheClient) {
  ASSERT_NE(GatherManager::port, nullptr);
  GatherPort& port = *GatherManager::port;
  EXPECT_EQ(std::string(port.StoredEpoch().Text()), "");
  port.StoreEpoch("Epoch-2026");
  EXPECT_EQ(std::string(port.StoredEpoch().Text()), "Epoch-2026");

  ASSERT_TRUE(OptionsManager::The().SetComputerId(42));
  ASSERT_TRUE(OptionsManager::The().SetRegistrationCount(9));
  port.StartClientReset();
  EXPECT_TRUE(ControlManager::The().GetClientResetPending());
  EXPECT_FALSE(ControlManager::The().GetHardClientResetPending());
  EXPECT_EQ(OptionsManager::The().ComputerId(), 0u);
  EXPECT_EQ(OptionsManager::The().GetRegistrationCount(), 0u);
  // No server version stored: the old form of the gather query.
  EXPECT_TRUE(port.ServerNeedsBrokenUrls());
}

}  // namespace
