#include "ActionManager.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ActionData.h"
#include "ActionParameterTable.h"
#include "ActionPorts.h"
#include "ActionServices.h"
#include "ActionState.h"
#include "ActionStateBlock.h"
#include "ActionSyntaxError.h"
#include "ActiveAction.h"
#include "AdviceList.h"
#include "ControlManager.h"
#include "EvaluationManager.h"
#include "FileItem.h"
#include "FileUtilities.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "NotationFile.h"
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

}  // namespace

ActionManager& ActionManager::The() {
  static ActionManager manager;
  return manager;
}

ActionManager::ActionManager() { AdviceListActions::port = this; }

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
  if (!m_activeAction) return false;
  index = m_activeAction->MessageIndex();
  return true;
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
  m_relevantActions.insert(place, RelevantActionItem{index, id});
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
  if (ActionDialogPort* dialogs = ActionPorts::The().dialogs) dialogs->CloseProgress();
  if (!m_activeAction) return;
  Debug(m_activeAction->ActionId(), "StopActiveAction: deleting action.");
  Site* site = m_activeAction->GetSite();
  DeleteActiveAction(site);
}

void ActionManager::StopActiveUIAction() {
  if (ActionDialogPort* dialogs = ActionPorts::The().dialogs) dialogs->CloseProgress();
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
  if (ports.dialogs) ports.dialogs->CloseProgress();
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
      TakeAction(at, actionId, false, false, false, useDelay, seconds, restart);
    } catch (...) {
    }
  }
}

// ----- One pass.

void ActionManager::DoWork(unsigned long downloadedActionId, TimeInterval& budget) {
  UpdatePendingLogin();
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
    Scan(downloadedActionId, budget);
  } catch (...) {
    // A failure in the scan ends the pass; what was recorded stays.
  }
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
      if (leader) ResetActionStatus(location);
      Drop(item, location);
      continue;
    }
    bool skip = downloadedActionId == 0 ? !MatchesPriority(location, m_highPriorityOnly)
                                        : location.GetMessageId() != downloadedActionId;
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

