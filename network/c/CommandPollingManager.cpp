/*
 * Polls the server for commands and keeps them until the caller fetches them one at a time.
 * PollForCommands downloads a reply into a temporary file and gives its text to ApplyReply, which
 * reads it as header lines and passes each value to its Apply method. Those set a pending flag or
 * queue a site, and GetPendingCommand takes them out again. The last sequence number of each
 * flagged command is remembered, so a repeated reply does not trigger it twice; NewMessageArrived
 * updates the same numbers for commands that arrive as messages.
 */
#include "CommandPollingManager.h"

#include <cstring>
#include <memory>
#include <string>

#include "Ascii.h"
#include "AuthenticationHandler.h"
#include "ChecksumReceiver.h"
#include "FileItem.h"
#include "NetworkServices.h"
#include "Numeral.h"
#include "ReadFile.h"
#include "StringReceiver.h"
#include "TemporaryReplyFile.h"
#include "Transport.h"
#include "URL.h"

namespace {

constexpr const char* kAgentText = "Klonda KLDClient";
constexpr std::uint64_t kLargestReply = 1048576;  // this size and above is ignored
const std::size_t kSiteVersionLineLength = std::strlen(relayprotocol::kSiteVersionLine);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text of a value from from up to the next blank (or the end); from is
// moved past that blank, or to the end.
ConstData NextWord(const Stringy& value, std::uint32_t& from) {
  // In "5 10 20" the calls return "5", "10" and "20" and leave from at 2, 5 and 7. At the end a
  // further call returns an empty word, as do two spaces in a row. A tab does not separate words.
  const char* text = value.Text();
  const std::uint32_t length = value.GetLength();
  std::uint32_t end = from;
  while (end < length && text[end] != ' ') ++end;
  ConstData word(text + from, end - from);
  from = end < length ? end + 1 : length;
  return word;
}

bool SameURL(ConstData siteURL, ConstData url) {
  return siteURL.Length() == url.Length() && Ascii::EqualIgnoringCase(siteURL, url);
}


}  // namespace

CommandPollHeaderHandler::CommandPollHeaderHandler(std::list<GatherCommand>& gatherCommands)
    : TovicantHeaderHandler(kAgentText, relayprotocol::kRegisterLine, relayprotocol::kForceRefreshLine,
                            relayprotocol::kResendReportLine),
      m_gatherCommands(&gatherCommands) {}

void CommandPollHeaderHandler::ProcessResponseHeader(const char* text) {
  TovicantHeaderHandler::ProcessResponseHeader(text);
  if (!text) return;
  // The line may occur several times, once for each site, so the search goes on behind every hit.
  for (const char* at = std::strstr(text, relayprotocol::kSiteVersionLine); at;
       at = std::strstr(at + 1, relayprotocol::kSiteVersionLine)) {
    // A hit counts only at the start of a line; the same text inside another value is passed over.
    if (at != text && at[-1] != '\r' && at[-1] != '\n') continue;
    const char* start = at + kSiteVersionLineLength;
    while (IsBlank(*start)) ++start;
    const char* end = start;
    while (*end && *end != '\r' && *end != '\n') ++end;
    while (end > start && IsBlank(end[-1])) --end;
    if (end == start) continue;
    // The version is the longest run of digits at the end that leaves the
    // value's first character out; the character before it separates it
    // from the URL.
    const char* digits = end;
    while (digits - 1 > start && IsDigit(digits[-1])) --digits;
    // No digits at the end means no version, and the line is skipped.
    if (digits == end) continue;
    std::uint32_t version = 0;
    if (!ConstDataToUint32(ConstData(digits, end), version) || version == 0) continue;
    GatherCommand command;
    command.url = Stringy(start, static_cast<unsigned long>(digits - 1 - start));
    command.version = version;
    m_gatherCommands->push_back(command);
  }
}

CommandPollingManager& CommandPollingManager::The() {
  static CommandPollingManager manager;
  return manager;
}

