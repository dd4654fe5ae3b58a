// ActionManager: the agent's action engine, a process-wide singleton.
//
// It keeps the relevant-action list (the advice list hands relevant actions
// over, ordered by action id and then index, each pair once), drives the one
// active action, scans the list a budget at a time for the next action to
// take, takes it (state evaluation, signature check, start) and records
// every outcome in the action-state fields of the message's notation. It
// also keeps the download-pending list (actions that wait for their files
// on the relay), the connection-event flag and the master action site.
//
// It owns the open dialogs (the take-action dialog, the progress window,
// the reminder) and acts on their answers, brings postponed actions back
// when they are due and shows the reminder of postponed actions. A group
// action runs its members one per take. A pending restart is carried out
// only while ActionPorts carries restart ports, and an action that needs a
// dialog or the download machinery while no port for it is installed
// (ActionPorts) is not taken, with nothing recorded. Made, the manager
// installs itself as the advice list's AdviceListActions port and reads
// the postpone list. Main thread only.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "ActionShellParser.h"
#include "AdviceListActions.h"
#include "Exceptions.h"
#include "Instant.h"
#include "PendingRestart.h"

class ActionGroupHeaderSet;
class ActionParameterTable;
class ActionProgressUI;
class ActionReminderUI;
class ActiveAction;
class PostponeList;
class PreActionUI;
struct ActionData;
struct AgentInspectorWords;
struct InspectorActionData;
class DownloadConfiguration;
class MessageLocation;
class Site;

DECLARE_EXCEPTION(NoSuchAction, DebuggableException);

// A complete message of an action site (the actions the manager takes).
bool IsActionOnActionSite(const MessageLocation& location);
DECLARE_EXCEPTION(RelevantActionNotFound, DebuggableException);

class ActionManager : public AdviceListActions {
public:
  static ActionManager& The();

  ActionManager(const ActionManager&) = delete;
  ActionManager& operator=(const ActionManager&) = delete;

  // Every action waiting for its downloads is examined at the next pass
  // instead of at its retry time; sets the connection-event flag.
  void NonTimerTriggerPendingDownloads();
  bool GetConnectionEvent() const { return m_connectionEvent; }
  // The action state evaluation reads and clears the flag.
  void ClearConnectionEvent() { m_connectionEvent = false; }

  // The master action site, null when there is none. Not owned.
  Site* GetDivadeVovo() const { return m_divadeVovo; }
  void SetDivadeVovo(Site* site) { m_divadeVovo = site; }

  bool IsActiveAction() const { return m_activeAction != nullptr; }
  ActiveAction* GetActiveAction() const { return m_activeAction.get(); }
  // An action runs and its message's site is site (any action site).
  bool IsActionOriginSite(const Site* site) const;
  bool AnyDivadeVovoIsOriginSite() const;
  // The index of the action that runs, else of the action a take-action
  // dialog asks about; false when neither.
  bool GetActionOfInterestIndex(unsigned long& index) const;
  // The parameters of the action being evaluated or started, else null.
  ActionParameterTable* CurrentParameterTable() const { return m_currentParameters; }

  // The engine's action records (InspectorContext.h), filled for the active
  // action, for the advice-list entry being evaluated, or for the action on
  // an action site with that id (poll, when given, is called every twelfth
  // entry the search examines). False when there is none; the record is
  // then left as it was.
  static bool GetActiveActionData(InspectorActionData* data);
  static bool GetCurrentActionData(InspectorActionData* data);
  static bool GetActionDataById(unsigned long actionId, InspectorActionData* data, void (*poll)());
  // The record's parameter lookup: the active action's parameters, else
  // those of the action being taken; false without a table.
  static bool FindActionParameter(const ConstData& name, ConstData& value);
  // Points the context's three action words at the above, and its two
  // restart words at the pending-restart mark.
  static void InstallInspectorWords(AgentInspectorWords& words);
  // Forgets the last action found by id and restarts the poll count.
  static void ResetActionDataSearch();

  void StopActiveAction();
  void StopActiveUIAction();
  // At start-up, after the computer restarted since a restart was asked
  // for: the waits-for-restart marks and the "restart pending" results
  // (220) of the actions are cleared. Nothing changes while one is pending.
  void InitPendingRestart();
  void UpdatePendingLogin() {}
  void SetPendingLogin() {}

  // One pass; downloadedActionId names an action whose downloads just
  // finished (0: none), budget bounds the scan.
  void DoWork(unsigned long downloadedActionId, TimeInterval& budget);
  // Brings action states up to date before a report; the scan position is
  // kept.
  void PrepareForReport();
  void SetScanForHighPriorityActions();
  void GatherAfterAction() { m_gatherAfterAction = true; }
  void StartBlockActionTimer();
  unsigned long CreateDeleteCount() const { return m_createDeleteCount; }
  void ResetCreateDeleteCount() { m_createDeleteCount = 0; }

  struct RelevantActionItem {
    unsigned long index;
    std::uint32_t actionId;
    // A group's header set, read at its first take.
    std::shared_ptr<ActionGroupHeaderSet> headers;
  };
  using RelevantActionList = std::list<RelevantActionItem>;

