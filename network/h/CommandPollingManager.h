// CommandPollingManager: commands fetched from the relay over HTTP.
//
// One poll is one GET of the last attempted registration URL with
// "?RequestType=FetchCommands&ComputerID=" and the computer id; the reply
// body (below 1 MiB) is read as header-style lines, each ended by CR, LF or
// CR LF, a name counting only at the start of the body or right after a CR
// or LF, matched case-sensitively:
//   x-kld-command-register: seq
//   x-kld-command-forcerefresh: seq [action-site version]
//   x-kld-command-resendreport: seq argument1 argument2
//   x-kld-command-siteversion: site-URL version      (any number of lines)
// A command whose sequence number differs from the last one of its kind
// waits until GetPendingCommand hands it out: Register, then ForceRefresh,
// then ResendReport, then one GatherHash per announced site version (for a
// subscribed site whose version differs). The UDP listener reports every
// command it accepts, so a command that arrives both ways runs once.
//
// Nothing is reported to the caller: a failed transfer and a reply that
// cannot be read are client log entries. The reply's temporary file is
// removed on every path. Main thread only; nothing is saved, so after a
// restart each command of the first reply counts as new once.
#pragma once

#include <cstdint>
#include <list>

#include "ControlCommand.h"
#include "HeaderHandler.h"
#include "Stringy.h"

class AuthenticationHandler;

// The fixed texts shared by the agent, its relays and its servers.
namespace relayprotocol {
// UDP datagram markers, fixed-size, no terminator.
constexpr char kDatagramMagic1[5] = {'K', 'L', 'D', '1', '0'};
constexpr char kDatagramMagic2[5] = {'K', 'L', 'D', '1', '1'};
constexpr char kDatagramEnd[4] = {'D', 'O', 'N', 'E'};
constexpr const char* kRequestType = "RequestType";
constexpr const char* kComputerID = "ComputerID";
constexpr const char* kFetchCommands = "FetchCommands";
constexpr const char* kStatusLine = "x-klonda-tovicant-status:";
constexpr const char* kRegisterLine = "x-kld-command-register:";
constexpr const char* kForceRefreshLine = "x-kld-command-forcerefresh:";
constexpr const char* kResendReportLine = "x-kld-command-resendreport:";
constexpr const char* kSiteVersionLine = "x-kld-command-siteversion:";
}  // namespace relayprotocol

// One announced site version.
struct GatherCommand {
  Stringy url;
  std::uint32_t version = 0;
};

// Reads the three command lines as its base does and collects the
// site-version lines into the given list.
class CommandPollHeaderHandler : public TovicantHeaderHandler {
public:
  explicit CommandPollHeaderHandler(std::list<GatherCommand>& gatherCommands);
  // text must be NUL-terminated.
  void ProcessResponseHeader(const char* text) override;

private:
  std::list<GatherCommand>* m_gatherCommands;
};

class CommandPollingManager {
public:
  static CommandPollingManager& The();

  CommandPollingManager(const CommandPollingManager&) = delete;
  CommandPollingManager& operator=(const CommandPollingManager&) = delete;

  // One poll of the relay, now, through the given proxy credentials. Its
  // outcome is not reported to the caller.
  void PollForCommands(AuthenticationHandler& authentication);
  // Polls since the start, and those whose transfer failed.
  std::uint32_t PollCount() const { return m_polls; }
  std::uint32_t FailedPollCount() const { return m_failedPolls; }

  // The next waiting command (see above); {0, 0, 0} when none waits. The
  // command handed out stops waiting.
  ControlCommand GetPendingCommand();

  // A command accepted by the UDP listener: for Register, ForceRefresh and
  // ResendReport the sequence number becomes the last one seen (with the
  // arguments of a ResendReport) and a waiting command of that kind is
  // dropped; other commands change nothing.
  void NewMessageArrived(CommandId command, std::uint32_t sequence, std::uint32_t argument1);
  void NewMessageArrived(CommandId command, std::uint32_t sequence, std::uint32_t argument1,
                         std::uint32_t argument2);

  // The reply body of a poll, NUL-terminated, applied as a poll applies it.
  void ApplyReply(const char* body);

private:
  CommandPollingManager() = default;

  void ApplyRegister(const Stringy& value);
  void ApplyForceRefresh(const Stringy& value);
  void ApplyResendReport(const Stringy& value);
  void ApplySiteVersion(const GatherCommand& command);

  std::list<GatherCommand> m_gatherCommands;
  std::uint32_t m_lastRegisterSequence = 0;
  std::uint32_t m_lastForceRefreshSequence = 0;
  std::uint32_t m_forceRefreshArgument = 0;
  std::uint32_t m_lastResendReportSequence = 0;
  std::uint32_t m_resendReportArgument1 = 0;
  std::uint32_t m_resendReportArgument2 = 0;
  bool m_registerPending = false;
  bool m_forceRefreshPending = false;
  bool m_resendReportPending = false;
  std::uint32_t m_polls = 0;
  std::uint32_t m_failedPolls = 0;
};
