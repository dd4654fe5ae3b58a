// The postpone list, the answers of the take-action and reminder dialogs, due postponed actions, the reminder.
#include "ActionManager.h"

#include <vector>

#include "ActionData.h"
#include "ActionGroup.h"
#include "ActionGroupHeaderSet.h"
#include "ActionManagerHelpers.h"
#include "ActionParameterTable.h"
#include "ActionPorts.h"
#include "ActionReminderUI.h"
#include "ActionServices.h"
#include "ActionState.h"
#include "ActionUI.h"
#include "AdviceList.h"
#include "GroupActionState.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "OptionsManager.h"
#include "PostponeList.h"
#include "ReportManager.h"
#include "UnixPlatform.h"

using namespace actionmanager;

namespace {

// Stores the remind interval an answer named; an answer without one (0:
// closed, a bare remind, anything unknown) keeps the stored interval, so the
// reminder does not come back at every pass.
void StoreRemindInterval(unsigned long seconds) {
  if (seconds > 0) OptionsManager::The().SetPostponedActionRemindIntervalSeconds(static_cast<std::uint32_t>(seconds));
}

// Callers test the error for non-zero before asking for its name, so 0 has no case of its own.
const char* TranslationErrorName(TranslationError error) {
  switch (error) {
    case 1: return "InvalidTextEncodingError";
    case 2: return "FormatOverrideNotFound";
    default: return "unknown translation error";
  }
}

// Instant and TimeInterval count microseconds, so 90 seconds adds 90,000,000. The widening cast
// comes before the multiplication; in a 32-bit unsigned long, 4295 seconds would already overflow.
Instant SecondsAfter(Instant when, unsigned long seconds) {
  return when + TimeInterval(static_cast<std::int64_t>(seconds) * 1000000);
}

}  // namespace

// Reads the list on first use and caches its address only after the read returned. A throw
// therefore leaves m_postpone null, and the caller gets the static in-memory list for that call.
// Until a read succeeds, two calls may return different lists.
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

// Keeps a plain pointer, so the list must outlive its use here. Null sends the next Postpone()
// back to reading PostponeList::The().
void ActionManager::UsePostponeList(PostponeList* list) { m_postpone = list; }

// Compares the time since the last reminder with the stored interval: at 300 seconds, 299 elapsed
// is not due and 300 is. With reset the interval starts again from now, but the result still
// describes the moment before the reset.
bool ActionManager::IsReminderDue(bool reset) {
  const Instant now = ActionPorts::The().ServerDate();
  const TimeInterval elapsed = now - m_lastReminder;
  const TimeInterval interval(
      static_cast<std::int64_t>(OptionsManager::The().GetPostponedActionRemindIntervalSeconds()) * 1000000);
  // A negative elapsed time means the server date moved back. It counts as due, else the reminder
  // would stay silent until the clock had caught up.
  const bool due = elapsed.Microseconds() < 0 || !(elapsed < interval);
  if (reset) m_lastReminder = now;
  return due;
}

// Takes the action off the postpone list and rewrites the file only if an entry was really taken.
void ActionManager::MarkPostponedEntry(unsigned long actionId) {
  if (Postpone().TakePostponedEntry(static_cast<std::uint32_t>(actionId))) Postpone().WritePostponeList();
}

