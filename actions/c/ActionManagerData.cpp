// The action manager's answers to the engine: the action records it fills
// for relevance that asks about actions, and the search by action id.
#include <algorithm>

#include "ActionGroup.h"
#include "ActionManager.h"
#include "ActionParameterTable.h"
#include "ActionStateBlock.h"
#include "ActiveAction.h"
#include "AdviceList.h"
#include "InspectorContext.h"
#include "MessageLocation.h"
#include "NotationFile.h"
#include "OriginRemedonID.h"
#include "UnixPlatform.h"

namespace {

// The code PreActionAnswer sets when a restart or shutdown is postponed.
constexpr std::uint8_t cRestartPendingCode = 220;
constexpr unsigned long cPollEvery = 12;

// The last action found by id, and the count of entries the searches
// examined (it runs on across calls so that polling keeps its pace).
struct ByIdSearch {
  // The largest value is never below the list's count, so an unused cache cannot match.
  unsigned long index = ~0UL;
  unsigned long actionId = ~0UL;
  unsigned long examined = 0;
};
ByIdSearch g_search;

bool DownloadPending(std::uint32_t actionId) { return ActionManager::The().FindPendingDownload(actionId) != nullptr; }

// The lines of the reported action and its download state.
void Report(InspectorActionData& data, const ActionStateBlock& block, std::uint32_t id) {
  data.m_currentLine = block.CurrentLine();
  data.m_endLine = block.EndLine();
  data.m_downloadPending = DownloadPending(id) ? 1 : 0;
}

// The code counts only when the flag says one was recorded; otherwise the byte is ignored.
bool RestartPending(const ActionStateBlock& block) {
  return (block.Flags() & ActionStateBlock::kCodeRecorded) && block.Code() == cRestartPendingCode;
}

// Fills the record from the location's stored state. For a group leader it also looks through the
// members; for other locations m_active and m_originId are left for the caller to set afterwards.
void Fill(const MessageLocation& location, unsigned long index, InspectorActionData& data) {
  AdviceList& list = AdviceList::TheAdviceList();
  const MessageFlags flags = location.GetFlags();
  NotationReference notation(location);
  // The block wants a writable pointer; the const object here is only read.
  const ActionStateBlock block(const_cast<std::uint8_t*>(notation->StateBlock()));
  std::uint8_t stateFlags = block.Flags();
  std::int64_t latest = notation->DateChanged().Microseconds();

  data.m_relevant = (flags & messageflags::kRelevant) ? 1 : 0;
  data.m_messageId = location.GetMessageId();
  data.m_firstDate = notation->DateTrue().Microseconds();
  data.m_secondDate = notation->DateFalse().Microseconds();
  data.m_inGroup = (flags & messageflags::kMultiActionGroup) ? 1 : 0;
  data.m_groupLeader = list.IsMultiActionGroupLeader(index) ? 1 : 0;

  if (data.m_groupLeader) {
    // A leader's current line holds the member number plus one, with 0 for none: a value of 3
    // points to member 2.
    const bool hasRun = block.CurrentLine() > 0;
    const bool active = block.EndLine() != 0 || RestartPending(block);
    bool reported = false;
    ForEachGroupMember(index, [&](unsigned long at, unsigned short n) {
      const MessageLocation& member = list.At(at);
      NotationReference memberNotation(member);
      const ActionStateBlock memberBlock(const_cast<std::uint8_t*>(memberNotation->StateBlock()));
      latest = std::max(latest, memberNotation->DateFalse().Microseconds());
      // Flags and the latest date are gathered from all members, so the callback returns true even
      // after the reported member was found.
      stateFlags |= memberBlock.Flags() & (ActionStateBlock::kWaitsForRestart | ActionStateBlock::kStateFlag4);
      // The hasRun test keeps a current line of 0 from being taken as a member number.
      if (!reported && hasRun && n == block.CurrentLine() - 1 && (member.GetFlags() & messageflags::kHasBeenRelevant)) {
        Report(data, memberBlock, member.GetMessageId());
        data.m_memberId = member.GetMessageId();
        data.m_memberNumber = n;
        reported = true;
      }
      return true;
    });
    // Without a matching member the leader reports its own lines and id, with member number -1.
    if (!reported) {
      Report(data, block, location.GetMessageId());
      data.m_memberId = location.GetMessageId();
      data.m_memberNumber = -1;
      data.m_leaderFailed = (flags & messageflags::kFailed) ? 1 : 0;
    }
    // Set here for leaders, because SetActive returns early for them.
    data.m_active = active ? 1 : 0;
    data.m_originId = 0;
  } else {
    Report(data, block, location.GetMessageId());
    data.m_memberId = 0;
    data.m_memberNumber = -1;
  }

  data.m_waitsForRestart = (stateFlags & ActionStateBlock::kWaitsForRestart) ? 1 : 0;
  data.m_flag4 = (stateFlags & ActionStateBlock::kStateFlag4) ? 1 : 0;
  data.m_latestChange = latest;
  data.m_hasResult = (block.Flags() & ActionStateBlock::kCodeRecorded) ? 1 : 0;
  data.m_resultCode = block.Code();
  data.m_runCount = block.RunCount();
  data.m_attemptCount = block.AttemptCount();
  data.m_startTime = block.StartTime().Microseconds();
  data.m_endTime = block.EndTime().Microseconds();
  // Gives the receiver a way to look up parameters by name later.
  data.m_findActionParameter = &ActionManager::FindActionParameter;
}

// Active and origin id of a location that is not a group leader: the
// running action's own, else active when its restart is pending and the
// given origin id.
void SetActive(const MessageLocation& location, InspectorActionData& data, std::uint32_t otherOrigin) {
  // Relies on m_groupLeader and m_messageId, so Fill must have run on the same record first.
  if (data.m_groupLeader) return;
  const ActiveAction* running = ActionManager::The().GetActiveAction();
  if (running && running->ActionId() == data.m_messageId) {
    data.m_active = 1;
    data.m_originId = static_cast<std::uint32_t>(running->GetOriginRemedonId());
    return;
  }
  NotationReference notation(location);
  const ActionStateBlock block(const_cast<std::uint8_t*>(notation->StateBlock()));
  data.m_active = RestartPending(block) ? 1 : 0;
  data.m_originId = otherOrigin;
}

// The id alone is not enough: the entry must be an action on an action site and a leaf or group
// leader, so a plain group member is passed over.
bool Candidate(AdviceList& list, unsigned long index, unsigned long actionId) {
  const MessageLocation& location = list.At(index);
  return IsActionOnActionSite(location) && location.GetMessageId() == actionId &&
         list.IsLeafOrGroupLeader(location, index);
}

// The entry for the action, searched below the entry being evaluated first
// (relevance mostly asks about actions met before), then from it on.
bool FindById(unsigned long actionId, unsigned long& found, void (*poll)()) {
  AdviceList& list = AdviceList::TheAdviceList();
  const unsigned long count = list.Count();
  // The remembered index is checked again, as the list may have changed since. A hit here neither
  // counts as examined nor polls.
  if (g_search.index < count && g_search.actionId == actionId && Candidate(list, g_search.index, actionId)) {
    found = g_search.index;
    return true;
  }
  auto examine = [&](unsigned long index) {
    // Calls poll at the 12th, 24th and so on entry examined; the count advances even when poll is
    // null.
    if (++g_search.examined % cPollEvery == 0 && poll) poll();
    return Candidate(list, index, actionId);
  };
  // Limited to the count: a current index past the end makes the first loop cover the whole list
  // backwards.
  const unsigned long start = std::min<unsigned long>(list.currentIndex, count);
  bool hit = false;
  // The test comes before the decrement, so the body sees start - 1 down to 0 and a start of 0
  // skips the loop.
  for (unsigned long index = start; index-- > 0 && !hit;) {
    if (examine(index)) {
      found = index;
      hit = true;
    }
  }
  for (unsigned long index = start; index < count && !hit; ++index) {
    if (examine(index)) {
      found = index;
      hit = true;
    }
  }
  // A miss leaves the previously remembered action in place.
  if (hit) {
    g_search.index = found;
    g_search.actionId = actionId;
  }
  return hit;
}

}  // namespace

