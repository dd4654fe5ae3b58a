// Test helper: takes back what InstallSubsystemHooks put in, so that the
// other tests of the binary run without the agent's hooks.
#pragma once

#include "ActionPorts.h"
#include "ActionServices.h"
#include "ContentEvaluationTimer.h"
#include "ControlManager.h"
#include "GatherManager.h"
#include "MessageLocation.h"
#include "ProcessTable.h"
#include "Site.h"

namespace agenttest {

inline void UninstallSubsystemHooks() {
  ActionServices::Install(nullptr);
  ActionPorts::InstallAgentRestarts(nullptr);
  ProcessTable::s_readSetting = nullptr;
  ContentEvaluationTimer::s_readSettings = nullptr;
  MessageLocation::observer = nullptr;
  Site::debugLog = nullptr;
  Site::siteDataChanged = nullptr;
  Site::mastheadGuard = nullptr;
  GatherManager::port = nullptr;
  ControlManager::The().ClearClientResetPending();
}

}  // namespace agenttest