// Handles one pass of the open take-action dialog; m_preAction must be set. The first matching
// state in the chain decides, and a settled answer releases the dialog, while an unanswered one
// keeps it for the next pass. Every path returns true.
bool ActionManager::PreActionAnswer() {
  PreActionUI& ui = *m_preAction;
  ui.ProcessAnswer();
  const unsigned long id = ui.GetActionID();
  const ActionShellParser::CommandType type = ui.GetCommandType();
  // Command type 0 is a plain action; any other type selects the second code of each pair below,
  // such as 221 instead of 219 for a cancelled dialog.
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
      // A restart or shutdown is not started here but left in m_pendingRestart; the dialog is then
      // released at the end of the method.
      m_pendingRestart = PendingRestart{true, type, static_cast<std::uint32_t>(id), ui.GetUseDelay(), Instant()};
    } else {
      // The dialog goes before the action starts. From here ui refers to a destroyed object, which
      // is why id was copied out earlier.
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
    // While run-all is set, TakeDuePostponed ignores due times, so a restart postponed just now
    // would be taken at once.
    if (!ordinary) Postpone().SetRunAll(false);
    try {
      // The lookup comes first: if it throws, the action is neither added to the list nor given a
      // code.
      unsigned long at = 0;
      const MessageLocation& location = FindActionLocation(id, ordinary, at);
      Postpone().AddPostponedAction(static_cast<std::uint32_t>(id), due, ui.GetUseDelay(),
                                     static_cast<std::uint32_t>(ui.GetAutoRunSeconds()), type);
      // Code 220 is the one that RestartPending in ActionManagerData.cpp reads back as a pending
      // restart.
      SetCode(location, ordinary ? 218 : 220);
      if (!ordinary) UnixPlatform::SetGlobalRestartPending();
      MarkActionAnalysis(at, id);
    } catch (...) {
    }
    // Must come before the reset, since the interval is read from the dialog.
    StoreRemindInterval(ui.GetRemindIntervalSeconds());
    m_preAction.reset();
    Postpone().WritePostponeList();
    // Starts the interval anew, so the reminder does not follow directly on the postponement.
    IsReminderDue(true);
    return true;
  } else if (ui.GetClosed()) {
    // Closing records no code and leaves the postpone list as it is.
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

// Settles the reminder dialog, which may hold several actions; m_reminder must be set. Each answer
// either puts the listed actions back on the postpone list or records a code for them, then the
// dialog is released. While there is no answer it stays open.
bool ActionManager::ReminderAnswer() {
  ActionReminderUI& ui = *m_reminder;
  ui.ProcessAnswer();
  const unsigned long count = ui.GetActionItemCount();
  // Puts the shown actions back with their old due times, except the one named; 0 excepts none.
  // With items 5, 7 and 9 and except 7, only 5 and 9 return.
  auto repostpone = [&](unsigned long except) {
    for (unsigned long i = 0; i < count; ++i) {
      const ActionItem& item = ui.GetActionItem(i);
      if (except != 0 && item.m_actionId == except) continue;
      // The dialog keeps due times in whole seconds, as ShowReminder divided them, so a due time
      // of 12.7 seconds returns as 12.
      Postpone().AddPostponedAction(item.m_actionId, Instant(item.m_postponedUntil * 1000000), item.m_useDelay,
                                     item.m_autoRunSeconds, item.m_commandType);
    }
    // The answer settles the entries the reminder held in the file: those
    // not put back leave it.
    Postpone().ReleaseHeldPostponements();
  };
  // Records one code per shown action, chosen by its command type. Each lookup has its own try, so
  // a vanished action does not stop the others. Nothing is put back, so the release at the end
  // drops them all.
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
  // Copied because both are needed after the dialog is destroyed.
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
    // The cancelled action stays off the list; the others wait on as before.
    repostpone(id);
  } else if (ui.GetOKToContinue()) {
    Debug(id, "Reminder dialog OK");
    // The chosen action goes back with the rest, so it is still listed when it is started or its
    // restart comes up.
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
    // Makes TakeDuePostponed ignore the due times from its next call on.
    Postpone().SetRunAll(true);
    Postpone().WritePostponeList();
  } else if (ui.GetFailed()) {
    ActionServices::The().DebugLog("Reminder dialog failed");
    recordEvery(false, 225, 225);
  } else {
    return true;  // no answer yet
  }
  // The dialog is released before the selected action starts; ui and the lambdas above must not be
  // used past this point.
  m_reminder.reset();
  if (takeSelected) {
    unsigned long at = 0;
    FindActionLocation(id, true, at);
    TakeAction(at, id, false, true, false, false, 0, 0);
  }
  return true;
}

