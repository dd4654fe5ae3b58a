#include "ActionManager.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ActionData.h"
#include "ActionGroup.h"
#include "ActionGroupHeaderSet.h"
#include "ActionParameterTable.h"
#include "ActionPorts.h"
#include "ActionReminderUI.h"
#include "ActionServices.h"
#include "ActionState.h"
#include "ActionStateBlock.h"
#include "ActionSyntaxError.h"
#include "ActionUI.h"
#include "ActiveAction.h"
#include "AdviceList.h"
#include "ContentEvaluationTimer.h"
#include "ControlManager.h"
#include "EvaluationManager.h"
#include "FileItem.h"
#include "FileUtilities.h"
#include "GroupActionState.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "NotationFile.h"
#include "OptionsManager.h"
#include "PercentEncoding.h"
#include "PostponeList.h"
#include "ReportManager.h"
#include "Site.h"
#include "UnixPlatform.h"

namespace {

constexpr TimeInterval cPendingRecheck(600LL * 1000000);

}  // namespace

bool IsActionOnActionSite(const MessageLocation& location) {
  return (location.GetFlags() & messageflags::kComplete) && location.GetSite() &&
         location.GetSite()->IsAnyDivadeVovo();
}

namespace {

void Debug(unsigned long actionId, const char* text) {
  Stringy line("(action ");
  line += Stringy(actionId);
  line += ") ";
  line += text;
  ActionServices::The().DebugLog(line.Text());
}

bool Stopping() { return ActionServices::The().GetStopRequest(); }

// The decision of the scan for a recorded result.
bool TakenAgain(std::uint8_t flags, std::uint8_t code) {
  if (flags & (notationtype::kOldAnalysis | notationtype::kNewAnalysis)) return false;
  if (!(flags & ActionStateBlock::kCodeRecorded)) return true;
  switch (code) {
    case 219: case 223: case 225: case 204: case 205: case 222: case 226: case 213: case 215: case 228:
      return false;
    default:
      return true;
  }
}

void SetCode(const MessageLocation& location, std::uint8_t code) {
  NotationReference notation(location);
  ActionStateBlock block(notation.Set().StateBlock());
  block.SetFlags(block.Flags() | ActionStateBlock::kCodeRecorded);
  block.SetCode(code);
}

// The restart or shutdown named by a "post-action-shutdown" line.
void ParsePostAction(ConstData text, ActionShellParser::CommandType& type, bool& hasSeconds, unsigned long& seconds) {
  type = 0;
  hasSeconds = false;
  seconds = 0;
  if (!text.Length()) return;
  try {
    ActionShellParser parser;
    Stringy line(text);
    if (!parser.GetCommand(line)) return;
    const ActionShellParser::CommandType found = parser.GetCommandType();
    if (found != ActionShellParser::cRestart && found != ActionShellParser::cShutdown) return;
    type = found;
    Stringy arguments = parser.GetArguments();
    if (!arguments.GetLength()) return;
    ArgParser words;
    if (char* first = words.GetFirstArg(const_cast<char*>(arguments.Text()), false)) {
      unsigned long value = std::strtoul(first, nullptr, 10);
      if (value > 2147483647ul) value = 2147483647ul;
      seconds = value;
      hasSeconds = true;
    }
  } catch (...) {
    type = 0;
  }
}

// Empties the site's download folder; false (with code 227 in the data)
// when that fails.
bool EmptyDownloadFolder(unsigned long actionId, ActionData& data) {
  try {
    FileUtilities::DeleteBelowDataDirectoryTree(data.m_site->GetDownloadFolder());
    return true;
  } catch (...) {
    ActionLogMessage(actionId, "Cannot empty _Download directory");
    data.m_resultCode = 227;
    data.m_cannotRun = 1;
    return false;
  }
}

// The restart dialog's texts: the action's, else the built-in ones.
void RestartTexts(const ActionData& data, ActionShellParser::CommandType type, Stringy& message, Stringy& title) {
  const bool restart = type == ActionShellParser::cRestart;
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

const char cGroupPreview[] = "*** Group Action ***";


}  // namespace

ActionManager& ActionManager::The() {
  static ActionManager manager;
  return manager;
}

ActionManager::ActionManager() : m_postpone(nullptr) {
  AdviceListActions::port = this;
  Postpone();
}

PostponeList& ActionManager::Postpone() {
  if (m_postpone) return *m_postpone;
  try {
    PostponeList& list = PostponeList::The();
    list.ReadPostponeList();
    m_postpone = &list;
    return list;
  } catch (...) {
    // No storage folder yet: the next use tries again.
    static PostponeList memoryOnly{FileLocation()};
    return memoryOnly;
  }
}

void ActionManager::UsePostponeList(PostponeList* list) { m_postpone = list; }

bool ActionManager::IsReminderDue(bool reset) {
  const Instant now = ActionPorts::The().ServerDate();
  const TimeInterval elapsed = now - m_lastReminder;
  const TimeInterval interval(
      static_cast<std::int64_t>(OptionsManager::The().GetPostponedActionRemindIntervalSeconds()) * 1000000);
  const bool due = elapsed.Microseconds() < 0 || !(elapsed < interval);
  if (reset) m_lastReminder = now;
  return due;
}

void ActionManager::CloseProgress() { m_progress.reset(); }

void ActionManager::MarkPostponedEntry(unsigned long actionId) {
  if (Postpone().TakePostponedEntry(static_cast<std::uint32_t>(actionId))) Postpone().WritePostponeList();
}

ActionManager::~ActionManager() {
  m_divadeVovo = nullptr;
  ActionServices::The().DebugLog("ActionManager destructor");
  if (AdviceListActions::port == this) AdviceListActions::port = nullptr;
}

bool ActionManager::IsActionOriginSite(const Site* site) const {
  return m_activeAction && site && m_activeAction->GetDivadeVovo() == site;
}

bool ActionManager::AnyDivadeVovoIsOriginSite() const {
  const Site* site = m_activeAction ? m_activeAction->GetDivadeVovo() : nullptr;
  return site && site->IsAnyDivadeVovo();
}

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

void ActionManager::NonTimerTriggerPendingDownloads() {
  for (PendingDownload& entry : m_pendingList) entry.triggered = true;
  m_connectionEvent = true;
}

void ActionManager::SetScanForHighPriorityActions() {
  m_scanPosition = m_savedScanPosition = m_relevantActions.begin();
  m_highPriorityOnly = true;
}

void ActionManager::StartBlockActionTimer() {
  m_blockUntil = ActionPorts::The().Now() + TimeInterval(60LL * 1000000);
  m_blockActions = true;
}

std::uint32_t ActionManager::ScanPositionActionId() const {
  return m_scanPosition == m_relevantActions.end() ? 0 : m_scanPosition->actionId;
}

void ActionManager::PrepareForReport() {
  m_savedScanPosition = m_scanPosition;
  m_scanPosition = m_relevantActions.begin();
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
  auto place = m_relevantActions.begin();
  bool stopped = false;
  for (; place != m_relevantActions.end(); ++place) {
    if (Stopping()) {
      stopped = true;
      break;
    }
    if (place->actionId == id) {
      if (place->index < index) continue;
      if (place->index == index) {
        location.SetLocationBits(location.GetLocationBits() | locationbits::kRelevantAction);
        return;
      }
      break;
    }
    if (place->actionId > id) break;
  }
  if (stopped) place = m_relevantActions.end();
  m_relevantActions.insert(place, RelevantActionItem{index, id, nullptr});
  location.SetLocationBits(location.GetLocationBits() | locationbits::kRelevantAction);
}

ActionManager::RelevantActionItem& ActionManager::FindRelevantActionInSet(unsigned long index,
                                                                          unsigned long actionId) {
  for (RelevantActionItem& item : m_relevantActions) {
    if (Stopping()) break;
    if (item.index == index && item.actionId == actionId) return item;
  }
  throw RelevantActionNotFound();
}

void ActionManager::Erase(RelevantActionList::iterator item) {
  if (m_scanPosition == item) ++m_scanPosition;
  if (m_savedScanPosition == item) ++m_savedScanPosition;
  m_relevantActions.erase(item);
}

void ActionManager::Drop(RelevantActionList::iterator item, const MessageLocation& location) {
  location.SetLocationBits(location.GetLocationBits() & ~locationbits::kRelevantAction);
  Erase(item);
}

void ActionManager::ClearRelevantActionList() {
  m_relevantActions.clear();
  m_scanPosition = m_savedScanPosition = m_relevantActions.begin();
}

void ActionManager::RemoveAdviceIndices(unsigned long first, unsigned long last) {
  if (AdviceList::Exists() && first < AdviceList::TheAdviceList().Count()) {
    const MessageLocation& entry = AdviceList::TheAdviceList()[first];
    if (entry.GetSite() && entry.GetSite()->IsAnyDivadeVovo()) ClearPendingList();
  }
  if (m_activeAction && m_activeAction->RemoveAdviceIndices(first, last)) StopActiveAction();
  for (auto item = m_relevantActions.begin(); item != m_relevantActions.end();) {
    auto next = std::next(item);
    if (item->index >= last) {
      item->index -= last - first;
    } else if (item->index >= first) {
      Erase(item);
    }
    item = next;
  }
}

MessageLocation& ActionManager::FindActionLocation(unsigned long actionId, bool relevantOnly, unsigned long& index) {
  AdviceList& list = AdviceList::TheAdviceList();
  auto matches = [&](const MessageLocation& location, unsigned long at) {
    return IsActionOnActionSite(location) && location.GetMessageId() == actionId &&
           list.IsLeafOrGroupLeader(location, at);
  };
  for (const RelevantActionItem& item : m_relevantActions) {
    if (Stopping()) break;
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
  const std::uint32_t wanted = static_cast<std::uint32_t>(actionId) | 0x80000000u;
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
  m_activeAction.reset();
  if (AdviceList::Exists()) AdviceList::TheAdviceList().InvalidateFingerprints();
  ++m_createDeleteCount;
  if (m_gatherAfterAction) {
    m_gatherAfterAction = false;
    if (site) {
      site->MarkForAutomaticGather();
      ControlManager::The().SetGatherSelectedPending(true);
    }
  }
}

void ActionManager::StopActiveAction() {
  if (m_preAction) {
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
  Site* site = m_activeAction->GetSite();
  DeleteActiveAction(site);
}

void ActionManager::StopActiveUIAction() {
  if (m_preAction)
    StopActiveAction();
  else
    CloseProgress();
}

void ActionManager::CompleteActiveAction() {
  ActiveAction& action = *m_activeAction;
  ActionPorts& ports = ActionPorts::The();
  Site* site = action.GetSite();
  const DownloadList& downloads = action.Downloads();
  if (site && ports.downloads) {
    for (unsigned long i = 0; i < downloads.GetCount(); ++i) {
      const DownloadFileInfo& info = downloads.GetDownloadFileInfo(i);
      if (!info.m_required) continue;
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
  ports.ClearEvaluationCaches();
  ports.EvaluateRemedonRelevance(site, action.GetOriginRemedonId());
  ports.EvaluateRemedonRelevance(action.GetDivadeVovo(), actionId);
  if (m_progress && m_progress->GetGroupID() == 0) CloseProgress();
  const bool failed = action.Failed();
  try {
    AdviceList& list = AdviceList::TheAdviceList();
    if (index < list.Count() && (list[index].GetFlags() & messageflags::kMultiActionGroup)) {
      const MessageLocation& leader = list.GetMultiActionGroupLeader(index);
      if (failed) {
        SetActionStatus(leader, 228);
      } else {
        NotationReference notation(leader);
        ActionStateBlock block(notation.Set().StateBlock());
        block.SetCurrentLine(static_cast<std::uint16_t>(block.CurrentLine() + 1));
      }
    }
  } catch (...) {
  }
  const ActionShellParser::CommandType restart = action.RestartType();
  const bool useDelay = action.UseDelay();
  const unsigned long seconds = action.AutoRunSeconds();
  DeleteActiveAction(site);
  if (restart != 0 && !failed) {
    // A failure here ends the pass; what was recorded stays.
    try {
      unsigned long at = 0;
      FindActionLocation(actionId, false, at);
      TakeAction(at, actionId, false, Postpone().GetRunAll(), false, useDelay, seconds, restart);
    } catch (...) {
    }
  }
}

// ----- One pass.

void ActionManager::DoWork(unsigned long downloadedActionId, TimeInterval& budget) {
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
    return;
  }
  if (m_activeAction) {
    m_activeAction->DoWork(budget);
    if (m_activeAction->Completed()) CompleteActiveAction();
    return;
  }
  if (m_blockActions) {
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
    if (TakeDuePostponed() || ShowReminder()) return;
    Scan(downloadedActionId, budget);
  } catch (...) {
    // A failure in the scan ends the pass; what was recorded stays.
  }
}

// ----- The dialogs' answers, postponed actions and the reminder.

namespace {

// Stores the remind interval an answer named; an answer without one (0:
// closed, a bare remind, anything unknown) keeps the stored interval, so the
// reminder does not come back at every pass.
void StoreRemindInterval(unsigned long seconds) {
  if (seconds > 0) OptionsManager::The().SetPostponedActionRemindIntervalSeconds(static_cast<std::uint32_t>(seconds));
}

const char* TranslationErrorName(TranslationError error) {
  switch (error) {
    case 1: return "InvalidTextEncodingError";
    case 2: return "FormatOverrideNotFound";
    default: return "unknown translation error";
  }
}

Instant SecondsAfter(Instant when, unsigned long seconds) {
  return when + TimeInterval(static_cast<std::int64_t>(seconds) * 1000000);
}

}  // namespace

bool ActionManager::PreActionAnswer() {
  PreActionUI& ui = *m_preAction;
  ui.ProcessAnswer();
  const unsigned long id = ui.GetActionID();
  const ActionShellParser::CommandType type = ui.GetCommandType();
  const bool ordinary = type == 0;
  // The code on the action's location, with its analysis marked when asked;
  // a vanished action is skipped.
  auto record = [&](bool relevantOnly, std::uint8_t code, bool markAnalysis) {
    try {
      unsigned long at = 0;
      const MessageLocation& location = FindActionLocation(id, relevantOnly, at);
      SetCode(location, code);
      if (markAnalysis) MarkActionAnalysis(at, id);
    } catch (...) {
    }
  };
  if (ui.GetTranslationError()) {
    ReportManager::The().SetReportPending();
    MarkPostponedEntry(id);
    Stringy line("Pre action UI ");
    line += TranslationErrorName(ui.GetTranslationError());
    line += " ";
    line += ui.GetTranslationErrorText();
    Debug(id, line.Text());
    record(ordinary, ordinary ? 223 : 224, true);
  } else if (ui.GetCancelled()) {
    MarkPostponedEntry(id);
    ReportManager::The().SetReportPending();
    Debug(id, "PreAction dialog cancelled");
    record(false, ordinary ? 219 : 221, true);
  } else if (ui.GetOKToContinue()) {
    Debug(id, "PreAction dialog OK");
    if (!ordinary) {
      m_pendingRestart = PendingRestart{true, type, static_cast<std::uint32_t>(id), ui.GetUseDelay(), Instant()};
    } else {
      m_preAction.reset();
      unsigned long at = 0;
      FindActionLocation(id, true, at);
      TakeAction(at, id, false, true, false, false, 0, 0);
      return true;
    }
  } else if (ui.GetPostponed()) {
    ReportManager::The().SetReportPending();
    Debug(id, "PreAction dialog postponed");
    const Instant due = SecondsAfter(ActionPorts::The().ServerDate(), ui.GetPostponeSeconds());
    if (!ordinary) Postpone().SetRunAll(false);
    try {
      unsigned long at = 0;
      const MessageLocation& location = FindActionLocation(id, ordinary, at);
      Postpone().AddPostponedAction(static_cast<std::uint32_t>(id), due, ui.GetUseDelay(),
                                     static_cast<std::uint32_t>(ui.GetAutoRunSeconds()), type);
      SetCode(location, ordinary ? 218 : 220);
      if (!ordinary) UnixPlatform::SetGlobalRestartPending();
      MarkActionAnalysis(at, id);
    } catch (...) {
    }
    StoreRemindInterval(ui.GetRemindIntervalSeconds());
    m_preAction.reset();
    Postpone().WritePostponeList();
    IsReminderDue(true);
    return true;
  } else if (ui.GetClosed()) {
    Debug(id, "PreAction dialog closed");
  } else if (ui.GetFailed()) {
    Debug(id, "PreAction dialog failed");
    MarkPostponedEntry(id);
    record(false, 225, false);
  } else {
    return true;  // no answer yet
  }
  m_preAction.reset();
  return true;
}

bool ActionManager::ReminderAnswer() {
  ActionReminderUI& ui = *m_reminder;
  ui.ProcessAnswer();
  const unsigned long count = ui.GetActionItemCount();
  auto repostpone = [&](unsigned long except) {
    for (unsigned long i = 0; i < count; ++i) {
      const ActionItem& item = ui.GetActionItem(i);
      if (except != 0 && item.m_actionId == except) continue;
      Postpone().AddPostponedAction(item.m_actionId, Instant(item.m_postponedUntil * 1000000), item.m_useDelay,
                                     item.m_autoRunSeconds, item.m_commandType);
    }
    // The answer settles the entries the reminder held in the file: those
    // not put back leave it.
    Postpone().ReleaseHeldPostponements();
  };
  auto recordEvery = [&](bool byType, std::uint8_t ordinaryCode, std::uint8_t restartCode) {
    for (unsigned long i = 0; i < count; ++i) {
      const ActionItem& item = ui.GetActionItem(i);
      const bool ordinary = item.m_commandType == 0;
      try {
        unsigned long at = 0;
        const MessageLocation& location = FindActionLocation(item.m_actionId, byType && ordinary, at);
        SetCode(location, ordinary ? ordinaryCode : restartCode);
      } catch (...) {
      }
    }
    Postpone().ReleaseHeldPostponements();
  };
  const unsigned long id = ui.GetActionID();
  const ActionShellParser::CommandType type = ui.GetCommandType();
  bool takeSelected = false;
  if (ui.GetTranslationError()) {
    ReportManager::The().SetReportPending();
    Stringy line("Remind UI ");
    line += TranslationErrorName(ui.GetTranslationError());
    line += " ";
    line += ui.GetTranslationErrorText();
    ActionServices::The().DebugLog(line.Text());
    recordEvery(true, 223, 224);
  } else if (ui.GetCancelled()) {
    ReportManager::The().SetReportPending();
    Debug(id, "Reminder dialog cancelled");
    try {
      unsigned long at = 0;
      const MessageLocation& location = FindActionLocation(id, false, at);
      SetCode(location, type == 0 ? 219 : 221);
      MarkActionAnalysis(at, id);
    } catch (...) {
    }
    repostpone(id);
  } else if (ui.GetOKToContinue()) {
    Debug(id, "Reminder dialog OK");
    repostpone(0);
    if (type != 0)
      m_pendingRestart = PendingRestart{true, type, static_cast<std::uint32_t>(id), ui.GetUseDelay(), Instant()};
    else
      takeSelected = true;
  } else if (ui.GetPostponed()) {
    ActionServices::The().DebugLog("Reminder dialog postponed");
    StoreRemindInterval(ui.GetRemindIntervalSeconds());
    repostpone(0);
    IsReminderDue(true);
  } else if (ui.GetClosed()) {
    ActionServices::The().DebugLog("Reminder dialog closed");
    repostpone(0);
    IsReminderDue(true);
  } else if (ui.GetRunAll()) {
    ActionServices::The().DebugLog("Reminder dialog run all");
    repostpone(0);
    Postpone().SetRunAll(true);
    Postpone().WritePostponeList();
  } else if (ui.GetFailed()) {
    ActionServices::The().DebugLog("Reminder dialog failed");
    recordEvery(false, 225, 225);
  } else {
    return true;  // no answer yet
  }
  m_reminder.reset();
  if (takeSelected) {
    unsigned long at = 0;
    FindActionLocation(id, true, at);
    TakeAction(at, id, false, true, false, false, 0, 0);
  }
  return true;
}

bool ActionManager::TakeDuePostponed() {
  const Instant now = ActionPorts::The().ServerDate();
  const bool runAll = Postpone().GetRunAll();
  struct Candidate {
    bool found = false;
    PostponeList::Entry entry;
  } restart, shutdown;
  for (const PostponeList::Entry* cursor = nullptr; Postpone().NextPostponed(cursor);) {
    const PostponeList::Entry entry = *cursor;
    if (!runAll && now < entry.due) continue;
    if (entry.commandType == ActionShellParser::cRestart) {
      restart = Candidate{true, entry};
      continue;
    }
    if (entry.commandType == ActionShellParser::cShutdown) {
      shutdown = Candidate{true, entry};
      continue;
    }
    try {
      unsigned long at = 0;
      FindActionLocation(entry.actionId, entry.commandType == 0, at);
      TakeAction(at, entry.actionId, false, runAll, true, entry.useDelay, entry.autoRunSeconds, entry.commandType);
      return true;
    } catch (...) {
      // The next due entry is tried.
    }
  }
  const Candidate& chosen = restart.found ? restart : shutdown;
  if (chosen.found) {
    const PostponeList::Entry& entry = chosen.entry;
    if (runAll) {
      Postpone().DropRestartPostponements();
      Postpone().WritePostponeList();
      m_pendingRestart = PendingRestart{true, entry.commandType, entry.actionId, entry.useDelay, Instant()};
    } else {
      try {
        unsigned long at = 0;
        FindActionLocation(entry.actionId, false, at);
        TakeAction(at, entry.actionId, false, false, true, entry.useDelay, entry.autoRunSeconds, entry.commandType);
      } catch (...) {
      }
    }
    return true;
  }
  if (runAll) {
    Postpone().SetRunAll(false);
    Postpone().ClearPostponeList();
    Postpone().WritePostponeList();
  }
  return false;
}

bool ActionManager::ShowReminder() {
  if (!IsReminderDue(false)) return false;
  ActionPorts& ports = ActionPorts::The();
  OptionsManager& options = OptionsManager::The();
  const Instant now = ports.ServerDate();
  std::vector<PostponeList::Entry> entries;
  for (const PostponeList::Entry* cursor = nullptr; Postpone().NextPostponed(cursor);) entries.push_back(*cursor);
  bool taken = false;
  for (const PostponeList::Entry& entry : entries) {
    taken = Postpone().TakePostponedEntry(entry.actionId) || taken;
    const ActionShellParser::CommandType type = entry.commandType;
    MessageLocation* location = nullptr;
    try {
      unsigned long at = 0;
      location = &FindActionLocation(entry.actionId, type == 0, at);
      ActionData data;
      ActionParameterTable parameters;
      data.m_parameters = &parameters;
      bool group = false;
      bool mayRun = false;
      if (location->GetFlags() & messageflags::kLeaf) {
        mayRun = EvaluateActionState(at, *location, data, false, type != 0);
      } else if (AdviceList::TheAdviceList().IsMultiActionGroupLeader(at)) {
        group = true;
        ActionGroupHeaderSet* headers = nullptr;
        try {
          headers = &GroupHeaders(at, entry.actionId, *location);
        } catch (const ActionGroupHeaderError&) {
          ActionLogMessage(entry.actionId, "Badly formed group action in postpone list.");
          continue;
        } catch (const MessageFileError&) {
          throw;
        } catch (...) {
          ActionLogMessage(entry.actionId, "Failed reading action group headers in postpone list.");
          continue;
        }
        unsigned short member = 0;
        bool finished = false, fresh = false;
        unsigned long memberIndex = 0, memberId = 0;
        mayRun = EvaluateMultiActionState(at, *location, *headers, data, type != 0, member, finished, fresh,
                                          memberIndex, memberId);
      } else {
        continue;
      }
      if (!mayRun || !ports.dialogs) continue;
      if (!m_reminder) {
        CloseProgress();
        Stringy title;
        options.GetActionReminderDialogTitle(title);
        m_reminder = ports.dialogs->MakeReminder(options.GetPostponedActionRemindAutoPostponeSeconds(),
                                                 options.GetPostponedActionRemindIntervalSeconds(), title);
      }
      Stringy message, title;
      bool allowCancel = false, preview = false;
      if (type != 0) {
        RestartTexts(data, type, message, title);
        allowCancel = data.m_shutdownAllowCancel == 1;
      } else {
        if (data.m_messageText) message = data.m_messageText.get();
        title = data.m_messageTitle;
        allowCancel = data.m_uiFlag3;
        preview = data.m_uiFlag2;
      }
      const unsigned long untilDue =
          now < entry.due ? static_cast<unsigned long>((entry.due - now).Microseconds() / 1000000) : 0;
      m_reminder->AddAction(entry.actionId, entry.due.Microseconds() / 1000000, allowCancel, preview,
                            TextOrEmpty(message), group ? cGroupPreview : (data.m_script ? data.m_script.get() : ""),
                            TextOrEmpty(title), entry.useDelay, entry.autoRunSeconds, type, untilDue);
      Postpone().HoldPostponedEntry(entry.actionId);
    } catch (const MessageFileError& error) {
      Stringy line("ActionManager::DoWork Problematic file ");
      line += error.File().Location().Name();
      line += " remedon ";
      line += Stringy(static_cast<unsigned long>(entry.actionId));
      ActionServices::The().MakeLogEntry(location ? location->GetSite() : nullptr, line.Text());
      AdviceList::TheAdviceList().Problematic(error.File(), false);
    } catch (...) {
      // The entry no longer may be looked at: it leaves the list.
    }
  }
  if (taken) Postpone().WritePostponeList();
  if (!m_reminder) {
    IsReminderDue(true);
    return false;
  }
  if (const TranslationError error = m_reminder->GetTranslationError()) {
    ReportManager::The().SetReportPending();
    Stringy line("Remind UI ");
    line += TranslationErrorName(error);
    line += ". ";
    line += m_reminder->GetTranslationErrorText();
    ActionServices::The().DebugLog(line.Text());
    for (unsigned long i = 0; i < m_reminder->GetActionItemCount(); ++i) {
      const ActionItem& item = m_reminder->GetActionItem(i);
      try {
        unsigned long at = 0;
        SetCode(FindActionLocation(item.m_actionId, item.m_commandType == 0, at), item.m_commandType == 0 ? 223 : 224);
      } catch (...) {
      }
    }
    Postpone().ReleaseHeldPostponements();
    m_reminder.reset();
    return true;
  }
  m_reminder->Show();
  return true;
}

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
    ++m_scanPosition;
    const unsigned long index = item->index;
    m_scanIndex = static_cast<std::uint32_t>(index);
    if (index >= list.Count()) {
      Erase(item);
      continue;
    }
    MessageLocation& location = list.At(index);
    if (!IsActionOnActionSite(location)) {
      Drop(item, location);
      continue;
    }
    const bool leader = !(location.GetFlags() & messageflags::kLeaf) && list.IsMultiActionGroupLeader(index);
    if (!(location.GetFlags() & messageflags::kLeaf) && !leader) {
      Erase(item);
      continue;
    }
    if (!(location.GetFlags() & messageflags::kRelevant)) {
      if (leader) {
        ResetActionStatus(location);
        if (m_progress && m_progress->GetGroupID() == location.GetMessageId()) CloseProgress();
      }
      Drop(item, location);
      continue;
    }
    bool skip = downloadedActionId == 0 ? !MatchesPriority(location, m_highPriorityOnly)
                                        : location.GetMessageId() != downloadedActionId;
    if (!skip && Postpone().IsPostponed(item->actionId)) skip = true;
    if (!skip) {
      if (downloadedActionId != 0) {
        m_scanPosition = m_relevantActions.begin();
        found = true;
      }
      std::uint8_t flags = 0;
      std::uint8_t code = 0;
      {
        NotationReference notation(location);
        flags = notation->StateBlock()[0];
        code = notation->StateBlock()[1];
      }
      if (!leader && (flags & notationtype::kAny) && !(flags & notationtype::kSingleAction)) {
        Erase(item);
        continue;
      }
      if (TakenAgain(flags, code) &&
          TakeAction(index, item->actionId, true, false, false, false, 0, 0))
        return;
    }
    if (found) return;
    if (downloadedActionId != 0) continue;
    if (ports.Elapsed(watch) > budget) return;
  }
  m_scanPosition = m_relevantActions.begin();
  m_highPriorityOnly = false;
}

// ----- Taking an action.

void ActionManager::SignatureRefused(unsigned long index, const MessageLocation& location) {
  ReportManager::The().SetReportPending();
  MarkActionAnalysis(index, location.GetMessageId());
  ActionLogMessage(location.GetMessageId(), "action failed signature verification");
  NotationReference notation(location);
  ActionStateBlock block(notation.Set().StateBlock());
  block.SetFlags(block.Flags() | ActionStateBlock::kCodeRecorded);
  block.SetCode(222);
  block.SetCurrentLine(0);
}

// What the group evaluation chose, for one take.
struct ActionManager::GroupTake {
  ActionGroupHeaderSet* headers = nullptr;
  unsigned short member = 0;
  bool finished = false;
  bool fresh = false;
  unsigned long memberIndex = 0;
  unsigned long memberId = 0;
};

ActionGroupHeaderSet& ActionManager::GroupHeaders(unsigned long index, unsigned long actionId,
                                                  const MessageLocation& location) {
  RelevantActionItem& item = FindRelevantActionInSet(index, actionId);
  if (!item.headers) {
    auto headers = std::make_shared<ActionGroupHeaderSet>();
    ActionGroupHeaderSetMaker maker;
    const Range<std::uint32_t> range = location.GetRange();
    ReadActionGroup(location.GetMessageFile().Location(), Range<unsigned long>{range.first, range.last},
                    maker(*headers));
    item.headers = headers;
  }
  return *item.headers;
}


bool ActionManager::TakeAction(unsigned long index, unsigned long actionId, bool fromScan, bool confirmed,
                               bool represented, bool useDelay, unsigned long seconds,
                               ActionShellParser::CommandType commandType) {
  auto parameters = std::make_unique<ActionParameterTable>();
  struct Current {
    explicit Current(ActionParameterTable*& slot, ActionParameterTable* table) : m_slot(slot) { m_slot = table; }
    ~Current() { m_slot = nullptr; }
    ActionParameterTable*& m_slot;
  } current(m_currentParameters, parameters.get());

  AdviceList& list = AdviceList::TheAdviceList();
  MessageLocation& location = list.At(index);
  ActionData data;
  data.m_parameters = parameters.get();
  {
    NotationReference notation(location);
    data.m_cannotRun = notation->StateBlock()[0] & ActionStateBlock::kCodeRecorded;
    data.m_resultCode = notation->StateBlock()[1];
  }
  GroupTake group;
  group.memberIndex = index;
  group.memberId = actionId;
  GroupTake* isGroup = nullptr;
  if (!(location.GetFlags() & messageflags::kLeaf)) {
    if (!list.IsMultiActionGroupLeader(index)) {
      ActionLogMessage(actionId, "Badly formed action.");
      MarkPostponedEntry(actionId);
      m_activeAction = std::make_unique<ActiveAction>(actionId, index, 0, 226);
      ++m_createDeleteCount;
      throw ActionSyntaxError(0);
    }
    try {
      group.headers = &GroupHeaders(index, actionId, location);
    } catch (const RelevantActionNotFound&) {
      MarkPostponedEntry(actionId);
      return false;
    } catch (...) {
      ActionLogMessage(actionId, "Failed reading action group headers.");
      ActionLogMessage(actionId, "Badly formed group action.");
      MarkPostponedEntry(actionId);
      m_activeAction = std::make_unique<ActiveAction>(actionId, index, 0, 226);
      ++m_createDeleteCount;
      throw ActionSyntaxError(0);
    }
    isGroup = &group;
  }

  bool result = false;
  bool recorded = false;
  auto resultOnly = [&](unsigned short line, unsigned char code) {
    MarkPostponedEntry(actionId);
    m_activeAction = std::make_unique<ActiveAction>(group.memberId, group.memberIndex, line, code);
    ++m_createDeleteCount;
  };
  try {
    result = TakeSingleAction(index, actionId, fromScan, confirmed, represented, useDelay, seconds, commandType,
                              parameters, data, location, isGroup, recorded);
  } catch (const DownloadJobFailed&) {
    resultOnly(0, 213);
    throw;
  } catch (const DownloadConfigurationError&) {
    resultOnly(0, 215);
    throw;
  } catch (const ActionSyntaxError& error) {
    resultOnly(error.GetLine(), 226);
    throw;
  } catch (const MessageFileError& error) {
    Stringy line("ActionManager::TakeAction Problematic file ");
    line += error.File().Location().Name();
    line += " remedon ";
    line += Stringy(actionId);
    ActionServices::The().MakeLogEntry(location.GetSite(), line.Text());
    AdviceList::TheAdviceList().Problematic(error.File(), false);
    return false;
  } catch (...) {
    MarkPostponedEntry(actionId);
    throw;
  }
  if (!result && !recorded) {
    NotationReference notation(location);
    const std::uint8_t flags = notation->StateBlock()[0];
    const std::uint8_t code = notation->StateBlock()[1];
    const bool held = (flags & ActionStateBlock::kCodeRecorded) != 0;
    if (held != (data.m_cannotRun != 0) || code != data.m_resultCode) {
      if (isGroup && data.m_cannotRun && code == 0) {
        // Every member shows why the group cannot start.
        for (unsigned short n = 0;; ++n) {
          const unsigned long at = FindSubActionAdviceListIndex(index, n);
          if (at >= list.Count()) break;
          NotationReference member(list[at]);
          const std::uint8_t* state = member->StateBlock();
          if ((state[0] & ActionStateBlock::kCodeRecorded) && state[1] == data.m_resultCode) continue;
          SetCode(list[at], data.m_resultCode);
        }
      }
      ActionStateBlock block(notation.Set().StateBlock());
      block.SetFlags(data.m_cannotRun ? (flags | ActionStateBlock::kCodeRecorded)
                                      : (flags & ~ActionStateBlock::kCodeRecorded));
      block.SetCode(data.m_resultCode);
    }
  }
  if (m_activeAction) {
    ++m_createDeleteCount;
    EvaluationManager& evaluation = EvaluationManager::The();
    if (!evaluation.GetProcessingAction()) {
      evaluation.UpdateProcessingAction();
      evaluation.RestartSlow();
    }
    return true;
  }
  return result;
}

bool ActionManager::GroupNotTaken(unsigned long index, unsigned long actionId, MessageLocation& location,
                                  GroupTake& group) {
  if (group.finished && group.fresh) {
    {
      ContentEvaluationTimer timer("Evaluate Multi Action State Inactive", location);
      ActionPorts::The().RelevantGroupMessage(index, location);
    }
    if (location.GetFlags() & messageflags::kRelevant) {
      ActionLogMessage(actionId, "Group action activated with no relevant sub actions");
      {
        NotationReference notation(location);
        ActionStateBlock block(notation.Set().StateBlock());
        block.StartRun(ActionPorts::The().Now());
        block.SetEndLine(65535);
      }
      ResetActionStatus(location);
    }
    return false;
  }
  if (!group.finished) return false;
  ResetActionStatus(location);
  if (m_progress && m_progress->GetGroupID() == actionId) CloseProgress();
  ActionShellParser::CommandType type = 0;
  bool hasSeconds = false;
  unsigned long seconds = 0;
  const ConstData shutdown = group.headers->m_postActionShutdown.Written();
  ParsePostAction(shutdown, type, hasSeconds, seconds);
  if (type != 0) {
    try {
      unsigned long at = 0;
      FindActionLocation(actionId, false, at);
      m_currentParameters = nullptr;
      TakeAction(at, actionId, false, Postpone().GetRunAll(), false, hasSeconds, seconds, type);
    } catch (...) {
    }
  }
  return true;
}

bool ActionManager::TakeSingleAction(unsigned long index, unsigned long actionId, bool fromScan, bool confirmed,
                                     bool represented, bool useDelay, unsigned long seconds,
                                     ActionShellParser::CommandType commandType,
                                     std::unique_ptr<ActionParameterTable>& parameters, ActionData& data,
                                     MessageLocation& location, GroupTake* group, bool& recorded) {
  ActionPorts& ports = ActionPorts::The();
  AdviceList& list = AdviceList::TheAdviceList();
  const bool hasCommand = commandType != 0;
  const std::uint8_t savedCode = data.m_resultCode;
  const std::uint8_t savedFlag = data.m_cannotRun;
  // Leaves the notation as it was: the step is not available here yet.
  auto untaken = [&] {
    data.m_resultCode = savedCode;
    data.m_cannotRun = savedFlag;
    return false;
  };
  // The code on the action and, for a group, on the member that was chosen.
  auto setCode = [&](std::uint8_t code) {
    SetCode(location, code);
    if (group && group->memberIndex != index && group->memberIndex < list.Count())
      SetCode(list[group->memberIndex], code);
    recorded = true;
  };
  const bool mayRun =
      group ? EvaluateMultiActionState(index, location, *group->headers, data, hasCommand, group->member,
                                       group->finished, group->fresh, group->memberIndex, group->memberId)
            : EvaluateActionState(index, location, data, fromScan, hasCommand);
  if (!mayRun) {
    MarkPostponedEntry(actionId);
    if (group && GroupNotTaken(index, actionId, location, *group)) {
      recorded = true;
      return true;
    }
    return false;
  }
  const unsigned long memberId = group ? group->memberId : actionId;
  const unsigned long memberIndex = group ? group->memberIndex : index;
  MessageLocation& memberLocation = list.At(memberIndex);
  // The signature check before a dialog or the start; a refusal is recorded
  // as 222.
  auto signatureHolds = [&] {
    if (VerifyActionMastheadSignature(memberLocation.GetMessageFile().Location(), memberLocation.GetSite()))
      return true;
    MarkPostponedEntry(actionId);
    SignatureRefused(index, location);
    data.m_resultCode = 222;
    data.m_cannotRun = 1;
    recorded = true;
    return false;
  };

  const bool userPresent = ActiveAction::ExistsCurrentUser();
  if ((!confirmed && data.m_userPresent) || (hasCommand && userPresent)) {
    if (!ports.dialogs) return untaken();
    Stringy message, title;
    bool allowCancel = false, preview = false;
    unsigned long postponeSeconds = 0, autoRunSeconds = 0;
    if (hasCommand) {
      RestartTexts(data, commandType, message, title);
      allowCancel = data.m_shutdownAllowCancel == 1;
      postponeSeconds = data.m_shutdownPostponeSeconds;
      autoRunSeconds = seconds;
    } else {
      if (!signatureHolds()) return false;
      if (data.m_messageText) message = data.m_messageText.get();
      title = data.m_messageTitle;
      allowCancel = data.m_uiFlag3;
      preview = data.m_uiFlag2;
      postponeSeconds = data.m_allowPostponeSeconds;
      autoRunSeconds = data.m_autoRunSeconds;
    }
    const unsigned long remindInterval = OptionsManager::The().GetPostponedActionRemindIntervalSeconds();
    ReportManager::The().SetReportPending();
    MarkActionAnalysis(index, actionId);
    unsigned long limit = 0;
    if (represented) {
      postponeSeconds = 0;
    } else {
      limit = postponeSeconds;
      const unsigned long next = Postpone().SecondsUntilNextPostponed();
      if (next < limit) limit = next;
    }
    if (data.m_site && !EmptyDownloadFolder(actionId, data)) {
      MarkPostponedEntry(actionId);
      setCode(227);
      return false;
    }
    CloseProgress();
    m_preAction = ports.dialogs->MakePreAction(
        actionId, TextOrEmpty(message), group ? cGroupPreview : (data.m_script ? data.m_script.get() : ""),
        allowCancel, preview, postponeSeconds, remindInterval, TextOrEmpty(title), autoRunSeconds, useDelay,
        commandType, limit);
    if (hasCommand) {
      setCode(220);
      UnixPlatform::SetGlobalRestartPending();
    } else {
      setCode(217);
    }
    return true;
  }
  if (hasCommand) {
    ReportManager::The().SetReportPending();
    MarkActionAnalysis(index, actionId);
    m_pendingRestart = PendingRestart{true, commandType, static_cast<std::uint32_t>(actionId), useDelay, Instant()};
    setCode(220);
    UnixPlatform::SetGlobalRestartPending();
    return true;
  }

  if (!signatureHolds()) return false;
  ActionShellParser::CommandType postType = 0;
  bool hasSeconds = false;
  unsigned long postSeconds = 0;
  ParsePostAction(data.m_postActionShutdown.Written(), postType, hasSeconds, postSeconds);
  const ConstData requires = data.m_requiresDownloads.Written();
  const bool requiresDownloads = requires.Length() == 1 && requires.m_start[0] == '1';
  if (data.m_bodyType == MIMEType::cApplicationXRemedonWindowsShell && data.m_downloads.GetCount() == 0)
    BuildActionDownloadList(data.m_downloads, data.m_script.get(), data.m_scriptLength, parameters.get(),
                            memberLocation, memberIndex);
  if (data.m_site) {
    if (requiresDownloads) {
      if (!ports.downloads) return untaken();
      if (!EmptyDownloadFolder(actionId, data)) {
        MarkPostponedEntry(actionId);
        setCode(227);
        return false;
      }
      const Stringy folderName(data.m_site->GetName());
      if (!ports.downloads->MoveFiles(memberId, folderName, data.m_site->GetDownloadFolder(), data.m_downloads)) {
        ActionLogMessage(memberId, "MoveFiles before running action failed");
        ports.downloads->Cancel(memberId, folderName);
        throw DownloadJobFailed();
      }
    } else {
      FileUtilities::ForceDirectoryExistence(data.m_site->GetDownloadFolder());
    }
  }
  parameters->RemovePreDownloadEntries();
  if (memberId == actionId)
    ActionLogMessage(actionId, "starting action");
  else
    ActionLogMessage(memberId, "starting sub action");
  MarkPostponedEntry(actionId);
  m_activeAction = std::make_unique<ActiveAction>(
      memberId, memberIndex, ConstData(data.m_script.get(), data.m_scriptLength),
      static_cast<MIMEType::Type>(data.m_bodyType), data.m_site, data.m_actionId, parameters.release(),
      data.m_downloadConfiguration, postType, hasSeconds, postSeconds, data.m_downloads);
  if (group) {
    NotationReference notation(location);
    ActionStateBlock block(notation.Set().StateBlock());
    if (group->fresh) {
      block.StartRun(ports.Now());
      block.SetEndLine(65535);
      if (!(location.GetFlags() & messageflags::kFailed)) location.SetFailed(true);
    }
    block.SetCurrentLine(static_cast<std::uint16_t>(group->member + 1));
  }
  const ConstData progressTitle = data.m_progressTitle.Written();
  const ConstData progressText = data.m_progressText.Written();
  if (ports.dialogs && userPresent && (progressTitle.Length() || progressText.Length())) {
    const Stringy title = PercentDecode(progressTitle);
    const Stringy text = PercentDecode(progressText);
    const unsigned long groupId = group ? actionId : 0;
    if (m_progress && m_progress->GetGroupID() != groupId) CloseProgress();
    if (!m_progress) m_progress = ports.dialogs->MakeProgress(TextOrEmpty(title), TextOrEmpty(text), groupId);
  }
  return true;
}

// ----- The download-pending list.

const ActionManager::PendingDownload* ActionManager::FindPendingDownload(unsigned long actionId) const {
  for (const PendingDownload& entry : m_pendingList)
    if (entry.actionId == actionId) return &entry;
  return nullptr;
}

void ActionManager::AddToDownloadPendingList(unsigned long actionId, const TimeInterval& interval) {
  if (FindPendingDownload(actionId)) return;
  Debug(actionId, "Adding to pending list.");
  m_pendingList.push_front(
      PendingDownload{static_cast<std::uint32_t>(actionId), ActionPorts::The().Now(), interval, false});
}

void ActionManager::RemoveFromDownloadPendingList(unsigned long actionId) {
  m_pendingList.remove_if([&](const PendingDownload& entry) { return entry.actionId == actionId; });
}

bool ActionManager::DownloadsAvailable(unsigned long actionId, DownloadConfiguration& configuration) {
  ActionPorts& ports = ActionPorts::The();
  const Instant now = ports.Now();
  const PendingDownload* found = FindPendingDownload(actionId);
  if (found && !found->triggered) {
    const bool clockWentBack = !(found->added - found->interval < now);
    if (!clockWentBack && now < found->added + found->interval) return false;
  }
  const auto id = static_cast<std::uint32_t>(actionId);
  if (found) {
    const PendingDownload old = *found;
    RemoveFromDownloadPendingList(actionId);
    if (ports.RelayDownloadsAvailable(id, configuration)) return true;
    if (old.triggered) {
      m_pendingList.push_front(PendingDownload{id, old.added, old.interval, false});
    } else {
      m_pendingList.push_front(PendingDownload{id, now, cPendingRecheck, false});
    }
    return false;
  }
  if (ports.RelayDownloadsAvailable(id, configuration)) return true;
  m_pendingList.push_front(PendingDownload{id, now, cPendingRecheck, false});
  return false;
}

void ActionManager::LocationRelevant(const MessageLocation& location, bool relevant) {
  if (!relevant && location.GetSite() && location.GetSite()->IsAnyDivadeVovo()) {
    RemoveFromDownloadPendingList(location.GetMessageId());
    Debug(location.GetMessageId(), "removed from pending list (no longer relevant)");
  }
  ReportManager::The().SetReportPending();
}