bool ActionManager::TakeAction(unsigned long index, unsigned long actionId, bool fromScan, bool confirmed,
                               bool /*represented*/, bool useDelay, unsigned long /*seconds*/,
                               ActionShellParser::CommandType commandType) {
  auto parameters = std::make_unique<ActionParameterTable>();
  struct Current {
    explicit Current(ActionParameterTable*& slot, ActionParameterTable* table) : m_slot(slot) { m_slot = table; }
    ~Current() { m_slot = nullptr; }
    ActionParameterTable*& m_slot;
  } current(m_currentParameters, parameters.get());

  MessageLocation& location = AdviceList::TheAdviceList().At(index);
  ActionData data;
  data.m_parameters = parameters.get();
  {
    NotationReference notation(location);
    data.m_cannotRun = notation->StateBlock()[0] & ActionStateBlock::kCodeRecorded;
    data.m_resultCode = notation->StateBlock()[1];
  }
  const bool hasCommand = commandType != 0;
  if (!(location.GetFlags() & messageflags::kLeaf)) {
    // Group actions are not taken by this agent yet; nothing is recorded.
    if (AdviceList::TheAdviceList().IsMultiActionGroupLeader(index)) return false;
    ActionLogMessage(actionId, "Badly formed action.");
    m_activeAction = std::make_unique<ActiveAction>(actionId, index, 0, 226);
    ++m_createDeleteCount;
    throw ActionSyntaxError(0);
  }

  bool result = false;
  bool recorded = false;
  try {
    result = TakeSingleAction(index, actionId, fromScan, confirmed, useDelay, hasCommand, commandType, parameters,
                              data, location, recorded);
  } catch (const DownloadJobFailed&) {
    m_activeAction = std::make_unique<ActiveAction>(actionId, index, 0, 213);
    ++m_createDeleteCount;
    throw;
  } catch (const DownloadConfigurationError&) {
    m_activeAction = std::make_unique<ActiveAction>(actionId, index, 0, 215);
    ++m_createDeleteCount;
    throw;
  } catch (const ActionSyntaxError& error) {
    m_activeAction = std::make_unique<ActiveAction>(actionId, index, error.GetLine(), 226);
    ++m_createDeleteCount;
    throw;
  } catch (const MessageFileError& error) {
    Stringy line("ActionManager::TakeAction Problematic file ");
    line += error.File().Location().Name();
    line += " remedon ";
    line += Stringy(actionId);
    ActionServices::The().MakeLogEntry(location.GetSite(), line.Text());
    AdviceList::TheAdviceList().Problematic(error.File(), false);
    return false;
  }
  if (!result && !recorded) {
    NotationReference notation(location);
    const std::uint8_t flags = notation->StateBlock()[0];
    const std::uint8_t code = notation->StateBlock()[1];
    const bool recorded = (flags & ActionStateBlock::kCodeRecorded) != 0;
    if (recorded != (data.m_cannotRun != 0) || code != data.m_resultCode) {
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

bool ActionManager::TakeSingleAction(unsigned long index, unsigned long actionId, bool fromScan, bool confirmed,
                                     bool useDelay, bool hasCommand, ActionShellParser::CommandType commandType,
                                     std::unique_ptr<ActionParameterTable>& parameters, ActionData& data,
                                     MessageLocation& location, bool& recorded) {
  ActionPorts& ports = ActionPorts::The();
  const std::uint8_t savedCode = data.m_resultCode;
  const std::uint8_t savedFlag = data.m_cannotRun;
  // Leaves the notation as it was: the step is not available here yet.
  auto untaken = [&] {
    data.m_resultCode = savedCode;
    data.m_cannotRun = savedFlag;
    return false;
  };
  if (!EvaluateActionState(index, location, data, fromScan, hasCommand)) return false;

  const bool userPresent = ActiveAction::ExistsCurrentUser();
  if ((!confirmed && data.m_userPresent) || (hasCommand && userPresent)) {
    if (!ports.dialogs) return untaken();
    if (!hasCommand && !VerifyActionMastheadSignature(location.GetMessageFile().Location(), location.GetSite())) {
      SignatureRefused(index, location);
      data.m_resultCode = 222;
      data.m_cannotRun = 1;
      return false;
    }
    ReportManager::The().SetReportPending();
    MarkActionAnalysis(index, actionId);
    if (data.m_site && !EmptyDownloadFolder(actionId, data)) return false;
    const char* message = data.m_messageText ? data.m_messageText.get() : "";
    if (!ports.dialogs->ShowPreAction(actionId, message, data.m_script ? data.m_script.get() : "", data.m_uiFlag3,
                                      data.m_uiFlag2, data.m_allowPostponeSeconds,
                                      data.m_messageTitle.GetLength() ? data.m_messageTitle.Text() : "",
                                      data.m_autoRunSeconds))
      return untaken();
    if (hasCommand) {
      SetCode(location, 220);
      UnixPlatform::SetGlobalRestartPending();
    } else {
      SetCode(location, 217);
    }
    recorded = true;
    return true;
  }
  if (hasCommand) {
    ReportManager::The().SetReportPending();
    MarkActionAnalysis(index, actionId);
    m_pendingRestart = PendingRestart{true, commandType, static_cast<std::uint32_t>(actionId), useDelay, Instant()};
    SetCode(location, 220);
    UnixPlatform::SetGlobalRestartPending();
    recorded = true;
    return true;
  }

  if (!VerifyActionMastheadSignature(location.GetMessageFile().Location(), location.GetSite())) {
    SignatureRefused(index, location);
    data.m_resultCode = 222;
    data.m_cannotRun = 1;
    return false;
  }
  ActionShellParser::CommandType postType = 0;
  bool hasSeconds = false;
  unsigned long postSeconds = 0;
  ParsePostAction(data.m_postActionShutdown.Written(), postType, hasSeconds, postSeconds);
  const ConstData requires = data.m_requiresDownloads.Written();
  const bool requiresDownloads = requires.Length() == 1 && requires.m_start[0] == '1';
  if (data.m_bodyType == MIMEType::cApplicationXRemedonWindowsShell && data.m_downloads.GetCount() == 0)
    BuildActionDownloadList(data.m_downloads, data.m_script.get(), data.m_scriptLength, parameters.get());
  if (data.m_site) {
    if (requiresDownloads) {
      if (!ports.downloads) return untaken();
      if (!EmptyDownloadFolder(actionId, data)) return false;
      const Stringy folderName(data.m_site->GetName());
      if (!ports.downloads->MoveFiles(actionId, folderName, data.m_site->GetDownloadFolder(), data.m_downloads)) {
        ActionLogMessage(actionId, "MoveFiles before running action failed");
        ports.downloads->Cancel(actionId, folderName);
        throw DownloadJobFailed();
      }
    } else {
      FileUtilities::ForceDirectoryExistence(data.m_site->GetDownloadFolder());
    }
  }
  parameters->RemovePreDownloadEntries();
  ActionLogMessage(actionId, "starting action");
  m_activeAction = std::make_unique<ActiveAction>(
      actionId, index, ConstData(data.m_script.get(), data.m_scriptLength),
      static_cast<MIMEType::Type>(data.m_bodyType), data.m_site,
      data.m_actionId, parameters.release(), data.m_downloadConfiguration, postType, hasSeconds, postSeconds,
      data.m_downloads);
  const ConstData progressTitle = data.m_progressTitle.Written();
  const ConstData progressText = data.m_progressText.Written();
  if (ports.dialogs && userPresent && (progressTitle.Length() || progressText.Length())) {
    const Stringy title = progressTitle.Length() ? Stringy(progressTitle) : Stringy();
    const Stringy text = progressText.Length() ? Stringy(progressText) : Stringy();
    ports.dialogs->ShowProgress(title.GetLength() ? title.Text() : "", text.GetLength() ? text.Text() : "", 0);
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
