/*
 * Decides whether an action message may run now and gathers into an ActionData what running it
 * takes: ids, site, script, UI message and download list. EvaluateActionState is the centre. It
 * tests relevance, finds the action part, reads that part's header, then checks state, body type,
 * lock, user, distribution delay and downloads in that order, since later steps use fields that
 * earlier ones filled. A refusal is a false return, mostly with a numeric code in the data, while
 * unreadable files and failed downloads are thrown. The distribution time lives in the message's
 * notation, so a delay drawn in one call is honoured by the next.
 */
#include "ActionState.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "ActionContent.h"
#include "ActionData.h"
#include "ActionFieldReceiver.h"
#include "ActionManager.h"
#include "ActionParameterTable.h"
#include "ActionPorts.h"
#include "ActionServices.h"
#include "ActionShellCommand.h"
#include "ActionStateBlock.h"
#include "ActionSyntaxError.h"
#include "ActiveAction.h"
#include "AutoX509Stack.h"
#include "ContentEvaluationTimer.h"
#include "RelevantMessage.h"
#include "FileItem.h"
#include "FileReader.h"
#include "LineMaker.h"
#include "Masthead.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "MessageMaker.h"
#include "NotationFile.h"
#include "Numeral.h"
#include "OptionsManager.h"
#include "ReservedNames.h"
#include "SignedMessageMaker.h"
#include "Site.h"
#include "SiteSignaturePolicies.h"
#include "StoragePath.h"

