// The take-action dialog on a private X server: its widgets for each flag
// combination, every button's answer, the countdown, the remind list and
// the ways the window closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DialogFixture.h"
#include "RequestText.h"

using requesttext::Number;
using requesttext::Text;

namespace {

struct ActionUIFlags {
  bool preview = false;
  bool cancel = false;
  bool remind = false;
  bool autoAnswer = false;
  bool xlate = false;
  long long autoTime = 300;
  long long remindTime = 3600;
  long long maxRemindTime = 3600;
};

const char* const kTitle = "Install the update";

std::string ActionUIRequest(const ActionUIFlags& flags) {
  std::string command = "ACTIONUI";
  if (flags.preview) command += ":PREVIEW";
  if (flags.cancel) command += ":CANCEL";
  if (flags.remind) command += ":REMIND";
  if (flags.autoAnswer) command += ":AUTO";
  if (flags.xlate) command += ":XLATE";
  std::string request = "UI 1.2\n" + command + "\n";
  if (flags.autoAnswer) {
    request += Number("AUTOTIME", flags.autoTime);
    request += Text("AUTOMESSAGE", flags.xlate ? "The action starts by itself in {x}." : "The action starts by itself in ");
  }
  if (flags.remind) request += Number("REMINDTIME", flags.remindTime) + Number("MAXREMINDTIME", flags.maxRemindTime);
  request += Text("BUTTONTEXT", "Install Now");
  request += Text("TITLE", kTitle);
  request += Text("MESSAGE",
                  "An update for the mail client is ready.\nIt takes about five minutes and closes the mail client "
                  "while it runs.\n\nSave your messages before you go on.");
  if (flags.preview) request += Text("ACTIONPREVIEW", "run \"/opt/mail/update.sh\"\nwait /opt/mail/check.sh\n");
  if (flags.xlate) request += Text("XLATEPATH", "/nonexistent/translation.txt");
  return request;
}

// The form's widget windows, in the order the dialog makes them.
struct ActionUIWidgets {
  WindowBox textmain, text3, ok, preview, cancel, remind, viewport;
};

ActionUIWidgets Widgets(const std::vector<WindowBox>& children, const ActionUIFlags& flags) {
  ActionUIWidgets widgets;
  std::size_t i = 0;
  auto next = [&]() { return i < children.size() ? children[i++] : WindowBox(); };
  widgets.textmain = next();
  if (flags.autoAnswer) widgets.text3 = next();
  widgets.ok = next();
  if (flags.preview) widgets.preview = next();
  if (flags.cancel) widgets.cancel = next();
  if (flags.remind) {
    widgets.remind = next();
    widgets.viewport = next();
  }
  return widgets;
}

std::size_t WidgetCount(const ActionUIFlags& flags) {
  return 2 + flags.autoAnswer + flags.preview + flags.cancel + 2 * flags.remind;
}

class ActionUIDialog : public DialogFixture {
protected:
  // Shows the dialog and reads its widgets; checks the layout every
  // combination shares.
  bool ShowDialog(const ActionUIFlags& flags) {
    m_window = Show(ActionUIRequest(flags), kTitle);
    if (!m_window) return false;
    std::vector<WindowBox> children = m_display->Children(m_display->Form(m_window));
    EXPECT_EQ(children.size(), WidgetCount(flags));
    if (children.size() != WidgetCount(flags)) return false;
    m_widgets = Widgets(children, flags);
    const ActionUIWidgets& w = m_widgets;
    EXPECT_EQ(w.textmain.width, 700);
    EXPECT_EQ(w.textmain.height, 100);
    // One row of buttons under the message or the countdown, OK at the
    // right edge of the message.
    int rowTop = flags.autoAnswer ? w.text3.y + w.text3.height : w.textmain.y + w.textmain.height;
    EXPECT_GT(w.ok.y, rowTop);
    EXPECT_NEAR(w.ok.x + w.ok.width, w.textmain.x + w.textmain.width, 4);
    if (flags.autoAnswer) {
      EXPECT_GT(w.text3.y, w.textmain.y + w.textmain.height);
    }
    if (flags.preview) {
      EXPECT_EQ(w.preview.y, w.ok.y);
      EXPECT_LT(w.preview.x, w.textmain.x + 10);
    }
    if (flags.cancel) {
      EXPECT_EQ(w.cancel.y, w.ok.y);
      EXPECT_LT(w.cancel.x + w.cancel.width, w.ok.x);
      EXPECT_GT(w.cancel.x + w.cancel.width, w.ok.x - 20);
    }
    if (flags.remind) {
      // A row of its own under the buttons when there are more of them.
      if (flags.preview || flags.cancel) {
        EXPECT_GT(w.remind.y, w.ok.y + w.ok.height);
      } else {
        EXPECT_EQ(w.remind.y, w.ok.y);
      }
      EXPECT_EQ(w.viewport.y, w.remind.y);
      EXPECT_GT(w.viewport.x, w.remind.x + w.remind.width);
      EXPECT_EQ(w.viewport.height, 40);
    }
    return true;
  }

