#include "NetworkServicesSetup.h"

#include <cstring>

#include "AdviceListReceiver.h"
#include "AdvicePool.h"
#include "ControlManager.h"
#include "EMsg.h"
#include "EvaluationManager.h"
#include "InspectorContext.h"
#include "InspectorInterrupter.h"
#include "Log.h"
#include "LogMessage.h"
#include "NetworkServices.h"
#include "OptionsManager.h"
#include "RelayEnvironmentSetup.h"
#include "Site.h"

void InstallNetworkServices() {
  NetworkServices& services = TheNetworkServices();
  services.m_debugMessage = [](const char* text) { EMsg::DebugMessage(text); };
  services.m_newCommandArrived = [](std::uint32_t command, std::uint32_t argument1, std::uint32_t argument2,
                                    bool used) { EMsg::NewCommandArrived(command, argument1, argument2, used); };
  services.m_newCommandUsed = [](std::uint32_t command, std::uint32_t argument1, std::uint32_t argument2) {
    EMsg::NewCommandUsed(command, argument1, argument2);
  };
  services.m_logEntry = [](const char* text) {
    // A client log that cannot be written must not end a network operation.
    try {
      Log::MakeEntry(text);
    } catch (...) {
    }
  };
  services.m_lastAttemptedRegistrationUrl = [] { return OptionsManager::The().GetLastAttemptedRegistrationUrl(); };
  services.m_computerId = [] { return OptionsManager::The().ComputerId(); };
  services.m_stopRequest = [] { return ControlManager::The().GetStopRequest(); };
  services.m_hostSelectorLog = [] { return &HostSelectorLogDestination(); };
  services.m_forEachSite = [](const NetworkServices::SiteVisitor& visit) {
    for (const Site* site = Site::list; site; site = site->GetNext())
      if (visit(site->GetURL().TextWithFragment(), site->GetVersion())) return;
  };
  InstallRelayEnvironment();
  ControlManager::SetMessageArrivedHook([] {
    if (auto* interrupter = dynamic_cast<InspectorInterrupterPort*>(AdviceListReceiver::context)) {
      interrupter->ResetTooSoonTimer();
    }
  });
  // Evaluations stop and sleep through the control manager.
  InspectorInterrupterPort::s_control.GetStopRequest = [] { return ControlManager::The().GetStopRequest(); };
  InspectorInterrupterPort::s_control.ThrowIfMessage = [] { ControlManager::The().ThrowIfMessage(); };
  InspectorInterrupterPort::s_control.Sleep = [](unsigned long milliseconds) {
    ControlManager::The().Sleep(static_cast<int>(milliseconds), true);
  };
  // The manager drives the background walk of the advice pool.
  AdvicePool::InstallEvaluationWalk();
  EvaluationManager::s_message = [](const char* text) {
    if (std::strcmp(text, "Pausing") == 0) {
      EMsg::Pausing();
    } else if (std::strcmp(text, "Resuming") == 0) {
      EMsg::Resuming();
    } else {
      EMsg::DebugMessage(text);
    }
  };
}