  // Inserts {index, id} unless there; sets the entry's location bit 0x10.
  void AddRelevantAction(MessageLocation& location, unsigned long index) override;
  RelevantActionItem& FindRelevantActionInSet(unsigned long index, unsigned long actionId);
  // The message index entries [first, last) are going away.
  void RemoveAdviceIndices(unsigned long first, unsigned long last) override;
  void ClearRelevantActionList() override;
  const RelevantActionList& RelevantActions() const { return m_relevantActions; }
  // Where the next scan resumes: the action id there, 0 at the list end.
  std::uint32_t ScanPositionActionId() const;

  void NotifyDeletionAction(unsigned long actionId, const Site& site);
  // NoSuchAction when there is none.
  MessageLocation& FindActionLocation(unsigned long actionId, bool relevantOnly, unsigned long& index);

  // Decides what to do with one relevant action now; true when the manager
  // is busy with it (an active action exists, a dialog or a restart).
  bool TakeAction(unsigned long index, unsigned long actionId, bool fromScan, bool confirmed, bool represented,
                  bool useDelay, unsigned long seconds, ActionShellParser::CommandType commandType);

  // The record of an action whose signature was refused: a report, the
  // analysis mark, the action log line, result 222 at line 0.
  void SignatureRefused(unsigned long index, const MessageLocation& location);
  void MarkActionAnalysis(unsigned long index, unsigned long actionId);

  // The download-pending list.
  void AddToDownloadPendingList(unsigned long actionId, const TimeInterval& interval);
  void RemoveFromDownloadPendingList(unsigned long actionId);
  bool DownloadsAvailable(unsigned long actionId, DownloadConfiguration& configuration);
  // A message changed relevance: a report of changes becomes pending.
  void LocationRelevant(const MessageLocation& location, bool relevant);
  struct PendingDownload {
    std::uint32_t actionId;
    Instant added;
    TimeInterval interval;
    bool triggered;
  };
  // The entry of the action, null when it has none.
  const PendingDownload* FindPendingDownload(unsigned long actionId) const;
  void ClearPendingList() { m_pendingList.clear(); }

  // Pending restart or shutdown. It is carried out by the passes only while
  // ActionPorts carries the restart ports (none by default).
  using PendingRestart = ::PendingRestart;
  const PendingRestart& GetPendingRestart() const { return m_pendingRestart; }
  // The restart was carried out or given up.
  void ClearPendingRestart() { m_pendingRestart = PendingRestart(); }

  // The postpone list the manager works on: the agent's, read from its file
  // at the first use once the storage folder is known (until then a list in
  // memory); tests give one of their own, which must outlive its use.
  PostponeList& Postpone();
  void UsePostponeList(PostponeList* list);
  // Due when the server clock went back or the remind interval has passed
  // since the last reminder; reset restarts the interval from now.
  bool IsReminderDue(bool reset);

  // The open dialogs, null when none.
  PreActionUI* GetPreActionUI() const { return m_preAction.get(); }
  ActionReminderUI* GetReminderUI() const { return m_reminder.get(); }
  ActionProgressUI* GetProgressUI() const { return m_progress.get(); }

private:
  ActionManager();
  ~ActionManager() override;

  void CompleteActiveAction();
  void DeleteActiveAction(Site* site);
  void Scan(unsigned long downloadedActionId, TimeInterval& budget);
  void Erase(RelevantActionList::iterator item);
  void Drop(RelevantActionList::iterator item, const MessageLocation& location);
  struct GroupTake;
  bool TakeSingleAction(unsigned long index, unsigned long actionId, bool fromScan, bool confirmed,
                        bool represented, bool useDelay, unsigned long seconds, ActionShellParser::CommandType commandType,
                        std::unique_ptr<ActionParameterTable>& parameters, ActionData& data,
                        MessageLocation& location, GroupTake* group, bool& recorded);
  bool GroupNotTaken(unsigned long index, unsigned long actionId, MessageLocation& location, GroupTake& group);
  ActionGroupHeaderSet& GroupHeaders(unsigned long index, unsigned long actionId, const MessageLocation& location);
  // The postpone list's entry for the action is taken (and written).
  void MarkPostponedEntry(unsigned long actionId);
  void CloseProgress();
  // Steps of a pass; true when the pass ends there.
  bool PreActionAnswer();
  bool ReminderAnswer();
  bool TakeDuePostponed();
  bool ShowReminder();

  bool m_connectionEvent = false;
  Site* m_divadeVovo = nullptr;
  std::unique_ptr<ActiveAction> m_activeAction;
  ActionParameterTable* m_currentParameters = nullptr;
  std::uint32_t m_scanIndex = 0;
  bool m_highPriorityOnly = true;
  bool m_gatherAfterAction = false;
  bool m_blockActions = false;
  Instant m_blockUntil;
  std::uint32_t m_createDeleteCount = 0;
  PendingRestart m_pendingRestart;
  std::unique_ptr<PreActionUI> m_preAction;
  std::unique_ptr<ActionProgressUI> m_progress;
  std::unique_ptr<ActionReminderUI> m_reminder;
  PostponeList* m_postpone;
  Instant m_lastReminder;
  RelevantActionList m_relevantActions;
  // While the list is in order of action id and index (a stop can append out
  // of it), an action past its last entry goes at the end at once; no entry's
  // index reaches the bound. The walk finds most actions in that order, and
  // side-lines files past every entry's index.
  bool m_relevantActionsInOrder = true;
  unsigned long m_relevantIndexBound = 0;
  RelevantActionList::iterator m_scanPosition = m_relevantActions.end();
  RelevantActionList::iterator m_savedScanPosition = m_relevantActions.end();
  std::list<PendingDownload> m_pendingList;
};
