/*
 * Turns a list of pending actions into a text request for a reminder dialog and turns the dialog's
 * reply into flags, a remind interval and a selected item. Actions go in through AddAction before
 * Show, because the request is built from the item list at that moment. GetPostponed, GetRunAll
 * and GetRemindIntervalSeconds run ProcessAnswer before they read their member. GetActionID,
 * GetCommandType and GetUseDelay do not: they report the current selection, so the answer must
 * have been processed first if they are to reflect it.
 */
#include "ActionReminderUI.h"

#include <cstdlib>
#include <cstring>

#include "ActionIO.h"
#include "OptionsManager.h"

namespace {

// A text shorter than the prefix fails at its terminator, so the comparison stays inside both
// strings.
bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

Stringy Number(unsigned long value) { return Stringy(value); }

}  // namespace

ActionReminderUI::ActionReminderUI(unsigned long autoSeconds, unsigned long remindIntervalSeconds,
                                   const Stringy& title)
    : m_autoSeconds(static_cast<std::uint32_t>(autoSeconds)),
      m_remindIntervalSeconds(static_cast<std::uint32_t>(remindIntervalSeconds)) {
  // The fallback is decided on the normalized title, not on the raw argument.
  NormalizeEOL(title.Text(), m_title);
  if (m_title.GetLength() == 0) m_title = "KLDClient - Reminder";
}

void ActionReminderUI::AddAction(unsigned long actionId, long long postponedUntil, bool allowCancel,
                                 bool showPreview, const char* message, const char* body, const char* title,
                                 bool useDelay, unsigned long autoRunSeconds,
                                 ActionShellParser::CommandType commandType, unsigned long secondsUntilDue) {
  ActionItem item;
  item.m_actionId = static_cast<std::uint32_t>(actionId);
  item.m_autoRunSeconds = static_cast<std::uint32_t>(autoRunSeconds);
  item.m_postponedUntil = postponedUntil;
  item.m_allowCancel = allowCancel;
  item.m_showPreview = showPreview;
  item.m_useDelay = useDelay;
  NormalizeEOL(message, item.m_message);
  NormalizeEOL(body, item.m_body);
  NormalizeEOL(title, item.m_title);
  item.m_commandType = commandType;
  item.m_secondsUntilDue = static_cast<std::uint32_t>(secondsUntilDue);
  m_items.push_back(item);
}

// The request starts with a flag line, then come header values, then one block per item. With 60
// automatic seconds, a remind interval of 300 and no optional flags it begins "REMIND:AUTO",
// "AUTOTIME:60", "REMINDTIME:300". Zero automatic seconds drops both the AUTO flag and the
// AUTOTIME line.
Stringy ActionReminderUI::Request() const {
  Stringy request("UI 1.2\nREMIND");
  if (m_autoSeconds != 0)
    request += OptionsManager::The().GetActionRemindTakeActionsNow() ? ":AUTOTAKEACTION" : ":AUTO";
  if (TranslationOn()) request += ":XLATE";
  if (TaskbarOn()) request += ":TASKBAR";
  request += "\n";
  if (m_autoSeconds != 0) {
    request += "AUTOTIME:";
    request += Number(m_autoSeconds);
    request += "\n";
  }
  request += "REMINDTIME:";
  request += Number(m_remindIntervalSeconds);
  request += "\n";
  AppendText(request, "TITLE:", m_title);
  // The count and the blocks below both come from m_items, so they agree.
  request += "ACTIONCOUNT:";
  request += Number(m_items.size());
  request += "\n";
  for (const ActionItem& item : m_items) {
    request += "ACTIONITEM";
    request += item.m_commandType == ActionShellParser::cRestart    ? ":RESTART"
               : item.m_commandType == ActionShellParser::cShutdown ? ":SHUTDOWN"
                                                                    : ":NONE";
    if (item.m_showPreview) request += ":PREVIEW";
    if (item.m_allowCancel) request += ":CANCEL";
    request += "\nACTIONID:";
    request += Number(item.m_actionId);
    // The value sent is the number of seconds left, not the absolute m_postponedUntil, which is
    // not part of the request.
    request += "\nACTIONPOSTPONE:";
    request += Number(item.m_secondsUntilDue);
    request += "\n";
    AppendText(request, "ACTIONITEMMSG:", item.m_message);
    request += "\n";
    AppendText(request, "ACTIONITEMBODY:", item.m_body);
    request += "\n";
    AppendText(request, "ACTIONITEMTITLE:", item.m_title);
    request += "\n";
  }
  AppendFileKeys(request);
  return request;
}

