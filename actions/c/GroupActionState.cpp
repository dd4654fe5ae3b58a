/*
 * Picks the next member of an action group to run, or reports that the group is finished or why it
 * cannot run. The group's leading message keeps the progress in its notation's state block, so an
 * evaluation reads the line from there, walks the members in order and writes the line back. Group
 * checks come first: relevance, constraints for a group not yet begun, restart and state flags,
 * then the lock. Only then are members judged through EvaluateActionState with rules set for
 * members, and the outcome travels in the shared ActionData and the output arguments.
 */
#include "GroupActionState.h"

#include <cstring>
#include <memory>

#include "ActionData.h"
#include "ActionGroup.h"
#include "ActionPorts.h"
#include "ActionState.h"
#include "ActionStateBlock.h"
#include "AdviceList.h"
#include "AdviceListReceiver.h"
#include "ContentEvaluationTimer.h"
#include "GroupConstraints.h"
#include "GuardReceiver.h"
#include "MessageLocation.h"
#include "NotationFile.h"
#include "OptionsManager.h"
#include "PercentEncoding.h"
#include "RelevantMessage.h"
#include "Site.h"

namespace {

template <std::size_t N>
void Fill(BufferOfSize<N>& to, const std::string& text) {
  to.Restart();
  to << ConstData(text.data(), text.size());
}

template <std::size_t N, std::size_t M>
void Fill(BufferOfSize<N>& to, const BufferOfSize<M>& from) {
  to.Restart();
  to << from.Written();
}

Stringy Decoded(const std::string& text) { return PercentDecode(ConstData(text.data(), text.size())); }

// The post-action values of the group, over what data holds.
void CopyPostAction(const ActionGroupHeaderSet& headers, ActionData& data, bool withCommand) {
  if (withCommand) Fill(data.m_postActionShutdown, headers.m_postActionShutdown);
  data.m_shutdownAllowCancel = headers.m_shutdownAllowCancel;
  data.m_shutdownPostponeSeconds = headers.m_shutdownPostponeSeconds;
  Fill(data.m_postActionMessageTitle, headers.m_postActionMessageTitle);
  Fill(data.m_postActionMessageText, headers.m_postActionMessageText);
}

// Compares through the read view first and calls Set only when the line differs, so an unchanged
// line asks for no write access.
void SetCurrentLine(const MessageLocation& leader, std::uint16_t line) {
  NotationReference notation(leader);
  if (ActionStateBlock(const_cast<std::uint8_t*>(notation->StateBlock())).CurrentLine() == line) return;
  ActionStateBlock(notation.Set().StateBlock()).SetCurrentLine(line);
}

std::uint16_t CurrentLine(const MessageLocation& leader) {
  NotationReference notation(leader);
  return ActionStateBlock(const_cast<std::uint8_t*>(notation->StateBlock())).CurrentLine();
}

// Writes bit 0 and the code unless the notation holds them already.
void RecordCode(const MessageLocation& location, bool flag, std::uint8_t code) {
  NotationReference notation(location);
  const std::uint8_t* state = notation->StateBlock();
  const bool recorded = (state[0] & ActionStateBlock::kCodeRecorded) != 0;
  if (recorded == flag && state[1] == code) return;
  ActionStateBlock block(notation.Set().StateBlock());
  // Only the recorded bit changes; the other flags, such as the one for waiting on a restart, are
  // carried over.
  block.SetFlags(flag ? (block.Flags() | ActionStateBlock::kCodeRecorded)
                      : (block.Flags() & ~ActionStateBlock::kCodeRecorded));
  block.SetCode(code);
}

bool Fresh(const MessageLocation& leader) {
  NotationReference notation(leader);
  return ActionStateBlock(const_cast<std::uint8_t*>(notation->StateBlock())).EndLine() == 0;
}

// The first constraint that fails, 0 when all hold.
unsigned char FailedConstraint(unsigned long index, MessageLocation& location, const ActionGroupHeaderSet& headers) {
  NewEvaluationContext context(location.GetSite() ? location.GetSite()->GetSiteMap() : nullptr, index, true);
  // own is declared outside the branch so that a guard made here lives until the clauses are
  // tested; an installed guard is used but not owned.
  std::unique_ptr<GuardReceiver> own;
  GuardReceiverBase* guard = ActionPorts::The().ClauseGuard();
  if (!guard) {
    own = std::make_unique<GuardReceiver>(AdviceListReceiver::context);
    guard = own.get();
  }
  ContentEvaluationTimer timer("Evaluate Multi Action Constraints", location);
  return FirstFailedGroupConstraint(*guard, headers);
}

}  // namespace

bool IsGroupActionLocked() {
  Instant expire;
  if (!OptionsManager::The().GetActionLockExpireDate(expire)) return false;
  // A zero date is a lock without end and needs its own test, since it would never be later than
  // the server date. Any other date locks only while it is still ahead.
  return expire.Microseconds() == 0 || expire > ActionPorts::The().ServerDate();
}

