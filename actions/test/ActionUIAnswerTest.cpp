// How the dialogs read the dialog program's answer: one table of answers,
// the flags they give and the exact client-log lines, and the exchanges
// that never reach the program.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ActionReminderUI.h"
#include "ActionUI.h"
#include "DialogTestSupport.h"

namespace {

using dialogtest::DialogTest;
using dialogtest::Exists;
using dialogtest::WaitFor;

// The flags that are set, in a fixed order.
std::string Flags(ActionUI& dialog) {
  // Each flag is followed by a blank, which is why the expected texts end in one, as in "ok ". The
  // getters also poll the dialog, so calling this can take in an answer that has arrived.
  std::string flags;
  if (dialog.GetOKToContinue()) flags += "ok ";
  if (dialog.GetCancelled()) flags += "cancel ";
  if (dialog.GetClosed()) flags += "closed ";
  if (dialog.GetFailed()) flags += "failed ";
  if (auto* pre = dynamic_cast<PreActionUI*>(&dialog)) {
    if (pre->GetPostponed()) flags += "postponed:" + std::to_string(pre->GetRemindIntervalSeconds()) + " ";
  }
  if (auto* reminder = dynamic_cast<ActionReminderUI*>(&dialog)) {
    if (reminder->GetPostponed()) flags += "postponed:" + std::to_string(reminder->GetRemindIntervalSeconds()) + " ";
    if (reminder->GetRunAll()) flags += "runall ";
    // Printed even when no action was picked. It then reads 41, the first one added: RUNACTION:42
    // changes it to 42, but CANCELACTION:99 names an action that is not listed and leaves it at
    // 41.
    flags += "item:" + std::to_string(reminder->GetActionID()) + " ";
  }
  if (dialog.GetTranslationError() != 0) {
    // The error text keeps its newline and gets no blank after it, so code 2 with "foo" reads
    // "transError:2:foo" and a line end.
    flags += "transError:" + std::to_string(dialog.GetTranslationError()) + ":" + dialog.GetTranslationErrorText();
  }
  return flags;
}

std::unique_ptr<ActionUI> TakeAction() {
  return std::make_unique<PreActionUI>(1, "message", "", true, false, 3600, 600, "title", 0, false, 0, 3600);
}

// Both actions are added before Show, so the request covers the two of them.
std::unique_ptr<ActionUI> Reminder() {
  auto reminder = std::make_unique<ActionReminderUI>(0, 600, Stringy(""));
  reminder->AddAction(41, 0, true, false, "one", "body", "first", false, 0, 0, 60);
  reminder->AddAction(42, 0, true, false, "two", "body", "second", true, 0, 31, 60);
  reminder->Show();
  return reminder;
}

class ActionUIAnswerTest : public DialogTest {
protected:
  // Makes the dialog and polls it until its answer has been logged.
  std::unique_ptr<ActionUI> Exchange(std::unique_ptr<ActionUI> (*make)()) {
    // Has to come before the dialog is made: a line left from the previous exchange would end the
    // wait at once.
    m_services.log.clear();
    std::unique_ptr<ActionUI> dialog = make();
    EXPECT_TRUE(WaitFor([&] {
      // Called for its polling only, so the result is dropped. If no answer comes in time, the
      // expectation fails but the dialog is still returned and the caller's checks run.
      dialog->GetFailed();
      return !m_services.log.empty();
    }));
    return dialog;
  }
};

TEST_F(ActionUIAnswerTest, AnswersGiveTheirFlagsAndLogLines) {
  struct Row {
    // A function and not a finished dialog, because the dialog must not exist before the row's
    // answer is in place.
    std::unique_ptr<ActionUI> (*make)();
    // The newline is part of the answer: "OK" with it runs the action, without it the exchange has
    // failed. A TranslationError of 0 counts as closed, and only another number is reported as an
    // error.
    std::string answer;
    std::string flags;
    // The first word shows which level settled the answer. A reminder's "Child execle returned"
    // with a number in brackets is logged by ActionUI as a failure; without the number it falls to
    // ActionReminder as a bad response.
    std::string log;
  };
  // An overlong answer is cut: of 2000 characters, the log line shows the first 1023.
  const std::string x1023(1023, 'x');
  const Row rows[] = {
      {TakeAction, "OK\n", "ok ", "ActionUI response 'OK\n' (run)"},
      {TakeAction, "OKAUTO\n", "ok ", "ActionUI response 'OKAUTO\n' (run)"},
      {TakeAction, "CANCEL\n", "cancel ", "ActionUI response 'CANCEL\n' (cancel)"},
      {TakeAction, "CLOSED\n", "closed ", "ActionUI response 'CLOSED\n' (close)"},
      {TakeAction, "TranslationError: 0 x\n", "closed ", "ActionUI response 'TranslationError: 0 x\n' (close)"},
      {TakeAction, "TranslationError: 2 foo\n", "transError:2:foo\n",
       "ActionUI response 'TranslationError: 2 foo\n' (transError)"},
      {TakeAction, "OK", "failed ", "ActionUI response 'OK' (failed)"},
      {TakeAction, "Error: Bad command\n", "failed ", "ActionUI response 'Error: Bad command\n' (failed)"},
      {TakeAction, std::string(2000, 'x'), "failed ", "ActionUI response '" + x1023 + "' (failed)"},
      {TakeAction, "REMIND\n", "postponed:0 ", "PreAction response 'REMIND\n' (remind)"},
      {TakeAction, "REMIND:900\n", "postponed:900 ", "PreAction response 'REMIND:900\n' (remind)"},
      {Reminder, "RUNALL\n", "runall item:41 ", "ActionReminder response 'RUNALL\n' (run all)"},
      {Reminder, "REMIND:300\n", "postponed:300 item:41 ",
       "ActionReminder response 'REMIND:300\n' (remind interval 300)"},
      {Reminder, "REMINDAUTO:60\n", "postponed:60 item:41 ",
       "ActionReminder response 'REMINDAUTO:60\n' (remind interval 60)"},
      {Reminder, "RUNACTION:42\n", "ok item:42 ", "ActionReminder response 'RUNACTION:42\n' (run action 42)"},
      {Reminder, "CANCELACTION:99\n", "cancel item:41 ",
       "ActionReminder response 'CANCELACTION:99\n' (cancel action 99)"},
      {Reminder, "TranslationError: 3 bar\n", "item:41 transError:3:bar\n",
       "ActionReminder response 'TranslationError: 3 bar\n' (transError)"},
      {Reminder, "CLOSED\n", "postponed:0 item:41 ", "ActionReminder response 'CLOSED\n' (remind - bad response)"},
      {Reminder, "OK\n", "postponed:0 item:41 ", "ActionReminder response 'OK\n' (remind - bad response)"},
      // The dialog program's refusals of a request are answers like any
      // other here: postponed, interval 0.
      {Reminder, "Error: Bad command\n", "postponed:0 item:41 ",
       "ActionReminder response 'Error: Bad command\n' (remind - bad response)"},
      {Reminder, "Error: Bad action title\n", "postponed:0 item:41 ",
       "ActionReminder response 'Error: Bad action title\n' (remind - bad response)"},
      // What a child that could not start the program answers: the exchange
      // failed.
      {Reminder, "Child execle returned (2)\n", "failed item:41 ",
       "ActionUI response 'Child execle returned (2)\n' (failed)"},
      {Reminder, "Child dup stdin failed (24)\n", "failed item:41 ",
       "ActionUI response 'Child dup stdin failed (24)\n' (failed)"},
      {Reminder, "Child execle returned\n", "postponed:0 item:41 ",
       "ActionReminder response 'Child execle returned\n' (remind - bad response)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer.substr(0, 40));
    Answer(row.answer);
    std::unique_ptr<ActionUI> dialog = Exchange(row.make);
    EXPECT_EQ(Flags(*dialog), row.flags);
    EXPECT_EQ(m_services.log, std::vector<std::string>{row.log});
    // Processed once: later polls log nothing more.
    Flags(*dialog);
    EXPECT_EQ(m_services.log.size(), 1u);
  }
}

// The real program refuses the take-actions-now flag of a reminder with a
// countdown; the reminder is postponed with interval 0, not failed.
TEST_F(ActionUIAnswerTest, TheRealProgramRefusesTakeActionsNowAndTheReminderIsPostponed) {
  Setting("_KLDClient_ActionManager_UIProgram", XKLDAGENTUI_PATH);
  Setting("_KLDClient_ActionManager_RemindTakeActionsNow", "1");
  // Captures nothing, as Exchange takes a plain function pointer. The 30 replaces the 0 in
  // Reminder() and gives the countdown.
  std::unique_ptr<ActionUI> dialog = Exchange([]() -> std::unique_ptr<ActionUI> {
    auto reminder = std::make_unique<ActionReminderUI>(30, 600, Stringy(""));
    reminder->AddAction(41, 0, true, false, "one", "body", "first", false, 0, 0, 60);
    reminder->Show();
    return reminder;
  });
  EXPECT_EQ(Flags(*dialog), "postponed:0 item:41 ");
  EXPECT_EQ(m_services.log,
            std::vector<std::string>{"ActionReminder response 'Error: Bad command\n' (remind - bad response)"});
}

TEST_F(ActionUIAnswerTest, ExchangesThatCannotReachTheProgramFail) {
  struct Row {
    // An empty name stands for the user running the test, so the last row gets past the user
    // checks and fails at the program instead.
    const char* user;  // null: nobody on the console
    bool program;      // the recorder is there
    std::string log;
  };
  const Row rows[] = {
      {nullptr, true, "ActionUI: Unexpected response from XIONoUserOnConsole '' (failed)"},
      {"kld-no-such-user", true, "ActionUI: Unexpected response from XIONoUserHomeDirectory '' (failed)"},
      {"", false, "ActionUI response 'Child execle returned (2)\n' (failed)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.log);
    // Null becomes an empty string here only to have a value; the next line still passes null on,
    // so "nobody" and "current user" stay apart.
    std::string user = row.user && !*row.user ? dialogtest::CurrentUser() : (row.user ? row.user : "");
    SetLocalUserOnConsole(row.user ? user.c_str() : nullptr);
    // Nothing exists at the path "missing", so starting it fails with errno 2, ENOENT, the number
    // in the third row's log line.
    Setting("_KLDClient_ActionManager_UIProgram", row.program ? Recorder().c_str() : File("missing").c_str());
    // If the recorder were reached after all, this answer would show up as "ok " and not as
    // "failed ".
    Answer("OK\n");
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<ActionUI> dialog = Exchange(TakeAction);
    // Well before the 30 seconds that the child of a failed start lingers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
    EXPECT_EQ(Flags(*dialog), "failed ");
    EXPECT_EQ(m_services.log, std::vector<std::string>{row.log});
    EXPECT_FALSE(Exists(File("words")));  // the recorder never ran
  }
}

TEST_F(ActionUIAnswerTest, ADialogSettledByTheManagerKeepsItsFlagWhenTheAnswerComesLater) {
  // Holds the answer back, so that SetClosed below comes first.
  testsupport::WriteFile(File("sleep"), "1");
  Answer("OK\n");
  std::unique_ptr<ActionUI> dialog = TakeAction();
  // Shows that the dialog is still open, with no answer taken in, when it is settled by hand.
  EXPECT_EQ(Flags(*dialog), "");
  dialog->SetClosed();
  ASSERT_TRUE(WaitFor([&] { return Exists(File("done")); }));
  // Gives the finished answer time to arrive. Without the pause the checks could pass merely
  // because there was nothing to read yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Flags(*dialog), "closed ");
  // The late OK neither changes the flag nor produces a log line.
  EXPECT_TRUE(m_services.log.empty());
}

}  // namespace
