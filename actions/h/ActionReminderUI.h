// ActionReminderUI: the reminder of postponed actions that are due, one
// dialog for all of them ("REMIND"): run them all now, be reminded later, or
// (answers only the agent knows) run or cancel one of them. Any other answer
// of the dialog program postpones with interval 0; an exchange that never
// reached the program (nobody at the console, a program that cannot start)
// fails. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "ActionUI.h"
#include "Exceptions.h"

// An item index at or beyond the count.
DECLARE_SIGNAL(NoActionError);

// One postponed action of the reminder; its texts have LF line ends only.
struct ActionItem {
  std::uint32_t m_actionId = 0;
  std::uint32_t m_autoRunSeconds = 0;
  long long m_postponedUntil = 0;  // seconds since 1970, server clock
  bool m_allowCancel = false;
  bool m_showPreview = false;
  bool m_useDelay = false;
  Stringy m_message;
  Stringy m_body;
  Stringy m_title;
  ActionShellParser::CommandType m_commandType = 0;
  // Seconds of postponement left, counted on the server clock by the caller.
  std::uint32_t m_secondsUntilDue = 0;
};

class ActionReminderUI : public ActionUI {
public:
  // An empty title becomes "KLDClient - Reminder".
  ActionReminderUI(unsigned long autoSeconds, unsigned long remindIntervalSeconds, const Stringy& title);

  // secondsUntilDue: what is left of the postponement, which the reminder
  // shows as the allowance.
  void AddAction(unsigned long actionId, long long postponedUntil, bool allowCancel, bool showPreview,
                 const char* message, const char* body, const char* title, bool useDelay,
                 unsigned long autoRunSeconds, ActionShellParser::CommandType commandType,
                 unsigned long secondsUntilDue);
  // Sends the request; call once, after the items are added.
  void Show();

  void ProcessAnswer() override;

  unsigned long GetActionItemCount() const { return m_items.size(); }
  // NoActionError at or beyond the count.
  const ActionItem& GetActionItem(unsigned long index) const;
  // Of the selected item (item 0 until a run or cancel answer chose one).
  unsigned long GetActionID() const;
  ActionShellParser::CommandType GetCommandType() const;
  bool GetUseDelay() const;
  bool GetPostponed();
  bool GetRunAll();
  // The constructor's value until an answer replaces it.
  unsigned long GetRemindIntervalSeconds();
  void GetRestartShutdownCounts(unsigned long& restarts, unsigned long& shutdowns) const;
  // The first item with the id; 0 when none has it.
  unsigned long GetIndexFromActionId(unsigned long id) const;

private:
  Stringy Request() const;
  // A "RUNACTION:" or "CANCELACTION:" answer: selects the item, returns the id.
  unsigned long SelectItem(const char* number);

  std::vector<ActionItem> m_items;
  std::uint32_t m_selectedIndex = 0;
  std::uint32_t m_autoSeconds;
  Stringy m_title;
  bool m_postponed = false;
  bool m_runAll = false;
  std::uint32_t m_remindIntervalSeconds;
};