void CommandPollingManager::PollForCommands(AuthenticationHandler& authentication) {
  // Counts every poll, also those that fail below.
  ++m_polls;
  Stringy url = network::LastAttemptedRegistrationUrl();
  url += "?";
  url += relayprotocol::kRequestType;
  url += "=";
  url += relayprotocol::kFetchCommands;
  url += "&";
  url += relayprotocol::kComputerID;
  url += "=";
  url += Stringy(static_cast<unsigned long>(network::ComputerId()));
  // Without a data folder for the reply the poll fails like a transfer
  // that could not start, rather than ending the caller's other work.
  std::unique_ptr<TemporaryReplyFile> replyFile;
  try {
    replyFile.reset(new TemporaryReplyFile);
  } catch (...) {
    ++m_failedPolls;
    network::LogEntry("PollForCommands: GetURL failed");
    return;
  }
  const TemporaryReplyFile& reply = *replyFile;
  network::DebugMessage("Polling for commands");

  // This handler serves the transfer's own headers. The commands are in the body, which ApplyReply
  // reads with a handler of its own.
  TovicantHeaderHandler handler(kAgentText, relayprotocol::kStatusLine);
  // A reply too large to be read is not taken whole either.
  handler.m_bodyLimit = kLargestReply - 1;
  int unused = 0;
  const TransportStatus status = Transport::GetURL(URL(ConstData(url.Text(), url.GetLength())), reply.Location(),
                                                   unused, handler, authentication, nullptr, nullptr,
                                                   &network::StopRequest);
  // Tested before the status, so that a reply over the limit is dropped without being counted as a
  // failed poll.
  if (handler.m_bodyLimitExceeded) return;
  if (!status.GetSuccess()) {
    ++m_failedPolls;
    network::LogEntry("PollForCommands: GetURL failed");
    return;
  }
  // From here on the transfer has succeeded, so an error in reading or applying the reply is
  // logged but does not count as a failed poll.
  try {
    if (FileItem(reply.Location()).Length() >= kLargestReply) return;
    std::string body;
    StringReceiver receiver;
    receiver.m_target = &body;
    ReadFile(reply.Location(), receiver, 0);
    // The body is passed as a C string, so anything behind a NUL byte is ignored.
    ApplyReply(body.c_str());
  } catch (...) {
    network::LogEntry("PollForCommands: Error parsing response");
  }
}

void CommandPollingManager::ApplyReply(const char* body) {
  std::list<GatherCommand> gatherCommands;
  CommandPollHeaderHandler handler(gatherCommands);
  handler.ProcessResponseHeader(body);
  ApplyRegister(handler.m_value1);
  ApplyForceRefresh(handler.m_value2);
  // A resendreport line that is not applied does not end the poll: the
  // site versions of the same reply still count.
  ApplyResendReport(handler.m_value3);
  for (const GatherCommand& command : gatherCommands) ApplySiteVersion(command);
}

void CommandPollingManager::ApplyRegister(const Stringy& value) {
  std::uint32_t sequence = 0;
  if (!ConstDataToUint32(ConstData(value.Text(), value.GetLength()), sequence)) return;
  // Any number other than the last one counts as new, even a lower one; only a repetition is
  // ignored.
  if (sequence == m_lastRegisterSequence) return;
  m_lastRegisterSequence = sequence;
  m_registerPending = true;
}

void CommandPollingManager::ApplyForceRefresh(const Stringy& value) {
  if (value.GetLength() == 0) return;
  std::uint32_t from = 0;
  const ConstData sequenceText = NextWord(value, from);
  std::uint32_t argument = 0;
  // The argument is optional: "7 30" gives sequence 7 and argument 30, while a remainder that is
  // not a number gives argument 0 and the refresh still counts.
  if (!ConstDataToUint32(ConstData(value.Text() + from, value.GetLength() - from), argument)) argument = 0;
  std::uint32_t sequence = 0;
  if (!ConstDataToUint32(sequenceText, sequence) || sequence == m_lastForceRefreshSequence) return;
  m_lastForceRefreshSequence = sequence;
  m_forceRefreshArgument = argument;
  m_forceRefreshPending = true;
}

