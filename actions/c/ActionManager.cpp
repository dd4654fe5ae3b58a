// The manager's making, the relevant-action list, the stop and completion of the active action, and the pass.
#include "ActionManager.h"

#include <unistd.h>

#include <algorithm>

#include "ActionData.h"
#include "ActionManagerHelpers.h"
#include "ActionPorts.h"
#include "ActionReminderUI.h"
#include "ActionServices.h"
#include "ActionState.h"
#include "ActionStateBlock.h"
#include "ActionUI.h"
#include "ActiveAction.h"
#include "AdviceList.h"
#include "ControlManager.h"
#include "FileItem.h"
#include "MessageLocation.h"
#include "NotationFile.h"
#include "PercentEncoding.h"
#include "PostponeList.h"
#include "ReportManager.h"
#include "Site.h"

// The site is tested for null before it is asked anything, so a location without a site simply
// does not qualify.
bool IsActionOnActionSite(const MessageLocation& location) {
  return (location.GetFlags() & messageflags::kComplete) && location.GetSite() &&
         location.GetSite()->IsAnyDivadeVovo();
}

// The steps the manager's files share (ActionManagerHelpers.h).
namespace actionmanager {

void Debug(unsigned long actionId, const char* text) {
  Stringy line("(action ");
  line += Stringy(actionId);
  line += ") ";
  line += text;
  ActionServices::The().DebugLog(line.Text());
}

void SetCode(const MessageLocation& location, std::uint8_t code) {
  NotationReference notation(location);
  ActionStateBlock block(notation.Set().StateBlock());
  // The flag makes the code count: TakenAgain ignores a code without it. The other flags are kept.
  block.SetFlags(block.Flags() | ActionStateBlock::kCodeRecorded);
  block.SetCode(code);
}

void RestartTexts(const ActionData& data, ActionShellParser::CommandType type, Stringy& message, Stringy& title) {
  const bool restart = type == ActionShellParser::cRestart;
  // The header carries both texts percent-encoded. Each falls back to its default separately, so a
  // given title can appear with the default message; a type other than cRestart gets the shutdown
  // wording.
  message = PercentDecode(data.m_postActionMessageText.Written());
  title = PercentDecode(data.m_postActionMessageTitle.Written());
  if (!title.GetLength()) title = restart ? "KLDClient - Restart" : "KLDClient - Shutdown";
  if (!message.GetLength())
    message = restart ? "Your system administrator is requesting that you restart your computer.\r\n"
                        "Please save your work, then press the 'Restart Now' button below."
                      : "Your system administrator is requesting that you shutdown your computer.\r\n"
                        "Please save your work, then press the 'Shutdown Now' button below.";
}

const char* TextOrEmpty(const Stringy& text) { return text.GetLength() ? text.Text() : ""; }

}  // namespace actionmanager

using namespace actionmanager;

namespace {

bool Stopping() { return ActionServices::The().GetStopRequest(); }

// The decision of the scan for a recorded result.
bool TakenAgain(std::uint8_t flags, std::uint8_t code) {
  // An analysis is refused whatever its code. Otherwise an entry without a recorded code is taken,
  // and one with a code is taken again unless the code is listed below. Code 0, which
  // StopActiveAction records, therefore leaves the action open to another try.
  if (flags & (notationtype::kOldAnalysis | notationtype::kNewAnalysis)) return false;
  if (!(flags & ActionStateBlock::kCodeRecorded)) return true;
  switch (code) {
    case 219: case 223: case 225: case 204: case 205: case 222: case 226: case 213: case 215: case 228:
      return false;
    default:
      return true;
  }
}

}  // namespace

ActionManager& ActionManager::The() {
  static ActionManager manager;
  return manager;
}

ActionManager::ActionManager() : m_postpone(nullptr) {
  // The advice list's side reaches the manager through this port, so it is set as soon as the
  // manager exists.
  AdviceListActions::port = this;
  Postpone();
}

void ActionManager::CloseProgress() { m_progress.reset(); }

