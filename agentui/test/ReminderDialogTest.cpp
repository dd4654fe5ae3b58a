// The reminder dialog on a private X server: its widgets, the run-all and
// remind answers, the allowance and the countdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DialogFixture.h"
#include "RequestText.h"

using requesttext::Item;
using requesttext::Number;
using requesttext::Text;

namespace {

// Turns a ReminderOptions value into request text, shows the dialog and compares the answer given
// after a click, a countdown or a close. ShowDialog finds the widgets by their order among the
// form's children and stores their boxes, so it has to succeed before a test clicks one. The
// postponements of the items set the remind allowance, which decides the rows on offer and with
// them the number in the REMIND answer.
const char* const kTitle = "Pending actions";

// autoTime reaches the request only when autoAnswer is set. A remindTime of 0 is sent as it
// stands, and the dialog then picks its own preselection.
struct ReminderOptions {
  bool autoAnswer = false;
  bool xlate = false;
  long long autoTime = 300;
  long long remindTime = 0;
  std::vector<std::string> items;
};

std::string ReminderRequest(const ReminderOptions& options) {
  std::string request = "UI 1.2\nREMIND";
  if (options.autoAnswer) request += ":AUTO";
  if (options.xlate) request += ":XLATE";
  request += "\n";
  if (options.autoAnswer) request += Number("AUTOTIME", options.autoTime);
  request += Number("REMINDTIME", options.remindTime);
  request += Text("TITLE", kTitle);
  // The count comes from the vector itself, so it agrees with the number of items that follow.
  request += Number("ACTIONCOUNT", static_cast<long long>(options.items.size()));
  for (const std::string& item : options.items) request += item;
  return request;
}

class ReminderDialog : public DialogFixture {
protected:
  // Shows the dialog; its widgets are textmain, text3 with a countdown, ok,
  // remind and viewport.
  bool ShowDialog(const ReminderOptions& options) {
    m_window = Show(ReminderRequest(options), kTitle);
    if (!m_window) return false;
    std::vector<WindowBox> children = m_display->Children(m_display->Form(m_window));
    // The countdown line text3 exists only with an automatic answer. It sits second among the
    // children, so its absence moves the later widgets up by one; hence the running index below.
    std::size_t expected = options.autoAnswer ? 5 : 4;
    EXPECT_EQ(children.size(), expected);
    if (children.size() != expected) return false;
    std::size_t i = 0;
    m_textmain = children[i++];
    if (options.autoAnswer) m_text3 = children[i++];
    m_ok = children[i++];
    m_remind = children[i++];
    m_viewport = children[i++];
    EXPECT_EQ(m_textmain.width, 800);
    EXPECT_NEAR(m_ok.x + m_ok.width, m_textmain.x + m_textmain.width, 4);
    // The remind button and its list at the left of the OK button's row.
    EXPECT_EQ(m_remind.y, m_ok.y);
    EXPECT_EQ(m_viewport.y, m_ok.y);
    EXPECT_LT(m_viewport.x + m_viewport.width, m_ok.x);
    return true;
  }

  // Returns a height in pixels, not a number of rows. It looks for the child of the viewport that
  // holds exactly one window and measures that inner window; 0 means none was found.
  int ListRows() {
    for (const WindowBox& child : m_display->Children(m_viewport.window)) {
      std::vector<WindowBox> inner = m_display->Children(child.window);
      if (inner.size() == 1) return m_display->Box(inner[0].window).height;
    }
    return 0;
  }

