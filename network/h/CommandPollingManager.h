// CommandPollingManager: commands fetched from the relay over HTTP.
//
// The manager keeps, per kind of command the relay can announce (register,
// force refresh, resend report), the last sequence number seen and whether a
// new one waits, and hands waiting commands to the main loop one at a time
// in that order. The UDP listener reports the sequence number of every
// command it accepts, so a command that arrives both ways runs once.
//
// The HTTP poll itself is not built yet: PollForCommands makes no transfer,
// queues nothing and counts the poll as failed (FailedPollCount), so nothing
// is ever announced through it. Main thread only; nothing is saved.
#pragma once

#include <cstdint>

#include "ControlCommand.h"

class AuthenticationHandler;

class CommandPollingManager {
public:
  static CommandPollingManager& The();

  CommandPollingManager(const CommandPollingManager&) = delete;
  CommandPollingManager& operator=(const CommandPollingManager&) = delete;

  // One poll of the relay, now, through the given proxy credentials. Its
  // outcome is not reported to the caller.
  void PollForCommands(AuthenticationHandler& authentication);
  // How many polls failed since the start.
  std::uint32_t FailedPollCount() const { return m_failedPolls; }

  // The next waiting command, first match wins: Register {7, 0, 0}, then
  // ForceRefresh {4, argument, 0}, then ResendReport {12, argument 1,
  // argument 2}; {0, 0, 0} when none waits. The command handed out stops
  // waiting.
  ControlCommand GetPendingCommand();

  // A command accepted by the UDP listener: for Register, ForceRefresh and
  // ResendReport the sequence number becomes the last one seen (with the
  // arguments of a ResendReport) and a waiting command of that kind is
  // dropped; other commands change nothing.
  void NewMessageArrived(CommandId command, std::uint32_t sequence, std::uint32_t argument1);
  void NewMessageArrived(CommandId command, std::uint32_t sequence, std::uint32_t argument1,
                         std::uint32_t argument2);

private:
  CommandPollingManager() = default;

  std::uint32_t m_lastRegisterSequence = 0;
  std::uint32_t m_lastForceRefreshSequence = 0;
  std::uint32_t m_forceRefreshArgument = 0;
  std::uint32_t m_lastResendReportSequence = 0;
  std::uint32_t m_resendReportArgument1 = 0;
  std::uint32_t m_resendReportArgument2 = 0;
  bool m_registerPending = false;
  bool m_forceRefreshPending = false;
  bool m_resendReportPending = false;
  std::uint32_t m_failedPolls = 0;
};