ActionManager::~ActionManager() {
  m_divadeVovo = nullptr;
  ActionServices::The().DebugLog("ActionManager destructor");
  // Cleared only if it still points here, so a port set by someone else survives.
  if (AdviceListActions::port == this) AdviceListActions::port = nullptr;
}

bool ActionManager::IsActionOriginSite(const Site* site) const {
  return m_activeAction && site && m_activeAction->GetDivadeVovo() == site;
}

bool ActionManager::AnyDivadeVovoIsOriginSite() const {
  const Site* site = m_activeAction ? m_activeAction->GetDivadeVovo() : nullptr;
  return site && site->IsAnyDivadeVovo();
}

// The active action comes before the one a dialog asks about. The index is written only when the
// result is true.
bool ActionManager::GetActionOfInterestIndex(unsigned long& index) const {
  if (m_activeAction) {
    index = m_activeAction->MessageIndex();
    return true;
  }
  // The action a take-action dialog asks about.
  if (!m_preAction || !AdviceList::Exists()) return false;
  AdviceList& list = AdviceList::TheAdviceList();
  for (unsigned long at = 0; at < list.Count(); ++at) {
    const MessageLocation& entry = list[at];
    if (entry.GetMessageId() == m_preAction->GetActionID() && entry.GetSite() && entry.GetSite()->IsActionSite()) {
      index = at;
      return true;
    }
  }
  return false;
}

void ActionManager::SetScanForHighPriorityActions() {
  // The saved position moves too; otherwise a call made during PrepareForReport would be undone
  // when that restores the position. Scan ends the high-priority mode when it leaves its loop at
  // the end of the list.
  m_scanPosition = m_savedScanPosition = m_relevantActions.begin();
  m_highPriorityOnly = true;
}

void ActionManager::StartBlockActionTimer() {
  // 60 seconds in microseconds. DoWork checks the block after the active action, so a running
  // action goes on while new ones wait.
  m_blockUntil = ActionPorts::The().Now() + TimeInterval(60LL * 1000000);
  m_blockActions = true;
}

std::uint32_t ActionManager::ScanPositionActionId() const {
  return m_scanPosition == m_relevantActions.end() ? 0 : m_scanPosition->actionId;
}

void ActionManager::PrepareForReport() {
  // The saved position stays valid through the passes below because Erase and
  // ClearRelevantActionList move it as well.
  m_savedScanPosition = m_scanPosition;
  m_scanPosition = m_relevantActions.begin();
  // One second, in microseconds, for a pass from the start of the list. If an action is active
  // afterwards, it gets a further pass with one millisecond.
  TimeInterval second(1000000);
  DoWork(0, second);
  if (m_activeAction) {
    TimeInterval millisecond(1000);
    DoWork(0, millisecond);
  }
  m_scanPosition = m_savedScanPosition;
}

// ----- The relevant-action list.

void ActionManager::AddRelevantAction(MessageLocation& location, unsigned long index) {
  const std::uint32_t id = location.GetMessageId();
  // The list is ordered by action id and, for equal ids, by index.
  const auto before = [&](const RelevantActionItem& item) {
    return item.actionId < id || (item.actionId == id && item.index < index);
  };
  const bool last = m_relevantActions.empty() || before(m_relevantActions.back());
  // Kept above every index in the list, so that RemoveAdviceIndices can tell at once when a
  // removal lies beyond them all.
  m_relevantIndexBound = std::max(m_relevantIndexBound, index + 1);
  auto place = m_relevantActions.begin();
  bool stopped = false;
  // Appending without a search is right only while the order holds. After a last item with id 7
  // and index 3, a new one with id 7 and index 5 goes straight to the end.
  if (m_relevantActionsInOrder && last) place = m_relevantActions.end();
  for (; place != m_relevantActions.end(); ++place) {
    if (Stopping()) {
      stopped = true;
      break;
    }
    if (place->actionId == id) {
      if (place->index < index) continue;
      if (place->index == index) {
        // The item is already listed: its mark is renewed and no second entry is made.
        location.SetLocationBits(location.GetLocationBits() | locationbits::kRelevantAction);
        return;
      }
      break;
    }
    if (place->actionId > id) break;
  }
  if (stopped) {
    // A stop request cuts the search short, but the action is still added, at the end. If that is
    // not its place, the order mark is dropped and later additions search the list.
    place = m_relevantActions.end();
    if (!last) m_relevantActionsInOrder = false;
  }
  m_relevantActions.insert(place, RelevantActionItem{index, id, nullptr});
  location.SetLocationBits(location.GetLocationBits() | locationbits::kRelevantAction);
}