namespace {

bool AcceptedBodyType(std::uint32_t type) {
  return type == MIMEType::cApplicationOctetStream || type == MIMEType::cApplicationXRemedonWindowsShell ||
         type == MIMEType::cApplicationXSh;
}

bool Equals(ConstData data, const char* text) {
  const std::size_t length = std::strlen(text);
  return data.Length() == length && std::memcmp(data.m_start, text, length) == 0;
}

// The bytes [range) of the content file as an owned NUL-terminated copy,
// cut at the first NUL. A read failure is the content file's.
void ReadCopy(MessageFile& file, Range<std::uint32_t> range, std::unique_ptr<char[]>& out, std::uint32_t& length) {
  // A reversed range counts as empty, which gives an empty string of length 0 rather than an
  // error. The out parameters are set only after the read has succeeded, so a throw leaves them as
  // they were.
  const std::uint32_t size = range.last > range.first ? range.last - range.first : 0;
  std::unique_ptr<char[]> copy(new char[size + 1]);
  try {
    file.Open();
    try {
      std::uint32_t at = 0;
      if (size) {
        char block[1024];
        for (FileReadingLoop loop(Data(block, sizeof block), file.Path(), range.first, range.last); loop.Unfinished();
             ++loop) {
          const ConstData chunk = loop.Chunk();
          std::memcpy(copy.get() + at, chunk.m_start, chunk.Length());
          at += static_cast<std::uint32_t>(chunk.Length());
        }
      }
      // The terminator goes after the bytes actually received, so a loop that delivers fewer than
      // size leaves no uninitialised bytes inside the string.
      copy[at] = '\0';
    } catch (...) {
      file.Close();
      throw;
    }
    file.Close();
  } catch (const MessageFileError&) {
    // An error that already is a MessageFileError passes unchanged, and the handler below turns
    // other exceptions into one for this file, so callers have a single type to catch.
    throw;
  } catch (...) {
    throw MessageFileError(file);
  }
  // For the five bytes a, b, NUL, c, d the length becomes 2, not 5.
  length = static_cast<std::uint32_t>(std::strlen(copy.get()));
  out = std::move(copy);
}

// The action part's own header into data; the feed ends at its body.
void ReadActionHeader(MessageFile& file, Range<std::uint32_t> range, ActionData& data, bool testEveryClause) {
  // Bytes flow from the line maker to the message maker to the field receiver, which writes into
  // data. The three are declared in reverse because each needs the next one to exist.
  ActionFieldReceiver receiver(data, testEveryClause, ActionPorts::The().ClauseGuard());
  MessageMaker maker(receiver);
  LineMaker lines(maker);
  // Zero means that the body has not been reached. The loop below stops at the first nonzero
  // value, so a length left from an earlier read would end it before any byte was fed.
  data.m_headerLength = 0;
  lines.Start();
  file.Open();
  try {
    char block[1024];
    if (range.first < range.last) {
      for (FileReadingLoop loop(Data(block, sizeof block), file.Path(), range.first, range.last);
           loop.Unfinished() && data.m_headerLength == 0; ++loop)
        lines.Receive(loop.Chunk());
    }
    // The end is signalled for an empty range too, so the receivers get a complete start and end
    // in each case without an exception.
    lines.ReceiveEnd();
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
}

template <std::size_t N>
void CopyBuffer(const BufferOfSize<N>& from, BufferOfSize<N>& to) {
  to = from;
}

// The fields a group's member contributes; its post-action values replace
// the group's.
void CopyMemberFields(const ActionData& member, ActionData& data) {
  CopyBuffer(member.m_remedonContext, data.m_remedonContext);
  CopyBuffer(member.m_siteContext, data.m_siteContext);
  data.m_headerLength = member.m_headerLength;
  CopyBuffer(member.m_requiresDownloads, data.m_requiresDownloads);
  data.m_bodyType = member.m_bodyType;
  CopyBuffer(member.m_postActionShutdown, data.m_postActionShutdown);
  data.m_shutdownAllowCancel = member.m_shutdownAllowCancel;
  data.m_shutdownPostponeSeconds = member.m_shutdownPostponeSeconds;
  CopyBuffer(member.m_postActionMessageTitle, data.m_postActionMessageTitle);
  CopyBuffer(member.m_postActionMessageText, data.m_postActionMessageText);
  data.m_parameters = member.m_parameters;
}

// A message of the analysis type.
bool IsAnalysis(MessageLocation& location) {
  const Range<std::uint32_t> range = location.GetRange();
  ActionContent content;
  try {
    ActionContentFiller filler(content, location.GetMessageFile(), range.first, range.last);
  } catch (const MessageFormatError&) {
    return false;
  }
  return content.m_shape == MIMEType::cApplicationXKlondaTovicantAnalysis;
}

std::uint8_t StateFlags(const MessageLocation& location) {
  NotationReference notation(location);
  return notation->StateBlock()[0];
}

// Accepts a multipart/related message with exactly one action part. The ranges come out in the
// coordinates the filler used, and the title is set only when there is text. On false the out
// parameters are untouched.
bool ActionPartsOf(ActionContent& content, Range<std::uint32_t>& actionRange, Range<std::uint32_t>& textRange,
                   Stringy& title) {
  if (content.m_shape != MIMEType::cMultipartRelated || content.m_actionParts.size() != 1) return false;
  const ActionContentItem& part = content.m_actionParts[0];
  if (part.type != MIMEType::cApplicationXKlondaTovicantAction) return false;
  actionRange = Range<std::uint32_t>{part.bodyStart, part.end};
  textRange = Range<std::uint32_t>{content.m_textStart, content.m_textEnd};
  if (textRange.first < textRange.last) title = content.m_textTitle;
  return true;
}

// Null means that the error is none of the listed file errors. The submit step uses that to choose
// between rethrowing and reporting a failed download.
const char* FileErrorName(const std::exception& error) {
  // The first class that matches, in this order.
  if (dynamic_cast<const FilePermissionError*>(&error)) return "FilePermissionError";
  if (dynamic_cast<const DirectoryNotFoundError*>(&error)) return "DirectoryNotFoundError";
  if (dynamic_cast<const DirectoryFoundError*>(&error)) return "DirectoryFoundError";
  if (dynamic_cast<const FileNotFoundError*>(&error)) return "FileNotFoundError";
  if (dynamic_cast<const FileResourceError*>(&error)) return "FileResourceError";
  if (dynamic_cast<const FileLockError*>(&error)) return "FileLockError";
  if (dynamic_cast<const FileDiskFullError*>(&error)) return "FileDiskFullError";
  if (dynamic_cast<const FileExistsError*>(&error)) return "FileExistsError";
  if (dynamic_cast<const FileMoveError*>(&error)) return "FileMoveError";
  if (dynamic_cast<const FileIOError*>(&error)) return "FileIOError";
  return nullptr;
}

}  // namespace

bool MatchesPriority(const MessageLocation& location, bool highOnly) {
  return !highOnly || (location.GetFlags() & messageflags::kUrgent) != 0;
}

// Yields ranges as offsets in the message file, ready for ReadCopy and ReadActionHeader. Analyses,
// templates and malformed content give false.
bool GetActionParts(MessageLocation& location, Range<std::uint32_t>& actionRange, Range<std::uint32_t>& textRange,
                    Stringy& title) {
  const Range<std::uint32_t> range = location.GetRange();
  ActionContent content;
  try {
    ActionContentFiller filler(content, location.GetMessageFile(), range.first, range.last);
    if (filler.m_newStyleAnalysis || filler.m_analysisTemplate) return false;
  } catch (const MessageFormatError&) {
    return false;
  }
  if (!ActionPartsOf(content, actionRange, textRange, title)) return false;
  // The filler counts from the start of the message. With a message at 5000 and a part at 300 to
  // 900, the action range becomes 5300 to 5900.
  actionRange.first += range.first;
  actionRange.last += range.first;
  textRange.first += range.first;
  textRange.last += range.first;
  return true;
}

// Here the message is in memory, so the ranges stay relative to its first byte and need no shift.
bool GetActionParts(ConstData message, Range<std::uint32_t>& actionRange, Range<std::uint32_t>& textRange,
                    Stringy& title) {
  ActionContent content;
  try {
    ActionContentFiller filler(content, message);
    if (filler.m_newStyleAnalysis || filler.m_analysisTemplate) return false;
  } catch (const MessageFormatError&) {
    return false;
  }
  return ActionPartsOf(content, actionRange, textRange, title);
}

// A lock applies only to an existing site that is neither exempt by kind nor named in the omit
// option, and only while an expiry is set.
bool IsActionLocked(const Site* site) {
  if (!site || site->IsAnyDivadeVovo()) return false;
  OptionsManager& options = OptionsManager::The();
  if (options.GetActionLockOmitSite(Stringy(site->GetURL().TextWithFragment()))) return false;
  Instant expire;
  if (!options.GetActionLockExpireDate(expire)) return false;
  // An expiry of zero is a lock without end. Otherwise the server's date decides, not the local
  // clock, and the lock is over once that date equals the expiry.
  return expire.Microseconds() == 0 || expire > ActionPorts::The().ServerDate();
}

// Body types other than the Windows shell one are refused outright while locked; for that type the
// script itself is examined.
bool CommandsAllowedWhileLocked(MIMEType::Type bodyType, const char* script, unsigned long length) {
  if (bodyType != MIMEType::cApplicationXRemedonWindowsShell) return false;
  return ActionShellCommand::ShellCommandsAllowedWhileLocked(script, length);
}

// Reads three 0/1 flags, each followed by a comma, and then the message text. The line "1, 0,1,
// Save work" gives true, false, true and "Save work". The third comma is required even when the
// message is empty, so "0,0,0" fails.
bool ParseActionUILine(ConstData text, ActionData& data, bool& noUser) {
  noUser = false;
  const unsigned char* p = text.m_start;
  const unsigned char* end = text.m_end;
  auto skip = [&] {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
  };
  auto flag = [&](bool& value) {
    skip();
    if (p >= end || (*p != '0' && *p != '1')) return false;
    value = *p++ == '1';
    return true;
  };
  auto comma = [&] {
    skip();
    if (p >= end || *p != ',') return false;
    ++p;
    return true;
  };
  bool dialog = false, second = false, third = false;
  if (!flag(dialog)) return false;
  const bool user = ActiveAction::ExistsCurrentUser();
  // This is tested before the rest of the line is parsed, so a required dialog with nobody logged
  // on reports noUser even if what follows is malformed.
  if (dialog && !user) {
    noUser = true;
    return false;
  }
  if (!comma() || !flag(second) || !comma() || !flag(third) || !comma()) return false;
  skip();
  // Data is written only once the whole line has parsed, so a failure leaves it unchanged.
  data.m_dialogRequired = dialog;
  data.m_uiFlag2 = second;
  data.m_uiFlag3 = third;
  data.m_uiMessage = p < end ? Stringy(ConstData(p, end)) : Stringy();
  if (user) data.m_userPresent = 1;
  return true;
}

void ActionLogMessage(unsigned long id, const char* text) {
  Stringy line("ActionLogMessage: (action ");
  line += Stringy(id);
  line += " ) ";
  line += text;
  ActionServices::The().MakeLogEntry(nullptr, line.Text());
}

// Leaves the list as it is when there are no parameters or no download port. The evaluation
// context has to stay alive during the call that expands the script.
void BuildActionDownloadList(DownloadList& list, const char* script, unsigned long length,
                             ActionParameterTable* parameters, const MessageLocation& location, unsigned long index) {
  if (!parameters) return;
  ActionDownloadPort* downloads = ActionPorts::The().downloads;
  if (!downloads) return;
  NewEvaluationContext context(location.GetSite() ? location.GetSite()->GetSiteMap() : nullptr, index, false);
  downloads->BuildMirrorDownloadList(script, length, parameters, list);
}

// Evaluates a single action under the default rules; the skip and marked results matter to callers
// with rules of their own and are dropped here.
bool EvaluateActionState(unsigned long index, MessageLocation& location, ActionData& data, bool checkDownloads,
                         bool dataOnly) {
  bool skip = false, marked = false;
  return EvaluateActionState(ActionStateRules(), index, location, data, checkDownloads, dataOnly, skip, marked);
}

// True means the action may go ahead, or with dataOnly that its data was read. False with
// m_cannotRun set carries a reason in m_resultCode; false with skip set asks the caller to pass
// over this message. False with neither means it does not apply, its UI line is malformed, or the
// download port is absent.
bool EvaluateActionState(const ActionStateRules& rules, unsigned long index, MessageLocation& location,
                         ActionData& data, bool checkDownloads, bool dataOnly, bool& skip, bool& marked) {
  ActionManager& manager = ActionManager::The();
  ActionPorts& ports = ActionPorts::The();
  const unsigned long messageId = location.GetMessageId();
  skip = marked = false;
  // Takes the message off the list of those waiting for downloads. It is called where the outcome
  // will not change by waiting for a download, and left out where a later retry may succeed.
  auto drop = [&] { manager.RemoveFromDownloadPendingList(messageId); };
  auto fail = [&](std::uint8_t code) {
    data.m_resultCode = code;
    data.m_cannotRun = 1;
    return false;
  };
  auto skipped = [&] {
    skip = true;
    return false;
  };
  MessageFile& file = location.GetMessageFile();

  // A data-only read skips the relevance test unless the rules demand it for a member.
  if (!dataOnly || rules.memberRelevance) {
    bool related = false;
    try {
      ContentEvaluationTimer timer(rules.relevanceLabel, location);
      related = ports.RelevantMessage(index, location);
    } catch (const MessageFileError&) {
      drop();
      throw;
    }
    if (!related) {
      drop();
      if (!rules.memberRelevance) return false;
      // An irrelevant analysis among a group's members is harmless and skipped, while any other
      // irrelevant member is an error in the group.
      if (IsAnalysis(location)) return skipped();
      throw ActionSyntaxError(0);
    }
    if (!(location.GetFlags() & messageflags::kRelevant)) return rules.memberRelevance ? skipped() : false;
  }

  Range<std::uint32_t> actionRange{0, 0};
  Range<std::uint32_t> textRange{0, 0};
  Stringy title;
  if (!GetActionParts(location, actionRange, textRange, title)) {
    drop();
    if (rules.missingPartIsSyntaxError) throw ActionSyntaxError(0);
    return false;
  }
  if (rules.readMessageText && textRange.first < textRange.last) data.m_messageTitle = title;

  // Kept so that a failed header read, or an action not taken for want of the download port, can
  // put back what the caller had.
  const std::uint8_t savedCode = data.m_resultCode;
  const std::uint8_t savedFlag = data.m_cannotRun;
  {
    NewEvaluationContext context(location.GetSite() ? location.GetSite()->GetSiteMap() : nullptr, index, false);
    ContentEvaluationTimer timer(rules.constraintsLabel, location);
    // Both are cleared before the header is read, so that a set mark afterwards can only come from
    // this header's clauses.
    data.m_resultCode = 0;
    data.m_cannotRun = 0;
    try {
      if (rules.memberHeader) {
        // A member's header is read into separate data, so that a false clause marks only the
        // member and not the group. The group's parameters are lent to it, and marked tells the
        // caller why it was skipped.
        ActionData member;
        member.m_parameters = data.m_parameters;
        ReadActionHeader(file, actionRange, member, false);
        if (member.m_cannotRun) {
          marked = true;
          return skipped();
        }
        CopyMemberFields(member, data);
      } else {
        ReadActionHeader(file, actionRange, data, true);
      }
    } catch (...) {
      data.m_resultCode = savedCode;
      data.m_cannotRun = savedFlag;
      drop();
      throw;
    }
    // The reader counts the clauses; only a false one leaves its number.
    if (!data.m_cannotRun) data.m_resultCode = 0;
    if (data.m_parameters) data.m_parameters->MarkPreDownloadEntries();
  }

  // The script is what follows the header inside the action part: a part at 5300 to 5900 with a
  // 120-byte header gives 5420 to 5900. The clamp below turns a header longer than the part into
  // an empty script.
  Range<std::uint32_t> scriptRange{actionRange.first + data.m_headerLength, actionRange.last};
  if (scriptRange.first > scriptRange.last) scriptRange.first = scriptRange.last;
  data.m_site = Site::FindSite(URL(data.m_siteContext.Written()));
  if (!data.m_site && rules.masterSiteFallback) data.m_site = manager.GetDivadeVovo();
  const ConstData uiText = data.m_uiLine.Written();
  const bool requiresDownloads = Equals(data.m_requiresDownloads.Written(), "1");

  std::uint32_t actionId = 0;
  const bool idRead = ConstDataToUint32(data.m_remedonContext.Written(), actionId);
  // A data-only read tolerates an unreadable id and reports it as 0.
  data.m_actionId = idRead ? actionId : 0;
  if (!dataOnly && !idRead) {
    drop();
    if (rules.badIdIsSyntaxError) throw ActionSyntaxError(0);
    return fail(201);
  }
  std::uint32_t minutes = 0;
  // The rules may impose a period in minutes; otherwise the header's value counts, and one that is
  // not a number means 0, which is no distribution.
  if (rules.givenDistribution)
    minutes = rules.distributionMinutes;
  else if (!ConstDataToUint32(data.m_distributionPeriod.Written(), minutes))
    minutes = 0;
  if (!dataOnly && !data.m_site) {
    drop();
    return fail(202);
  }
  if (!dataOnly) {
    const std::uint8_t flags = StateFlags(location);
    if (flags & ActionStateBlock::kWaitsForRestart) {
      // The result is not returned here, so that the test below handles this case together with a
      // false header clause. If both hold, 211 replaces the clause's number.
      fail(211);
    } else if ((flags & ActionStateBlock::kStateFlag4) && rules.stateFlag4Counts) {
      fail(212);
    }
    if (data.m_cannotRun) {
      drop();
      return false;
    }
    if (scriptRange.first == scriptRange.last) {
      drop();
      if (rules.emptyScriptSkips) return skipped();
      return fail(204);
    }
  }
  // The text is loaded only for an action with a UI line, as it is the body of what the user is
  // shown.
  if (rules.readMessageText && textRange.first < textRange.last && uiText.Length())
    ReadCopy(file, textRange, data.m_messageText, data.m_messageTextLength);
  // This has to precede the lock test, which inspects the script's commands.
  ReadCopy(file, scriptRange, data.m_script, data.m_scriptLength);
  if (!AcceptedBodyType(data.m_bodyType)) {
    // The code is recorded before the throw, so it is in the data whichever way the rules let this
    // end.
    fail(205);
    if (rules.badBodyTypeIsSyntaxError) throw ActionSyntaxError(0);
    return false;
  }
  // Lock, user, distribution and download checks concern running the action, so a data-only read
  // ends here.
  if (dataOnly) return true;
  if (rules.lockTest && IsActionLocked(data.m_site) &&
      !CommandsAllowedWhileLocked(static_cast<MIMEType::Type>(data.m_bodyType), data.m_script.get(), data.m_scriptLength))
    return fail(203);
  if (uiText.Length()) {
    bool noUser = false;
    if (!ParseActionUILine(uiText, data, noUser)) {
      // A malformed line refuses the action without recording a code; only the missing user gets
      // one.
      if (!noUser) return false;
      drop();
      return fail(206);
    }
  }
  if (!checkDownloads) return true;

  // Without the download machinery such an action is not taken, and
  // nothing is recorded for it.
  ActionDownloadPort* downloads = ports.downloads;
  auto untaken = [&] {
    data.m_resultCode = savedCode;
    data.m_cannotRun = savedFlag;
    return false;
  };
  const bool mirror = OptionsManager::The().MirrorDownloadUrl().GetLength() != 0;
  const Stringy folderName(data.m_site->GetName());
  const unsigned long retryMinutes = OptionsManager::The().GetDownloadRetryMinutes();
  // Reads the stored time afresh on each call, so it sees a value that drawDelay has just written.
  // The cast only satisfies the block's constructor, as nothing is written through it.
  auto notationDistribution = [&] {
    NotationReference notation(location);
    return ActionStateBlock(const_cast<std::uint8_t*>(notation->StateBlock())).Distribution();
  };
  auto storeDistribution = [&](std::int64_t value) {
    NotationReference notation(location);
    ActionStateBlock(notation.Set().StateBlock()).SetDistribution(value);
  };
  // Picks a random delay within the period and stores the due time, in microseconds of server
  // time. For 10 minutes the largest r gives 600 seconds and r = 1073741823 gives 299 after the
  // division rounds down.
  auto drawDelay = [&](Instant server) {
    const std::uint64_t r = ports.RandomNumber(data.m_site) & 0x7FFFFFFFul;
    const std::uint64_t seconds = r * 60u * minutes / 2147483647u;
    storeDistribution((server + TimeInterval(static_cast<std::int64_t>(seconds) * 1000000)).Microseconds());
    return seconds;
  };
  // Without a distribution period the only question is whether the files can be had. Under the
  // probing rules a job that is ready, running, waiting or misconfigured skips that question,
  // since the switch further down deals with those states.
  if (minutes == 0) {
    if (requiresDownloads && mirror && !rules.probeDownloadStatus) {
      if (!manager.DownloadsAvailable(messageId, data.m_downloadConfiguration)) return fail(209);
    } else if (requiresDownloads && mirror) {
      if (!downloads) return untaken();
      unsigned long wait = retryMinutes;
      const ActionDownloadPort::Status status = downloads->DownloadStatus(messageId, folderName, wait, true);
      if (status != ActionDownloadPort::JobReady && status != ActionDownloadPort::JobInProgress &&
          status != ActionDownloadPort::ConfigurationError && status != ActionDownloadPort::JobWaitingForRetry) {
        if (!manager.DownloadsAvailable(messageId, data.m_downloadConfiguration)) return fail(209);
        ActionLogMessage(messageId, "Non-Distributed - DownloadsAvailable");
      }
    }
  } else if (!requiresDownloads || !mirror) {
    const Instant server = ports.ServerDate();
    // Zero means no time drawn yet. Drawing once and storing it keeps repeated evaluations from
    // moving the due time.
    if (notationDistribution() == 0) drawDelay(server);
    if (server.Microseconds() < notationDistribution()) return fail(208);
  } else {
    // The delay is not drawn until the files are available, so that it starts counting from then
    // and not from the action's arrival.
    if (notationDistribution() == 0 && !manager.DownloadsAvailable(messageId, data.m_downloadConfiguration))
      return fail(208);
    const Instant server = ports.ServerDate();
    if (notationDistribution() == 0) {
      const std::uint64_t seconds = drawDelay(server);
      Stringy line("Action temporal distribution - delay for ");
      line += Stringy(static_cast<unsigned long>(seconds));
      line += " seconds.";
      ActionLogMessage(messageId, line.Text());
    }
    if (server.Microseconds() < notationDistribution()) return fail(208);
    if (!ports.RelayDownloadsAvailable(static_cast<std::uint32_t>(messageId), data.m_downloadConfiguration)) {
      // The due time has passed but the relay lacks the files, so the stored time is cleared and a
      // later evaluation waits for availability and draws a new delay.
      storeDistribution(0);
      return fail(208);
    }
    ActionLogMessage(messageId, "Distributed - DownloadsAvailable");
  }
  if (!requiresDownloads) return true;
  if (!downloads) return untaken();

  // Read once, because the status query and the job request must agree on it and it is cleared
  // after the request.
  const bool connectionEvent = manager.GetConnectionEvent();
  // Refuses for now with 209 and has the manager hold the message for the given seconds, converted
  // to microseconds.
  auto pending = [&](std::int64_t seconds) {
    manager.AddToDownloadPendingList(messageId, TimeInterval(seconds * 1000000));
    return fail(209);
  };
  downloads->Configure();
  // In minutes, starting from the configured retry time; the waiting case below turns it into
  // seconds, so 5 gives 310 with the 10 added.
  unsigned long wait = retryMinutes;
  switch (downloads->DownloadStatus(messageId, folderName, wait, connectionEvent)) {
    case ActionDownloadPort::Busy:
      ActionLogMessage(messageId, "Busy -  add to pending list for 1 second");
      return pending(1);
    case ActionDownloadPort::ConfigurationError:
      ActionLogMessage(messageId, "ConfigurationError - failing action");
      throw DownloadJobFailed();
    case ActionDownloadPort::JobReady:
      ActionLogMessage(messageId, "JobReady - ok to start");
      // A list that is already filled is kept, so entries are not added twice.
      if (data.m_downloads.GetCount() == 0)
        BuildActionDownloadList(data.m_downloads, data.m_script.get(), data.m_scriptLength, data.m_parameters, location,
                                index);
      return true;
    case ActionDownloadPort::JobFailed:
      ActionLogMessage(messageId, "JobFailed - cancel and fail action");
      downloads->Cancel(messageId, folderName);
      throw DownloadJobFailed();
    case ActionDownloadPort::JobInProgress:
      ActionLogMessage(messageId, "JobInProgress - add to pending list");
      return pending(3600);
    case ActionDownloadPort::JobWaitingForRetry:
      ActionLogMessage(messageId, "JobWaitingForRetry - add to pending list eta + 10");
      return pending(static_cast<std::int64_t>(wait) * 60 + 10);
    case ActionDownloadPort::NoJob:
      break;
  }
  // No job yet: the signature is checked before anything is fetched.
  if (!VerifyActionMastheadSignature(file.Location(), data.m_site)) {
    manager.SignatureRefused(index, location);
    return fail(222);
  }
  if (data.m_downloads.GetCount() == 0)
    BuildActionDownloadList(data.m_downloads, data.m_script.get(), data.m_scriptLength, data.m_parameters, location,
                            index);
  if (data.m_downloads.GetCount() == 0) {
    ActionLogMessage(messageId, "Empty download list, starting anyway");
    return true;
  }
  OptionsManager& options = OptionsManager::The();
  data.m_proxyUser = options.GetProxyUser();
  data.m_proxyPassword = options.GetProxyPass();
  data.m_proxyServer = options.GetProxyServer();
  data.m_proxyPort = options.GetProxyPort();
  ActionDownloadPort::Status submitted;
  try {
    submitted = downloads->ProcessJobRequest(messageId, folderName, data.m_downloads, data.m_downloadConfiguration,
                                             !connectionEvent);
  } catch (const std::exception& error) {
    manager.ClearConnectionEvent();
    const char* name = FileErrorName(error);
    // A recognised file error goes out unchanged unless the rules want it wrapped. Everything else
    // is logged and becomes DownloadJobFailed, which hides the original from the caller.
    if (name && !rules.wrapSubmitErrors) throw;
    Stringy line("Download failed - ");
    line += name ? name : "Unknown error";
    line += ".";
    ActionLogMessage(messageId, line.Text());
    throw DownloadJobFailed();
  } catch (...) {
    manager.ClearConnectionEvent();
    ActionLogMessage(messageId, "Download failed - Unknown error.");
    throw DownloadJobFailed();
  }
  // Each way out of the request clears the event, the throwing ones included, so that it
  // influences one submission and not the following ones.
  manager.ClearConnectionEvent();
  if (submitted == ActionDownloadPort::JobInProgress) {
    ActionLogMessage(messageId, "Submitting download request");
    for (unsigned long i = 0; i < data.m_downloads.GetCount(); ++i) {
      Stringy line("Download url: '");
      line += data.m_downloads.GetDownloadFileInfo(i).GetName();
      line += "'";
      ActionLogMessage(messageId, line.Text());
    }
    return fail(209);
  }
  if (submitted == ActionDownloadPort::JobReady) {
    ActionLogMessage(messageId, "JobReady - ok to start");
    return true;
  }
  // Any status other than in progress or ready is treated as busy and tried again after a second.
  ActionLogMessage(messageId, "Busy after ProcessJobRequest -  add to pending list 1 second");
  return pending(1);
}

// Uses the masthead from the ports. An exception while fetching that location counts as a failed
// check, as does a null site.
bool VerifyActionMastheadSignature(const FileLocation& actionFile, Site* site) {
  if (!site) return false;
  try {
    return VerifyActionMastheadSignature(actionFile, site, ActionPorts::The().ActionMasthead());
  } catch (...) {
    return false;
  }
}

// Keys are read from the masthead and given to a policy for this site, and the action file is then
// read under that policy with the site's certificates. Success is reaching the end without an
// exception; any throw on the way means false.
bool VerifyActionMastheadSignature(const FileLocation& actionFile, Site* site, const FileLocation& masthead) {
  if (!site) return false;
  try {
    MastheadHeaderSet headers;
    GuardReceiverBase guard;
    MastheadHeaderSetMaker maker(guard);
    MastheadSignaturePolicy mastheadPolicy;
    SignatureSet mastheadKeys;
    ReadMasthead(masthead, maker(headers, 2), MessageReceiver::ignore(), mastheadKeys,
                 mastheadPolicy(headers, 7));
    NullOr<std::string> tag;
    const Stringy siteTag = site->SiteTag();
    tag = std::string(siteTag.GetLength() ? siteTag.Text() : "");
    FileListSignaturePolicy policy(site->IsAnyDivadeVovo(), site->GetOperatorSequenceNumber(), site->IsOperatorSite(),
                                   true, tag);
    policy.SetKeys(mastheadKeys);
    policy.IgnoreTimeErrors();
    const FileLocation certificates = StoragePath::LocalSiteFile(site->GetFolder(), cRESERVED_CERTIFICATES_FILENAME);
    struct stat status;
    // A certificate file that cannot be examined, or one of 4294967295 bytes or more, fails the
    // check before it is loaded.
    if (stat(certificates.FullPathName(), &status) != 0 || status.st_size >= 4294967295LL) return false;
    AutoX509Stack stack = ReadX509StackFile(certificates);
    SignatureSet signers;
    ReadActionFile(actionFile, policy, signers, stack.Get());
    return true;
  } catch (...) {
    return false;
  }
}