bool EvaluateSubActionState(bool fresh, unsigned long index, MessageLocation& location, ActionData& data, bool& skip,
                            bool& marked, unsigned long distributionMinutes) {
  ActionStateRules rules;
  rules.relevanceLabel = "Evaluate SubAction State";
  rules.memberRelevance = true;
  rules.missingPartIsSyntaxError = true;
  rules.constraintsLabel = "SubAction Constraints";
  rules.memberHeader = true;
  rules.badIdIsSyntaxError = true;
  rules.masterSiteFallback = true;
  rules.stateFlag4Counts = fresh;
  rules.emptyScriptSkips = true;
  rules.readMessageText = false;
  rules.badBodyTypeIsSyntaxError = true;
  rules.probeDownloadStatus = false;
  rules.wrapSubmitErrors = false;
  rules.givenDistribution = true;
  rules.distributionMinutes = static_cast<std::uint32_t>(distributionMinutes);
  // EvaluateMultiActionState tests the lock once for the whole group before it reaches any member.
  rules.lockTest = false;
  return EvaluateActionState(rules, index, location, data, true, false, skip, marked);
}

// True means that a member should run, named by memberIndex and memberId, or, with dataOnly, that
// just the post-action values were copied. False needs a look at finished and at the code in data:
// finished is set when no member is left, while an irrelevant group returns before data is
// touched.
bool EvaluateMultiActionState(unsigned long index, MessageLocation& location, ActionGroupHeaderSet& headers,
                              ActionData& data, bool dataOnly, unsigned short& member, bool& finished, bool& fresh,
                              unsigned long& memberIndex, unsigned long& memberId) {
  ActionPorts& ports = ActionPorts::The();
  finished = false;
  auto fail = [&](std::uint8_t code) {
    data.m_resultCode = code;
    data.m_cannotRun = 1;
    return false;
  };
  if (!dataOnly) {
    ContentEvaluationTimer timer("Evaluate Multi Action State", location);
    if (!ports.RelevantGroupMessage(index, location)) return false;
  }
  const std::uint8_t savedCode = data.m_resultCode;
  const std::uint8_t savedFlag = data.m_cannotRun;
  data.m_resultCode = 0;
  data.m_cannotRun = 0;
  const bool starting = Fresh(location);
  if (!dataOnly && starting) {
    unsigned char code = 0;
    try {
      code = FailedConstraint(index, location, headers);
    } catch (...) {
      // An exception is not a verdict, so the caller gets back the code and flag it had before.
      data.m_resultCode = savedCode;
      data.m_cannotRun = savedFlag;
      throw;
    }
    if (code) return fail(code);
  }
  if (!dataOnly) {
    NotationReference notation(location);
    const std::uint8_t flags = notation->StateBlock()[0];
    if (flags & ActionStateBlock::kWaitsForRestart) return fail(211);
    if (flags & ActionStateBlock::kStateFlag4) return fail(212);
  }
  if (dataOnly) {
    CopyPostAction(headers, data, false);
    return true;
  }
  if (IsGroupActionLocked()) return fail(203);
  fresh = starting;
  Fill(data.m_progressTitle, headers.m_progressTitle);
  Fill(data.m_progressText, headers.m_progressText);

  AdviceList& list = AdviceList::TheAdviceList();
  // The stored line is one past the member: a failure at member 2 stores 3, and a later call on a
  // begun group reads 3 - 1 and tries member 2 again.
  member = fresh ? 0 : static_cast<unsigned short>(CurrentLine(location) - 1);
  unsigned long at = FindSubActionAdviceListIndex(index, member);
  bool someMarked = false;
  while (at < list.Count()) {
    // Filled again for each candidate, because a skipped member was evaluated with the same data
    // object and may have changed it.
    if (fresh) {
      data.m_userPresent = 0;
      Fill(data.m_uiLine, headers.m_uiLine);
      const Stringy text = Decoded(headers.m_messageText);
      data.m_messageText.reset(new char[text.GetLength() + 1]);
      std::memcpy(data.m_messageText.get(), text.GetLength() ? text.Text() : "", text.GetLength());
      data.m_messageText[text.GetLength()] = '\0';
      data.m_messageTextLength = static_cast<std::uint32_t>(text.GetLength());
      data.m_messageTitle = Decoded(headers.m_messageTitle);
      data.m_allowPostponeSeconds = headers.m_postponeSeconds;
      data.m_autoRunSeconds = headers.m_autorunSeconds;
    }
    CopyPostAction(headers, data, true);
    MessageLocation& memberLocation = list.At(at);
    bool skip = false, marked = false;
    if (EvaluateSubActionState(fresh, at, memberLocation, data, skip, marked,
                               fresh ? headers.m_distributionPeriod : 0)) {
      SetCurrentLine(location, member);
      memberIndex = at;
      memberId = memberLocation.GetMessageId();
      return true;
    }
    // A member that neither runs nor may be skipped blocks the group; its code is recorded and the
    // walk stops at it.
    if (!skip) {
      RecordCode(memberLocation, data.m_cannotRun != 0, data.m_resultCode);
      SetCurrentLine(location, static_cast<std::uint16_t>(member + 1));
      return false;
    }
    if (marked) {
      RecordCode(memberLocation, true, 1);
      someMarked = true;
    }
    ++member;
    at = FindSubActionAdviceListIndex(index, member);
  }
  // On a first pass, members that were marked while being skipped turn a walk that found nothing
  // to run into code 1 instead of a finished group.
  if (fresh && someMarked) return fail(1);
  finished = true;
  if (!fresh) SetCurrentLine(location, static_cast<std::uint16_t>(member + 1));
  return false;
}