ActionManager::RelevantActionItem& ActionManager::FindRelevantActionInSet(unsigned long index,
                                                                          unsigned long actionId) {
  for (RelevantActionItem& item : m_relevantActions) {
    // A stop request ends the search with the same exception, so the exception does not prove that
    // the item is absent.
    if (Stopping()) break;
    if (item.index == index && item.actionId == actionId) return item;
  }
  throw RelevantActionNotFound();
}

void ActionManager::Erase(RelevantActionList::iterator item) {
  // Both scan positions step past the item first; an iterator left on an erased item could not be
  // used again.
  if (m_scanPosition == item) ++m_scanPosition;
  if (m_savedScanPosition == item) ++m_savedScanPosition;
  m_relevantActions.erase(item);
}

void ActionManager::Drop(RelevantActionList::iterator item, const MessageLocation& location) {
  // Also removes the mark on the location, which a plain Erase leaves set.
  location.SetLocationBits(location.GetLocationBits() & ~locationbits::kRelevantAction);
  Erase(item);
}

void ActionManager::ClearRelevantActionList() {
  m_relevantActions.clear();
  m_relevantActionsInOrder = true;
  m_relevantIndexBound = 0;
  // Clearing invalidates the old positions, so both are set anew.
  m_scanPosition = m_savedScanPosition = m_relevantActions.begin();
}

// The range runs from first up to but not including last. For 10 and 13, an item with index 11 is
// erased, 15 becomes 12 and 9 stays.
void ActionManager::RemoveAdviceIndices(unsigned long first, unsigned long last) {
  if (AdviceList::Exists() && first < AdviceList::TheAdviceList().Count()) {
    const MessageLocation& entry = AdviceList::TheAdviceList()[first];
    if (entry.GetSite() && entry.GetSite()->IsAnyDivadeVovo()) ClearPendingList();
  }
  // The active action is told of the removal first, and a true answer stops it.
  if (m_activeAction && m_activeAction->RemoveAdviceIndices(first, last)) StopActiveAction();
  if (first >= m_relevantIndexBound) return;
  // Counted afresh from the items that remain, so the bound can fall.
  unsigned long bound = 0;
  for (auto item = m_relevantActions.begin(); item != m_relevantActions.end();) {
    // Taken before a possible Erase, after which the item's own iterator is invalid.
    auto next = std::next(item);
    if (item->index >= last) {
      item->index -= last - first;
    } else if (item->index >= first) {
      Erase(item);
      item = next;
      continue;
    }
    bound = std::max(bound, item->index + 1);
    item = next;
  }
  m_relevantIndexBound = bound;
}

// Searches the relevant list first and then, unless relevantOnly is set, the entries of the advice
// list that are not marked relevant. A stop request ends either search, so NoSuchAction can also
// mean that the search was cut short. The index is written only on success.
MessageLocation& ActionManager::FindActionLocation(unsigned long actionId, bool relevantOnly, unsigned long& index) {
  AdviceList& list = AdviceList::TheAdviceList();
  auto matches = [&](const MessageLocation& location, unsigned long at) {
    return IsActionOnActionSite(location) && location.GetMessageId() == actionId &&
           list.IsLeafOrGroupLeader(location, at);
  };
  for (const RelevantActionItem& item : m_relevantActions) {
    if (Stopping()) break;
    // An index beyond the list is passed over here; Scan removes such items.
    if (item.index >= list.Count()) continue;
    MessageLocation& location = list.At(item.index);
    if (relevantOnly && !(location.GetFlags() & messageflags::kRelevant)) continue;
    if (matches(location, item.index)) {
      index = item.index;
      return location;
    }
  }
  if (!relevantOnly) {
    for (unsigned long at = 0; at < list.Count() && !Stopping(); ++at) {
      MessageLocation& location = list.At(at);
      if (location.GetFlags() & messageflags::kRelevant) continue;
      if (matches(location, at)) {
        index = at;
        return location;
      }
    }
  }
  throw NoSuchAction();
}