  Window m_window = 0;
  WindowBox m_textmain, m_text3, m_ok, m_remind, m_viewport;
};

TEST_F(ReminderDialog, ThreeItemsRunAll) {
  ReminderOptions options;
  options.items = {Item(":RESTART", 11, -1), Item(":NONE:PREVIEW", 12, -1), Item(":NONE:CANCEL", 13, -1)};
  ASSERT_TRUE(ShowDialog(options));
  EXPECT_TRUE(m_display->Screenshot(m_window, ScreenshotPath("reminder-three-items")));
  ASSERT_TRUE(m_display->ClickCentre(m_ok.window));
  ExpectAnswer("RUNALL");
}

TEST_F(ReminderDialog, RemindTimeZeroPreselectsAnHour) {
  ReminderOptions options;
  // 900000 seconds is longer than the longest interval, so this allowance removes no row and the
  // hour stays selected.
  options.items = {Item(":SHUTDOWN", 21, 900000), Item(":NONE", 22, -1)};
  ASSERT_TRUE(ShowDialog(options));
  ASSERT_TRUE(m_display->ClickCentre(m_remind.window));
  ExpectAnswer("REMIND:3600");
}

TEST_F(ReminderDialog, SmallestPostponementLimitsTheList) {
  ReminderOptions options;
  options.remindTime = 7200;
  // 1000 seconds at most: 1 to 15 minutes, and the selection moves to the last.
  options.items = {Item(":NONE", 31, 5000), Item(":NONE", 32, 1000), Item(":NONE", 33, -1)};
  // The limit comes from the second item; the -1 of the third does not count as a smaller one.
  // 7200 seconds would preselect two hours, but the first step leaves 999 seconds, so 900 is the
  // last row left.
  ASSERT_TRUE(ShowDialog(options));
  ASSERT_TRUE(m_display->ClickCentre(m_remind.window));
  ExpectAnswer("REMIND:900");
}

TEST_F(ReminderDialog, NoAllowanceLeftOffersOnlyImmediately) {
  ReminderOptions options;
  // One item without any postponement is enough: the 600 seconds of the other do not keep any
  // interval in the list.
  options.items = {Item(":NONE", 41, 0), Item(":RESTART", 42, 600)};
  ASSERT_TRUE(ShowDialog(options));
  // One row, stretched to the viewport's height at most.
  int oneRow = ListRows();
  EXPECT_GT(oneRow, 5);
  EXPECT_LE(oneRow, 40);
  ASSERT_TRUE(m_display->ClickCentre(m_remind.window));
  ExpectAnswer("REMIND:0");
}

TEST_F(ReminderDialog, AllowanceUsedUpSwitchesToImmediately) {
  ReminderOptions options;
  // The first step leaves one second, shorter than every interval.
  options.items = {Item(":NONE", 51, 2)};
  ASSERT_TRUE(ShowDialog(options));
  // The click follows the first step, as the answer shows: an hour was preselected, yet 0 is sent.
  ASSERT_TRUE(m_display->ClickCentre(m_remind.window));
  ExpectAnswer("REMIND:0");
}

TEST_F(ReminderDialog, CountdownGivesTheRemindAnswer) {
  ReminderOptions options;
  options.autoAnswer = true;
  options.autoTime = 2;
  options.remindTime = 300;
  options.items = {Item(":SHUTDOWN", 61, -1)};
  ASSERT_TRUE(ShowDialog(options));
  EXPECT_EQ(m_text3.width, m_textmain.width);
  ASSERT_TRUE(m_program->WaitForOutput(8000));
  // The countdown lasts two seconds and the bound is one, so an answer sent at once fails while a
  // clock that starts somewhat late still passes.
  EXPECT_GE(MillisecondsSinceShown(), 1000);
  ExpectAnswer("REMIND:300");
}

TEST_F(ReminderDialog, CountdownWithNoAllowanceAnswersImmediately) {
  ReminderOptions options;
  options.autoAnswer = true;
  options.autoTime = 1;
  // REMINDTIME stays 0, which would otherwise preselect an hour; the used-up allowance takes
  // precedence when the countdown ends.
  options.items = {Item(":NONE", 71, 0)};
  ASSERT_TRUE(ShowDialog(options));
  ExpectAnswer("REMIND:0");
}

TEST_F(ReminderDialog, TranslatedCountedMessage) {
  ReminderOptions options;
  options.xlate = true;
  options.autoAnswer = true;
  // autoTime keeps its default of 300 seconds, so the click comes long before the countdown could
  // answer REMIND. Two items of the same kind give the message a count to show.
  options.items = {Item(":SHUTDOWN", 81, -1), Item(":SHUTDOWN", 82, -1)};
  ASSERT_TRUE(ShowDialog(options));
  EXPECT_TRUE(m_display->Screenshot(m_window, ScreenshotPath("reminder-translated-two-shutdowns")));
  ASSERT_TRUE(m_display->ClickCentre(m_ok.window));
  ExpectAnswer("RUNALL");
}

class ReminderDialogManaged : public DialogFixtureWithWindowManager {};

TEST_F(ReminderDialogManaged, WindowManagerCloseAnswersCLOSED) {
  ReminderOptions options;
  options.items = {Item(":NONE", 91, -1)};
  // This fixture does not derive from ReminderDialog, so the window comes straight from Show, and
  // 0 means that it did not appear.
  Window window = Show(ReminderRequest(options), kTitle);
  ASSERT_NE(window, 0u);
  m_display->SendDeleteWindow(window);
  ExpectAnswer("CLOSED");
}

}  // namespace