// Starts at most one postponed action per call. Plain actions go first; restarts and shutdowns are
// only noted during the loop and considered when no other entry could be started. Returns false
// when nothing was left to take.
bool ActionManager::TakeDuePostponed() {
  const Instant now = ActionPorts::The().ServerDate();
  const bool runAll = Postpone().GetRunAll();
  struct Candidate {
    bool found = false;
    PostponeList::Entry entry;
  } restart, shutdown;
  for (const PostponeList::Entry* cursor = nullptr; Postpone().NextPostponed(cursor);) {
    // A copy, so the values hold whatever TakeAction does to the list.
    const PostponeList::Entry entry = *cursor;
    if (!runAll && now < entry.due) continue;
    if (entry.commandType == ActionShellParser::cRestart) {
      // Each due restart overwrites the one before, so the last in list order is kept; shutdowns
      // work the same way.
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
  // A restart wins over a shutdown. If neither was found, this refers to the shutdown candidate,
  // whose found is false.
  const Candidate& chosen = restart.found ? restart : shutdown;
  if (chosen.found) {
    const PostponeList::Entry& entry = chosen.entry;
    // In run-all mode one restart stands for all of them: the restart entries are dropped and the
    // chosen one becomes the pending restart. The run-all flag stays set until a later call finds
    // nothing more to take.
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
  // Run-all ends once nothing could be started. Clearing the list also removes entries whose
  // lookup or start threw.
  if (runAll) {
    Postpone().SetRunAll(false);
    Postpone().ClearPostponeList();
    Postpone().WritePostponeList();
  }
  return false;
}

// Gathers the postponed actions that may still run into one dialog. Returns true when the dialog
// was shown or failed to translate, false when no reminder is due or no action qualifies.
bool ActionManager::ShowReminder() {
  if (!IsReminderDue(false)) return false;
  ActionPorts& ports = ActionPorts::The();
  OptionsManager& options = OptionsManager::The();
  const Instant now = ports.ServerDate();
  std::vector<PostponeList::Entry> entries;
  // Works on a snapshot, because the loop below takes entries off the list.
  for (const PostponeList::Entry* cursor = nullptr; Postpone().NextPostponed(cursor);) entries.push_back(*cursor);
  bool taken = false;
  for (const PostponeList::Entry& entry : entries) {
    // The call stands left of the || so that it runs for every entry, even after taken is true.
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
          // Passed on to the outer handler, which reports the file as problematic; the catch-all
          // below would otherwise treat it as a header failure.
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
      // The entry was already taken, so skipping it here lets it leave the list.
      if (!mayRun || !ports.dialogs) continue;
      // Created for the first action that qualifies, so an empty m_reminder after the loop means
      // there is nothing to show.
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
      // Whole seconds left: 90.5 gives 90. The comparison yields 0 for an overdue entry instead of
      // a negative value turned into a huge unsigned one.
      const unsigned long untilDue =
          now < entry.due ? static_cast<unsigned long>((entry.due - now).Microseconds() / 1000000) : 0;
      m_reminder->AddAction(entry.actionId, entry.due.Microseconds() / 1000000, allowCancel, preview,
                            TextOrEmpty(message), group ? cGroupPreview : (data.m_script ? data.m_script.get() : ""),
                            TextOrEmpty(title), entry.useDelay, entry.autoRunSeconds, type, untilDue);
      // Keeps the taken entry in the file while the dialog is open, until ReminderAnswer or the
      // error path below releases it.
      Postpone().HoldPostponedEntry(entry.actionId);
    } catch (const MessageFileError& error) {
      Stringy line("ActionManager::DoWork Problematic file ");
      line += error.File().Location().Name();
      line += " remedon ";
      line += Stringy(static_cast<unsigned long>(entry.actionId));
      // The location is still null when the lookup itself threw, and then no site is given.
      ActionServices::The().MakeLogEntry(location ? location->GetSite() : nullptr, line.Text());
      AdviceList::TheAdviceList().Problematic(error.File(), false);
    } catch (...) {
      // The entry no longer may be looked at: it leaves the list.
    }
  }
  if (taken) Postpone().WritePostponeList();
  if (!m_reminder) {
    // Restarts the interval, so the entries are not evaluated again at every pass.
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
    // The dialog cannot be shown, so each action gets its translation error code and none goes
    // back on the list.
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