void ActionManager::NotifyDeletionAction(unsigned long actionId, const Site& site) {
  if (ActionDownloadPort* downloads = ActionPorts::The().downloads) downloads->Cancel(actionId, site.GetName());
}

void ActionManager::MarkActionAnalysis(unsigned long index, unsigned long actionId) {
  if (!AdviceList::Exists()) return;
  AdviceList& list = AdviceList::TheAdviceList();
  // The analysis of an action has the action's id with the top bit set: 5 becomes 0x80000005.
  const std::uint32_t wanted = static_cast<std::uint32_t>(actionId) | 0x80000000u;
  // Looks at no more than five entries, from the action's own index on, and marks the first match.
  for (unsigned long at = index; at < index + 5 && at < list.Count(); ++at) {
    const MessageLocation& location = list[at];
    if ((location.GetFlags() & messageflags::kLeaf) && location.GetMessageId() == wanted) {
      list.MarkForAnalysis(at);
      return;
    }
  }
}

// ----- Stopping and completing the active action.

void ActionManager::DeleteActiveAction(Site* site) {
  // From here on references into the action are dead, so callers read what they need first and
  // pass the site in.
  m_activeAction.reset();
  if (AdviceList::Exists()) AdviceList::TheAdviceList().InvalidateFingerprints();
  ++m_createDeleteCount;
  if (m_gatherAfterAction) {
    // A gather held back during the action is requested now. The wish is dropped even when there
    // is no site to gather.
    m_gatherAfterAction = false;
    if (site) {
      site->MarkForAutomaticGather();
      ControlManager::The().SetGatherSelectedPending(true);
    }
  }
}

void ActionManager::StopActiveAction() {
  if (m_preAction) {
    // Recording is a best effort: if the action can no longer be found, the dialog is still
    // removed below.
    try {
      unsigned long at = 0;
      const MessageLocation& location = FindActionLocation(m_preAction->GetActionID(), false, at);
      NotationReference notation(location);
      ActionStateBlock block(notation.Set().StateBlock());
      block.SetFlags(block.Flags() | ActionStateBlock::kCodeRecorded);
      block.SetCode(0);
    } catch (...) {
    }
    Debug(m_preAction->GetActionID(), "StopAction removing UI");
    m_preAction.reset();
  } else {
    CloseProgress();
  }
  if (!m_activeAction) return;
  Debug(m_activeAction->ActionId(), "StopActiveAction: deleting action.");
  // Read before the action is deleted, since the deferred gather needs it.
  Site* site = m_activeAction->GetSite();
  DeleteActiveAction(site);
}

// With a dialog open this is the full stop, which also deletes an active action; otherwise only
// the progress display closes and the action goes on.
void ActionManager::StopActiveUIAction() {
  if (m_preAction)
    StopActiveAction();
  else
    CloseProgress();
}