void ActionReminderUI::Show() { Ask(Request()); }

// atoi stops at the first character that is not a digit, so the line end after the number does no
// harm: "42\n" gives 42. The id from the answer is returned for the log, while the matching
// position goes into m_selectedIndex.
unsigned long ActionReminderUI::SelectItem(const char* number) {
  unsigned long id = static_cast<std::uint32_t>(std::atoi(number));
  m_selectedIndex = static_cast<std::uint32_t>(GetIndexFromActionId(id));
  return id;
}

void ActionReminderUI::ProcessAnswer() {
  if (!HasFreshAnswer()) return ActionUI::ProcessAnswer();
  const char* answer = Answer();
  Stringy what;
  // This answer is compared whole, line end included, whereas the later ones are recognised by
  // prefix.
  if (std::strcmp(answer, "RUNALL\n") == 0) {
    m_runAll = true;
    what = "run all";
  } else if (StartsWith(answer, "REMIND:") || StartsWith(answer, "REMINDAUTO:")) {
    m_postponed = true;
    // Both accepted prefixes contain a colon, so strchr cannot return null here. "REMIND:300" and
    // "REMINDAUTO:300" both store 300, replacing the interval given to the constructor.
    m_remindIntervalSeconds = static_cast<std::uint32_t>(std::atoi(std::strchr(answer, ':') + 1));
    what = "remind interval ";
    what += Number(m_remindIntervalSeconds);
  } else if (StartsWith(answer, "TranslationError: ")) {
    // Returns early, so the logging and MarkProcessed at the end of this method are not reached on
    // this path.
    return ProcessBaseAnswer("ActionReminder");
  } else if (StartsWith(answer, "RUNACTION:")) {
    m_okToContinue = true;
    what = "run action ";
    what += Number(SelectItem(answer + std::strlen("RUNACTION:")));
  } else if (StartsWith(answer, "CANCELACTION:")) {
    m_cancelled = true;
    what = "cancel action ";
    what += Number(SelectItem(answer + std::strlen("CANCELACTION:")));
  } else if (ActionIO::IsChildFailure(answer)) {
    // The program never ran: the exchange failed, as for every dialog.
    return ActionUI::ProcessAnswer();
  } else {
    // An unrecognised reply counts as a postponement with interval 0, so garbled text does not
    // start an action.
    m_postponed = true;
    m_remindIntervalSeconds = 0;
    what = "remind - bad response";
  }
  LogIOResponse("ActionReminder", answer, what.Text());
  MarkProcessed();
}

// An empty list makes any index throw. The reference is to the entry held in m_items, so it lives
// no longer than this object.
const ActionItem& ActionReminderUI::GetActionItem(unsigned long index) const {
  if (index >= m_items.size()) throw NoActionError();
  return m_items[index];
}

// With no items the answer is 0 instead of the exception GetActionItem would throw.
unsigned long ActionReminderUI::GetActionID() const {
  return m_items.empty() ? 0 : GetActionItem(m_selectedIndex).m_actionId;
}
ActionShellParser::CommandType ActionReminderUI::GetCommandType() const {
  return m_items.empty() ? 0 : GetActionItem(m_selectedIndex).m_commandType;
}
bool ActionReminderUI::GetUseDelay() const { return !m_items.empty() && GetActionItem(m_selectedIndex).m_useDelay; }

bool ActionReminderUI::GetPostponed() {
  ProcessAnswer();
  return m_postponed;
}
bool ActionReminderUI::GetRunAll() {
  ProcessAnswer();
  return m_runAll;
}
unsigned long ActionReminderUI::GetRemindIntervalSeconds() {
  ProcessAnswer();
  return m_remindIntervalSeconds;
}

void ActionReminderUI::GetRestartShutdownCounts(unsigned long& restarts, unsigned long& shutdowns) const {
  restarts = shutdowns = 0;
  for (const ActionItem& item : m_items) {
    if (item.m_commandType == ActionShellParser::cRestart) ++restarts;
    if (item.m_commandType == ActionShellParser::cShutdown) ++shutdowns;
  }
}

// The first match wins if an id was added twice. An id with no match gives 0, the same value as a
// match on the first item.
unsigned long ActionReminderUI::GetIndexFromActionId(unsigned long id) const {
  for (std::size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i].m_actionId == id) return i;
  return 0;
}
