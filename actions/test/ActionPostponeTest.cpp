// Postponed actions pass by pass: which due entry is taken and how, what
// the take-action dialog's postponement and the reminder's answers leave in
// the postpone list and its file, a reminder that cannot reach the console,
// and postponements kept in the file while the reminder is on screen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ActionRunFixture.h"
#include "ActionReminderUI.h"
#include "ActiveAction.h"
#include "PostponeList.h"

namespace {

using actionrun::ActionAnswers;
using actionrun::ActionRun;
using actionrun::WithDialog;
using actiontest::ActionMessage;

constexpr std::int64_t kSecond = 1000000;

// Entries taken (handed on) do not bound how long a new postponement may
// last; only those still waiting do.
TEST(PostponeListLimit, TakenEntriesDoNotCountForTheNextDue) {
  struct Clock : PostponeList {
    Clock() : PostponeList(FileLocation("")) {}
    Instant ServerDate() override { return Instant(1000 * kSecond); }
  } list;
  EXPECT_EQ(list.SecondsUntilNextPostponed(), 4294967295u);
  list.AddPostponedAction(7, Instant(1060 * kSecond), false, 0, 0);
  list.AddPostponedAction(8, Instant(1600 * kSecond), false, 0, 0);
  EXPECT_EQ(list.SecondsUntilNextPostponed(), 60u);
  ASSERT_TRUE(list.TakePostponedEntry(7));
  EXPECT_EQ(list.SecondsUntilNextPostponed(), 600u);
  list.AddPostponedAction(9, Instant(900 * kSecond), false, 0, 0);
  EXPECT_EQ(list.SecondsUntilNextPostponed(), 0u);
}

// Due postponed entries without a dialog port: nobody is asked, so what
// each pass takes shows in the action that runs or the restart scheduled.
class DuePostponed : public ActionRun {
protected:
  void SetUp() override {
    ActionRun::SetUp();
    m_list = std::make_unique<PostponeList>(FileLocation(m_dir.File("__PostponeList").c_str()));
    ActionManager::The().UsePostponeList(m_list.get());
    ActionManager::The().ClearPendingRestart();
  }
  void TearDown() override {
    ActionManager::The().ClearPendingRestart();
    ActionManager::The().UsePostponeList(nullptr);
    ActionRun::TearDown();
  }
  testsupport::TempDir m_dir;
  std::unique_ptr<PostponeList> m_list;
};

// An entry is due at its time, not a microsecond later.
TEST_F(DuePostponed, AnEntryDueExactlyNowIsTaken) {
  Enter({Action("// one\r\n")});
  ActionManager& manager = ActionManager::The();
  manager.IsReminderDue(true);
  m_list->AddPostponedAction(100, m_ports.serverDate + TimeInterval(1), false, 0, 0);
  Pass();
  EXPECT_FALSE(manager.IsActiveAction());
  m_list->AddPostponedAction(100, m_ports.serverDate, false, 0, 0);
  Pass();
  ASSERT_TRUE(manager.IsActiveAction());
  EXPECT_EQ(manager.GetActiveAction()->ActionId(), 100u);
}

// A restart and a shutdown both due: the restart is the one taken, in
// either order of the list.
TEST_F(DuePostponed, ARestartWinsOverAShutdownWhenBothAreDue) {
  Enter({Action("// one\r\n"), Action("// two\r\n")});
  ActionManager& manager = ActionManager::The();
  for (bool restartFirst : {true, false}) {
    SCOPED_TRACE(restartFirst ? "restart added first" : "shutdown added first");
    manager.ClearPendingRestart();
    m_list->ClearPostponeList();
    const Instant due = m_ports.serverDate;
    if (restartFirst) m_list->AddPostponedAction(100, due, false, 0, ActionShellParser::cRestart);
    m_list->AddPostponedAction(101, due, false, 0, ActionShellParser::cShutdown);
    if (!restartFirst) m_list->AddPostponedAction(100, due, false, 0, ActionShellParser::cRestart);
    manager.IsReminderDue(true);
    Pass();
    const ActionManager::PendingRestart& restart = manager.GetPendingRestart();
    ASSERT_TRUE(restart.pending);
    EXPECT_EQ(restart.actionId, 100u);
    EXPECT_EQ(restart.commandType, ActionShellParser::cRestart);
  }
}

// The recorder of the dialog tests, and for the reminder a program that
// stays on screen until the test lets it answer.
class PostponeAnswers : public ActionAnswers {
protected:
  // A program still on screen answers, so that nothing waits on it.
  void TearDown() override {
    testsupport::WriteFile(m_dir.File("go"), "");
    ActionAnswers::TearDown();
  }
  // The request of the dialog the recorder answered last.
  std::string Request() const { return testsupport::ReadFile(m_dir.File("stdin")); }
  void UseLingeringProgram() {
    UseProgram("lingering",
               "cat > \"$d/stdin\"\n"
               ": > \"$d/showing\"\n"
               "while [ ! -f \"$d/go\" ]; do sleep 0.05; done\n"
               "cat \"$d/answer\"\n");
  }
  // What a new agent reads from the file.
  std::unique_ptr<PostponeList> Reread() const {
    auto list = std::make_unique<PostponeList>(FileLocation(m_dir.File("__PostponeList").c_str()));
    list->ReadPostponeList();
    return list;
  }
  // The reminder of what is postponed, due now.
  void ShowReminder() {
    ActionManager::The().IsReminderDue(true);
    m_ports.serverDate += TimeInterval(3600 * kSecond);
    Pass();
    ASSERT_NE(ActionManager::The().GetReminderUI(), nullptr);
  }
  Instant Later() const { return m_ports.serverDate + TimeInterval(86400 * kSecond); }
};

// Run all takes a postponed action as confirmed: no dialog asks again.
TEST_F(PostponeAnswers, RunAllTakesAPostponedActionConfirmed) {
  ActionManager& manager = ActionManager::The();
  Enter({WithDialog(Action("// one\r\n"))});
  manager.IsReminderDue(true);
  m_list->AddPostponedAction(100, Later(), false, 0, 0);
  m_list->SetRunAll(true);
  Pass();
  EXPECT_EQ(manager.GetPreActionUI(), nullptr);
  ASSERT_TRUE(manager.IsActiveAction());
  EXPECT_EQ(manager.GetActiveAction()->ActionId(), 100u);
}

// Postponing a restart or shutdown in the take-action dialog ends run all;
// postponing an action does not.
TEST_F(PostponeAnswers, PostponingARestartClearsRunAll) {
  ActionManager& manager = ActionManager::The();
  Enter({WithDialog(Action("// one\r\n"))});
  struct Row {
    ActionShellParser::CommandType type;
    bool runAllAfter;
  } rows[] = {{ActionShellParser::cRestart, false}, {ActionShellParser::cShutdown, false}, {0, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    m_list->ClearPostponeList();
    m_list->SetRunAll(true);
    Answer("REMIND:900\n");
    ASSERT_TRUE(manager.TakeAction(m_file->First(), 100, false, false, false, false, 0, row.type));
    ASSERT_NE(manager.GetPreActionUI(), nullptr);
    Answered();
    EXPECT_TRUE(m_list->IsPostponed(100));
    EXPECT_EQ(m_list->GetRunAll(), row.runAllAfter);
    OptionsManager::The().SetPostponedActionRemindIntervalSeconds(600);
  }
  m_list->SetRunAll(false);
}

// A due restart comes back represented: its dialog offers no further
// postponement, which a first asking does offer.
TEST_F(PostponeAnswers, ADueRestartComesBackWithoutAFurtherPostponement) {
  ActionManager& manager = ActionManager::The();
  ActionMessage message = Action("// one\r\n");
  message.fields.insert(message.fields.begin(), {"post-action-ui-shutdown-postpone-seconds", "600"});
  Enter({message});
  Answer("CLOSED\n");
  ASSERT_TRUE(manager.TakeAction(m_file->First(), 100, false, false, false, false, 0, ActionShellParser::cRestart));
  Answered();
  EXPECT_NE(Request().find(":REMIND"), std::string::npos) << Request();

  manager.IsReminderDue(true);
  m_list->AddPostponedAction(100, m_ports.serverDate, false, 0, ActionShellParser::cRestart);
  Pass();
  ASSERT_NE(manager.GetPreActionUI(), nullptr);
  Answered();
  EXPECT_NE(Request().find("Restart Now"), std::string::npos) << Request();
  EXPECT_EQ(Request().find("REMIND"), std::string::npos) << Request();
}

// Cancelling one item of the reminder records the cancel on it and drops
// it; the other items stay postponed, in the list and in the file.
TEST_F(PostponeAnswers, CancellingOneItemOfTheReminderDropsOnlyIt) {
  ActionManager& manager = ActionManager::The();
  Enter({Action("// one\r\n"), Action("// two\r\n")});
  struct Row {
    ActionShellParser::CommandType type;  // of item 101
    int code;
  } rows[] = {{0, 219}, {ActionShellParser::cShutdown, 221}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    m_list->ClearPostponeList();
    m_list->AddPostponedAction(100, Later(), false, 0, 0);
    m_list->AddPostponedAction(101, Later(), false, 0, row.type);
    Answer("CANCELACTION:101\n");
    ShowReminder();
    ASSERT_EQ(manager.GetReminderUI()->GetActionItemCount(), 2u);
    Answered();
    EXPECT_EQ(Code(1), row.code);
    EXPECT_EQ(Code(0), 0);
    EXPECT_TRUE(m_list->IsPostponed(100));
    EXPECT_FALSE(m_list->IsPostponed(101));
    std::unique_ptr<PostponeList> reread = Reread();
    EXPECT_TRUE(reread->IsPostponed(100));
    EXPECT_FALSE(reread->IsPostponed(101));
  }
}

// A reminder that cannot reach anybody (nobody at the console, a dialog
// program that cannot start) settles as failed: its items are recorded 225
// and leave the list, and the next passes take other work.
TEST_F(PostponeAnswers, AReminderWhoseExchangeFailsSettlesAndTheManagerGoesOn) {
  ActionManager& manager = ActionManager::The();
  Enter({Action("// one\r\n"), Action("// two\r\n"), Action("// three\r\n")});
  for (bool nobody : {true, false}) {
    SCOPED_TRACE(nobody ? "nobody at the console" : "no dialog program");
    SetLocalUserOnConsole(nobody ? nullptr : dialogtest::CurrentUser().c_str());
    ASSERT_TRUE(SetSettingValueString("_KLDClient_ActionManager_UIProgram",
                                      nobody ? m_dir.File("ui").c_str() : m_dir.File("missing").c_str()));
    m_list->ClearPostponeList();
    m_list->AddPostponedAction(100, Later(), false, 0, 0);
    m_list->AddPostponedAction(101, Later(), false, 0, 0);
    ShowReminder();
    Answered();
    EXPECT_EQ(Code(0), 225);
    EXPECT_EQ(Code(1), 225);
    EXPECT_FALSE(m_list->IsPostponed(100));
    EXPECT_FALSE(Reread()->IsPostponed(101));
    EXPECT_FALSE(manager.IsActiveAction());
    for (int i = 0; i < 20 && !manager.IsActiveAction(); ++i) Pass();
    ASSERT_TRUE(manager.IsActiveAction());
    EXPECT_EQ(manager.GetActiveAction()->ActionId(), 102u);
    m_services.debug.clear();
    RunToCompletion();
  }
}

// While the reminder is on screen its postponements stay in the file: an
// agent stopped then (or killed) keeps them postponed when it starts again.
// The answer settles them: put back, or dropped.
TEST_F(PostponeAnswers, APostponementSurvivesAStopWhileTheReminderIsOpen) {
  ActionManager& manager = ActionManager::The();
  Enter({Action("// one\r\n"), Action("// two\r\n")});
  UseLingeringProgram();
  struct Row {
    const char* answer;
    bool kept100, kept101;
  } rows[] = {{"REMIND:900\n", true, true}, {"CANCELACTION:101\n", true, false}, {"no such answer\n", true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    std::remove(m_dir.File("go").c_str());
    std::remove(m_dir.File("showing").c_str());
    m_list->ClearPostponeList();
    const Instant due = Later() + TimeInterval(kSecond);
    m_list->AddPostponedAction(100, Later(), false, 0, 0);
    m_list->AddPostponedAction(101, due, true, 30, 0);
    m_list->WritePostponeList();
    Answer(row.answer);
    ShowReminder();
    ASSERT_TRUE(dialogtest::WaitFor([&] { return dialogtest::Exists(m_dir.File("showing")); }));
    for (int i = 0; i < 3; ++i) Pass();  // each pass drops what was taken
    ASSERT_NE(manager.GetReminderUI(), nullptr);
    EXPECT_FALSE(m_list->IsPostponed(100));  // the reminder owns them meanwhile
    m_list->WritePostponeList();
    std::unique_ptr<PostponeList> restarted = Reread();
    EXPECT_TRUE(restarted->IsPostponed(100));
    ASSERT_TRUE(restarted->IsPostponed(101));
    const PostponeList::Entry* entry = nullptr;
    while (restarted->NextPostponed(entry) && entry->actionId != 101) {
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->due.Microseconds(), due.Microseconds() / kSecond * kSecond);
    EXPECT_TRUE(entry->useDelay);
    EXPECT_EQ(entry->autoRunSeconds, 30u);

    testsupport::WriteFile(m_dir.File("go"), "");
    Answered();
    EXPECT_EQ(m_list->IsPostponed(101), row.kept101);
    std::unique_ptr<PostponeList> after = Reread();
    EXPECT_EQ(after->IsPostponed(100), row.kept100);
    EXPECT_EQ(after->IsPostponed(101), row.kept101);
  }
}

}  // namespace