// Requires an active action, as the pointer is used without a test. Index, id, result and restart
// settings are copied out before DeleteActiveAction, because the restart step needs them after the
// action is gone.
void ActionManager::CompleteActiveAction() {
  ActiveAction& action = *m_activeAction;
  ActionPorts& ports = ActionPorts::The();
  Site* site = action.GetSite();
  const DownloadList& downloads = action.Downloads();
  if (site && ports.downloads) {
    for (unsigned long i = 0; i < downloads.GetCount(); ++i) {
      const DownloadFileInfo& info = downloads.GetDownloadFileInfo(i);
      if (!info.m_required) continue;
      // Required files that are still in the download folder are handed to the download port. A
      // failure with one file does not keep the others from being handed over.
      try {
        const FileLocation file(site->GetDownloadFolder(), info.GetName().Text());
        if (access(file.FullPathName(), F_OK) == 0)
          ports.downloads->AddOrTouchFile(file, info.m_utility, info.m_hashValue, info.m_hashType);
      } catch (...) {
      }
    }
  }
  const unsigned long index = action.MessageIndex();
  const unsigned long actionId = action.ActionId();
  ReportManager::The().SetReportPending();
  MarkActionAnalysis(index, actionId);
  Debug(actionId, "DoWork: Action completed.");
  // The caches go before the two evaluations, so that these see the state the action left behind.
  ports.ClearEvaluationCaches();
  ports.EvaluateRemedonRelevance(site, action.GetOriginRemedonId());
  ports.EvaluateRemedonRelevance(action.GetDivadeVovo(), actionId);
  // The display of a single action, with group id 0, closes here; that of a group stays for its
  // further members.
  if (m_progress && m_progress->GetGroupID() == 0) CloseProgress();
  const bool failed = action.Failed();
  try {
    AdviceList& list = AdviceList::TheAdviceList();
    if (index < list.Count() && (list[index].GetFlags() & messageflags::kMultiActionGroup)) {
      const MessageLocation& leader = list.GetMultiActionGroupLeader(index);
      if (failed) {
        // TakenAgain refuses this code, so the scan does not take up the group again after a
        // failed member.
        SetActionStatus(leader, 228);
      } else {
        NotationReference notation(leader);
        ActionStateBlock block(notation.Set().StateBlock());
        // A successful member moves the group's position on by one.
        block.SetCurrentLine(static_cast<std::uint16_t>(block.CurrentLine() + 1));
      }
    }
  } catch (...) {
  }
  const ActionShellParser::CommandType restart = action.RestartType();
  const bool useDelay = action.UseDelay();
  const unsigned long seconds = action.AutoRunSeconds();
  DeleteActiveAction(site);
  // A restart or shutdown follows only an action that did not fail.
  if (restart != 0 && !failed) {
    // A failure here ends the pass; what was recorded stays.
    try {
      unsigned long at = 0;
      // The index is looked up again, since the evaluations and the deletion above may have
      // changed the list.
      FindActionLocation(actionId, false, at);
      TakeAction(at, actionId, false, Postpone().GetRunAll(), false, useDelay, seconds, restart);
    } catch (...) {
    }
  }
}

// ----- One pass.

void ActionManager::DoWork(unsigned long downloadedActionId, TimeInterval& budget) {
  // The order of the steps sets their priority: a pending restart, the active action, the block
  // time, an open dialog, a reminder, due postponed actions, and last the scan.
  UpdatePendingLogin();
  Postpone().DropTakenPostponements();
  if (m_pendingRestart.pending && ActionPorts::The().restarts) {
    if (HandlePendingRestart(m_pendingRestart, *ActionPorts::The().restarts) == RestartStep::cAskAgain) {
      try {
        unsigned long index = 0;
        FindActionLocation(m_pendingRestart.actionId, false, index);
        TakeAction(index, m_pendingRestart.actionId, false, false, true, false, 0, m_pendingRestart.commandType);
      } catch (...) {
        // The action is gone: the request was cleared with it.
      }
    }
    // While a restart is pending the pass ends here, so no action is worked on or started.
    return;
  }
  if (m_activeAction) {
    m_activeAction->DoWork(budget);
    if (m_activeAction->Completed()) CompleteActiveAction();
    // An active action takes the whole pass, which keeps the scan from starting a second one.
    return;
  }
  if (m_blockActions) {
    // The block ends only when the time has passed m_blockUntil; at the exact moment it still
    // holds.
    if (!(m_blockUntil < ActionPorts::The().Now())) return;
    m_blockActions = false;
  }
  try {
    // Each step that finds something to do ends the pass.
    if (m_preAction) {
      PreActionAnswer();
      return;
    }
    if (m_reminder) {
      ReminderAnswer();
      return;
    }
    // A reminder is tried only if no postponed action was taken.
    if (TakeDuePostponed() || ShowReminder()) return;
    Scan(downloadedActionId, budget);
  } catch (...) {
    // A failure in the scan ends the pass; what was recorded stays.
  }
}