void CommandPollingManager::ApplyResendReport(const Stringy& value) {
  if (value.GetLength() == 0) return;
  std::uint32_t from = 0;
  const ConstData sequenceText = NextWord(value, from);
  // NextWord moves past a blank only if it found one: "12 3" leaves from at 3, above the word's
  // length of 2, while "12" leaves it at 2.
  const bool hasFirstBlank = from > sequenceText.Length();
  const ConstData argument1Text = NextWord(value, from);
  const ConstData argument2Text = NextWord(value, from);
  std::uint32_t sequence = 0, argument1 = 0, argument2 = 0;
  // All three numbers are converted before a member is changed, so a line that fails leaves an
  // earlier pending report as it was.
  if (!hasFirstBlank || !ConstDataToUint32(sequenceText, sequence) || !ConstDataToUint32(argument1Text, argument1) ||
      !ConstDataToUint32(argument2Text, argument2))
    return;
  // Sequence 0 is refused here, unlike in the register and force refresh lines.
  if (sequence == 0 || sequence == m_lastResendReportSequence) return;
  m_lastResendReportSequence = sequence;
  m_resendReportArgument1 = argument1;
  m_resendReportArgument2 = argument2;
  m_resendReportPending = true;
}

void CommandPollingManager::ApplySiteVersion(const GatherCommand& command) {
  const ConstData url(command.url.Text(), command.url.GetLength());
  // A URL that is already waiting keeps its one entry and its place in the queue, with the higher
  // of the two versions.
  for (GatherCommand& waiting : m_gatherCommands) {
    if (ConstData(waiting.url.Text(), waiting.url.GetLength()) == url) {
      if (command.version > waiting.version) waiting.version = command.version;
      return;
    }
  }
  bool qualifies = false;
  network::ForEachSite([&](ConstData siteURL, std::uint32_t version) {
    // A site qualifies when its version differs in either direction. The variable is overwritten
    // for each site, so the result depends on the enumeration ending at the first true.
    qualifies = SameURL(siteURL, url) && version != command.version;
    return qualifies;
  });
  if (qualifies) m_gatherCommands.push_back(command);
}

// Hands out one command per call: register first, then force refresh, resend report and the queued
// sites in order of arrival. Each is cleared as it is handed out, so the caller must carry it out
// or lose it. With nothing pending the command keeps its default values.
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
  } else if (!m_gatherCommands.empty()) {
    // A copy is needed, because pop_front destroys the element while its URL and version are still
    // used below.
    const GatherCommand entry = m_gatherCommands.front();
    m_gatherCommands.pop_front();
    const ConstData url(entry.url.Text(), entry.url.GetLength());
    // The entry has already left the queue, so if no site matches any more it is dropped and the
    // command keeps its default values.
    network::ForEachSite([&](ConstData siteURL, std::uint32_t) {
      try {
        if (!SameURL(siteURL, url)) return false;
        ChecksumReceiver checksum;
        // The sum is taken over the URL as the site list spells it, which may differ in case from
        // the one in the reply. It comes before the fields are set, so an exception here leaves
        // the command unchanged.
        checksum.Receive(siteURL);
        command.m_id = CommandId::GatherHash;
        command.m_argument1 = entry.version;
        command.m_argument2 = checksum.GetSum();
        return true;
      } catch (...) {
        return false;
      }
    });
  }
  return command;
}

void CommandPollingManager::NewMessageArrived(CommandId command, std::uint32_t sequence, std::uint32_t argument1) {
  NewMessageArrived(command, sequence, argument1, 0);
}

void CommandPollingManager::NewMessageArrived(CommandId command, std::uint32_t sequence, std::uint32_t argument1,
                                              std::uint32_t argument2) {
  // Recording the sequence makes a later poll with the same number count as known, and clearing
  // the flag drops a command of that kind still waiting from a poll.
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
    // Other commands have no sequence number here, and the queued sites stay as they are.
    default:
      break;
  }
}
