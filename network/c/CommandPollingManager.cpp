#include "CommandPollingManager.h"

CommandPollingManager& CommandPollingManager::The() {
  static CommandPollingManager manager;
  return manager;
}

void CommandPollingManager::PollForCommands(AuthenticationHandler&) {
  // No HTTP transport yet: the poll cannot reach the relay.
  ++m_failedPolls;
}

ControlCommand CommandPollingManager::GetPendingCommand() {
  ControlCommand command;
  if (m_registerPending) {
    m_registerPending = false;
    command.m_id = CommandId::Register;
  } else if (m_forceRefreshPending) {
    m_forceRefreshPending = false;
    command.m_id = CommandId::ForceRefresh;
    command.m_argument1 = m_forceRefreshArgument;
  } else if (m_resendReportPending) {
    m_resendReportPending = false;
    command.m_id = CommandId::ResendReport;
    command.m_argument1 = m_resendReportArgument1;
    command.m_argument2 = m_resendReportArgument2;
  }
  return command;
}

void CommandPollingManager::NewMessageArrived(CommandId command, std::uint32_t sequence, std::uint32_t argument1) {
  NewMessageArrived(command, sequence, argument1, 0);
}

void CommandPollingManager::NewMessageArrived(CommandId command, std::uint32_t sequence, std::uint32_t argument1,
                                              std::uint32_t argument2) {
  switch (command) {
    case CommandId::ForceRefresh:
      m_lastForceRefreshSequence = sequence;
      m_forceRefreshPending = false;
      break;
    case CommandId::Register:
      m_lastRegisterSequence = sequence;
      m_registerPending = false;
      break;
    case CommandId::ResendReport:
      m_lastResendReportSequence = sequence;
      m_resendReportArgument1 = argument1;
      m_resendReportArgument2 = argument2;
      m_resendReportPending = false;
      break;
    default:
      break;
  }
}