// With an id of 0 the scan resumes where the last one stopped and runs until its budget is spent.
// With another id it looks for that action from the start, without regard to priority or budget.
void ActionManager::Scan(unsigned long downloadedActionId, TimeInterval& budget) {
  ActionPorts& ports = ActionPorts::The();
  Stopwatch watch;
  watch.Start();
  if (downloadedActionId != 0) m_scanPosition = m_relevantActions.begin();
  if (!AdviceList::Exists()) {
    m_scanPosition = m_relevantActions.begin();
    m_highPriorityOnly = false;
    return;
  }
  AdviceList& list = AdviceList::TheAdviceList();
  bool found = false;
  while (m_scanPosition != m_relevantActions.end() && !Stopping()) {
    const auto item = m_scanPosition;
    // Moved on before the item is handled, so the item can be erased and the next pass begins with
    // its successor.
    ++m_scanPosition;
    const unsigned long index = item->index;
    m_scanIndex = static_cast<std::uint32_t>(index);
    if (index >= list.Count()) {
      // There is no location behind this index, hence no mark to clear.
      Erase(item);
      continue;
    }
    MessageLocation& location = list.At(index);
    if (!IsActionOnActionSite(location)) {
      Drop(item, location);
      continue;
    }
    const bool leader = !(location.GetFlags() & messageflags::kLeaf) && list.IsMultiActionGroupLeader(index);
    // An entry must be a leaf or the leader of a multiple action group; other containers leave the
    // list.
    if (!(location.GetFlags() & messageflags::kLeaf) && !leader) {
      Erase(item);
      continue;
    }
    if (!(location.GetFlags() & messageflags::kRelevant)) {
      // A group that is no longer relevant has its status reset, and a progress display that
      // belongs to it closes.
      if (leader) {
        ResetActionStatus(location);
        if (m_progress && m_progress->GetGroupID() == location.GetMessageId()) CloseProgress();
      }
      Drop(item, location);
      continue;
    }
    bool skip = downloadedActionId == 0 ? !MatchesPriority(location, m_highPriorityOnly)
                                        : location.GetMessageId() != downloadedActionId;
    // A postponed action is passed over even when it is the one asked for, and it does not count
    // as found.
    if (!skip && Postpone().IsPostponed(item->actionId)) skip = true;
    if (!skip) {
      if (downloadedActionId != 0) {
        // The ordinary scan that follows starts from the top instead of behind this entry.
        m_scanPosition = m_relevantActions.begin();
        found = true;
      }
      std::uint8_t flags = 0;
      std::uint8_t code = 0;
      {
        // The two bytes are copied in a scope of their own, so the notation is released before
        // TakeAction runs.
        NotationReference notation(location);
        flags = notation->StateBlock()[0];
        code = notation->StateBlock()[1];
      }
      // Removes a leaf already classified as something other than a single action; one without a
      // type yet goes on.
      if (!leader && (flags & notationtype::kAny) && !(flags & notationtype::kSingleAction)) {
        Erase(item);
        continue;
      }
      if (TakenAgain(flags, code) &&
          TakeAction(index, item->actionId, true, false, false, false, 0, 0))
        return;
    }
    // The action asked for was reached but not taken, so searching further is pointless.
    if (found) return;
    if (downloadedActionId != 0) continue;
    // Checked after the entry, so even a tiny budget gets one entry examined and repeated passes
    // make progress.
    if (ports.Elapsed(watch) > budget) return;
  }
  // Reached at the end of the list or on a stop request: the next scan starts from the top and
  // outside the high-priority mode.
  m_scanPosition = m_relevantActions.begin();
  m_highPriorityOnly = false;
}