  // The list widget's window inside the viewport's clip window.
  WindowBox List() {
    for (const WindowBox& child : m_display->Children(m_widgets.viewport.window)) {
      std::vector<WindowBox> inner = m_display->Children(child.window);
      if (inner.size() == 1) return m_display->Box(inner[0].window);
    }
    return WindowBox();
  }

  Window m_window = 0;
  ActionUIWidgets m_widgets;
};

// The list's rows are of one height, with a margin of 2 above and below.
int RowsOf(const WindowBox& list, int rowHeight) { return (list.height - 4) / rowHeight; }

TEST_F(ActionUIDialog, EveryFlagCombinationLaysOutItsWidgets) {
  for (int combination = 0; combination < 16; ++combination) {
    ActionUIFlags flags;
    flags.preview = combination & 1;
    flags.cancel = combination & 2;
    flags.remind = combination & 4;
    flags.autoAnswer = combination & 8;
    SCOPED_TRACE(ActionUIRequest(flags).substr(0, 40));
    ASSERT_TRUE(ShowDialog(flags));
    // The layout is all this looks at: end the program without its answer.
    m_program.reset();
    ASSERT_TRUE(m_display->WaitForWindowGone(m_window));
  }
}

TEST_F(ActionUIDialog, PlainDialogAnswersOK) {
  ActionUIFlags flags;
  ASSERT_TRUE(ShowDialog(flags));
  ASSERT_TRUE(m_display->ClickCentre(m_widgets.ok.window));
  ExpectAnswer("OK");
}

TEST_F(ActionUIDialog, CancelButtonAnswersCANCEL) {
  ActionUIFlags flags;
  flags.cancel = true;
  ASSERT_TRUE(ShowDialog(flags));
  ASSERT_TRUE(m_display->ClickCentre(m_widgets.cancel.window));
  ExpectAnswer("CANCEL");
}

TEST_F(ActionUIDialog, PreviewCancelAndRemindWithThePreviewPopup) {
  ActionUIFlags flags;
  flags.preview = flags.cancel = flags.remind = true;
  ASSERT_TRUE(ShowDialog(flags));
  EXPECT_TRUE(m_display->Screenshot(m_window, ScreenshotPath("take-action-preview-cancel-remind")));

  ASSERT_TRUE(m_display->ClickCentre(m_widgets.preview.window));
  Window popup = m_display->WaitForWindow(kTitle, "KLDagentPreview");
  ASSERT_NE(popup, 0u);
  EXPECT_TRUE(m_display->Screenshot(popup, ScreenshotPath("take-action-preview-popup")));
  std::vector<WindowBox> popupWidgets = m_display->Children(m_display->Form(popup));
  ASSERT_EQ(popupWidgets.size(), 2u);
  EXPECT_EQ(popupWidgets[0].width, 500);
  // "Hide" centred under the preview text's width.
  EXPECT_EQ(popupWidgets[1].x, (popupWidgets[0].width - popupWidgets[1].width) / 2);

  // The button is insensitive while the popup is open: no second popup.
  ASSERT_TRUE(m_display->ClickCentre(m_widgets.preview.window));
  ASSERT_TRUE(m_display->ClickCentre(popupWidgets[1].window));
  ASSERT_TRUE(m_display->WaitForWindowGone(popup));
  EXPECT_EQ(m_display->WaitForWindow(kTitle, "KLDagentPreview", 700), 0u);

  // Once hidden it opens again, and the window manager's close hides it too.
  ASSERT_TRUE(m_display->ClickCentre(m_widgets.preview.window));
  popup = m_display->WaitForWindow(kTitle, "KLDagentPreview");
  ASSERT_NE(popup, 0u);
  m_display->SendDeleteWindow(popup);
  ASSERT_TRUE(m_display->WaitForWindowGone(popup));
  ASSERT_TRUE(m_program->Running());

  // MAXREMINDTIME 3600: the first step leaves 3599 seconds, so the preselected
  // hour goes and " in 45 minutes" is selected.
  ASSERT_TRUE(m_display->ClickCentre(m_widgets.remind.window));
  ExpectAnswer("REMIND:2700");
}

TEST_F(ActionUIDialog, RemindAloneSharesTheButtonRowAndTimeIsLowered) {
  ActionUIFlags flags;
  flags.remind = true;
  flags.remindTime = 7200;
  flags.maxRemindTime = 600;
  ASSERT_TRUE(ShowDialog(flags));
  // 600 seconds preselect the 600-second row; the first step leaves 599,
  // which removes it.
  ASSERT_TRUE(m_display->ClickCentre(m_widgets.remind.window));
  ExpectAnswer("REMIND:300");
}

TEST_F(ActionUIDialog, CountdownAnswersOKByItself) {
  ActionUIFlags flags;
  flags.autoAnswer = true;
  flags.autoTime = 2;
  ASSERT_TRUE(ShowDialog(flags));
  EXPECT_EQ(m_widgets.text3.width, m_widgets.textmain.width);
  ASSERT_TRUE(m_program->WaitForOutput(8000));
  EXPECT_GE(MillisecondsSinceShown(), 1000);
  ExpectAnswer("OK");
}

TEST_F(ActionUIDialog, AllowanceOfOneSecondDisablesTheRemindButton) {
  ActionUIFlags flags;
  flags.remind = true;
  flags.maxRemindTime = 1;
  ASSERT_TRUE(ShowDialog(flags));
  ASSERT_TRUE(m_display->ClickCentre(m_widgets.remind.window));
  ASSERT_TRUE(m_display->ClickCentre(m_widgets.ok.window));
  ExpectAnswer("OK");
}

TEST_F(ActionUIDialog, ListShrinksWithTheAllowanceAndTheSelectionFollows) {
  ActionUIFlags flags;
  flags.remind = true;
  flags.remindTime = 900;
  flags.maxRemindTime = 905;
  ASSERT_TRUE(ShowDialog(flags));
  // 904 seconds left: 1, 5, 10 and 15 minutes, the last one selected.
  WindowBox before = List();
  ASSERT_GT(before.height, 0);
  int rowHeight = (before.height - 4) / 4;
  ASSERT_GT(rowHeight, 5);
  EXPECT_EQ(before.height, 4 + 4 * rowHeight);
  // At 900 seconds left the 15-minute row goes.
  WindowBox after = before;
  for (int i = 0; i < 100 && after.height == before.height; ++i) {
    usleep(100000);
    after = List();
  }
  EXPECT_EQ(RowsOf(after, rowHeight), 3);
  ASSERT_TRUE(m_display->ClickCentre(m_widgets.remind.window));
  ExpectAnswer("REMIND:600");
}

TEST_F(ActionUIDialog, ClickingARowSelectsItsInterval) {
  ActionUIFlags flags;
  flags.remind = true;
  flags.remindTime = 60;
  flags.maxRemindTime = 2000000;
  ASSERT_TRUE(ShowDialog(flags));
  // Every interval is shorter than the allowance: all 17 rows, the first
  // selected and scrolled into view.
  WindowBox list = List();
  int rowHeight = (list.height - 4) / 17;
  ASSERT_GT(rowHeight, 5);
  EXPECT_EQ(list.height, 4 + 17 * rowHeight);
  EXPECT_EQ(list.y, 0);
  ASSERT_TRUE(m_display->Click(list.window, 10, 2 + rowHeight + rowHeight / 2));
  ASSERT_TRUE(m_display->ClickCentre(m_widgets.remind.window));
  ExpectAnswer("REMIND:300");
}

TEST_F(ActionUIDialog, EveryFlagWithTranslationAndNoTranslationFile) {
  ActionUIFlags flags;
  flags.preview = flags.cancel = flags.remind = flags.autoAnswer = flags.xlate = true;
  ASSERT_TRUE(ShowDialog(flags));
  EXPECT_TRUE(m_display->Screenshot(m_window, ScreenshotPath("take-action-every-flag-translated")));
  ASSERT_TRUE(m_display->ClickCentre(m_widgets.cancel.window));
  ExpectAnswer("CANCEL");
}

TEST_F(ActionUIDialog, LostConnectionAnswersCLOSED) {
  ActionUIFlags flags;
  ASSERT_TRUE(ShowDialog(flags));
  m_display->KillServer();
  ExpectAnswer("CLOSED");
}

TEST_F(ActionUIDialog, ProtocolErrorEndsTheDialogWithItsText) {
  ActionUIFlags flags;
  flags.autoAnswer = true;
  flags.autoTime = 30;
  ASSERT_TRUE(ShowDialog(flags));
  // The next countdown tick draws into a window that is gone.
  m_display->DestroyWindow(m_window);
  ExpectAnswer("XError: BadWindow (invalid Window parameter)", 255);
}

TEST(ActionUIDialogWithoutDisplay, ToolkitErrorIsAnswered) {
  ActionUIFlags flags;
  UIProcess program(ActionUIRequest(flags), "");
  ASSERT_TRUE(program.WaitForExit(8000));
  EXPECT_EQ(program.Output().rfind("XtError: ", 0), 0u) << program.Output();
  EXPECT_EQ(program.ExitStatus(), 255);
}

class ActionUIDialogManaged : public DialogFixtureWithWindowManager {};

TEST_F(ActionUIDialogManaged, WindowManagerCloseAnswersCLOSED) {
  ActionUIFlags flags;
  flags.cancel = true;
  Window window = Show(ActionUIRequest(flags), kTitle);
  ASSERT_NE(window, 0u);
  m_display->SendDeleteWindow(window);
  ExpectAnswer("CLOSED");
}

}  // namespace