// Returns false without touching the record when no action runs or its index is outside the list.
bool ActionManager::GetActiveActionData(InspectorActionData* data) {
  const ActiveAction* running = The().GetActiveAction();
  if (!data || !running || !AdviceList::Exists()) return false;
  AdviceList& list = AdviceList::TheAdviceList();
  const unsigned long index = running->MessageIndex();
  if (index >= list.Count()) return false;
  Fill(list.At(index), index, *data);
  // Set after Fill, which writes its own values into both fields for a group leader.
  data->m_active = 1;
  data->m_originId = static_cast<std::uint32_t>(running->GetOriginRemedonId());
  return true;
}

bool ActionManager::GetCurrentActionData(InspectorActionData* data) {
  if (!data || !AdviceList::Exists()) return false;
  AdviceList& list = AdviceList::TheAdviceList();
  const unsigned long index = list.currentIndex;
  if (index >= list.Count()) return false;
  const MessageLocation& location = list.At(index);
  Fill(location, index, *data);
  // Unless this action is the running one, it is given the origin id currently set.
  SetActive(location, *data, OriginRemedonID::m_originRemedonID);
  return true;
}

bool ActionManager::GetActionDataById(unsigned long actionId, InspectorActionData* data, void (*poll)()) {
  if (!data || !AdviceList::Exists()) return false;
  unsigned long index = 0;
  if (!FindById(actionId, index, poll)) return false;
  const MessageLocation& location = AdviceList::TheAdviceList().At(index);
  Fill(location, index, *data);
  // An action found by id has no origin id to give, so 0 is used unless it is running.
  SetActive(location, *data, 0);
  return true;
}

// Uses the running action's table if it has one, else the manager's current table. The choice is
// made before the search, so a name absent from the first table is not looked up in the second.
// Without a table the answer is false.
bool ActionManager::FindActionParameter(const ConstData& name, ConstData& value) {
  const ActionManager& manager = The();
  const ActionParameterTable* table = nullptr;
  if (manager.GetActiveAction()) table = manager.GetActiveAction()->Parameters();
  if (!table) table = manager.CurrentParameterTable();
  return table && table->Find(name, value);
}

void ActionManager::InstallInspectorWords(AgentInspectorWords& words) {
  words.GetActiveActionData = &GetActiveActionData;
  words.GetCurrentActionData = &GetCurrentActionData;
  words.GetActionDataById = &GetActionDataById;
  words.IsAnyRestartPending = &UnixPlatform::IsAnyRestartPending;
  words.IsRestartPending = &UnixPlatform::IsRestartPending;
}

// Forgets the remembered action and also starts the poll count again from 0.
void ActionManager::ResetActionDataSearch() { g_search = ByIdSearch(); }
