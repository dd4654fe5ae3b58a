// The progress window on a private X server: its layout, the Hide button,
// Ctrl+H and the window manager's close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DialogFixture.h"
#include "RequestText.h"

using requesttext::Text;

namespace {

// Builds a progress request as text, shows it through the fixture and checks the answer that each
// way of leaving the window gives. ShowWindow fills m_window and m_button, so a test asserts its
// result before it clicks or sends a key. The close test runs on the fixture with a window manager
// and calls Show directly, without the layout checks.
const char* const kTitle = "Action in progress";

std::string ProgressRequest(bool xlate) {
  return std::string("UI 1.2\nPROGRESS") + (xlate ? ":XLATE" : "") + "\n" + Text("TITLE", kTitle) +
         Text("MESSAGE",
              "The mail client update is running.\nThe mail client stays closed until it is done.\n"
              "This window may be hidden.");
}

class ProgressWindow : public DialogFixture {
protected:
  bool ShowWindow(bool xlate) {
    m_window = Show(ProgressRequest(xlate), kTitle);
    if (!m_window) return false;
    std::vector<WindowBox> children = m_display->Children(m_display->Form(m_window));
    EXPECT_EQ(children.size(), 2u);
    // EXPECT_EQ only records a mismatch and goes on, so this return keeps the indexing below
    // inside the vector.
    if (children.size() != 2) return false;
    m_text = children[0];
    m_button = children[1];
    // Three lines of message, and the button centred under their width.
    EXPECT_GT(m_text.height, 3 * 10);
    EXPECT_GT(m_button.y, m_text.y + m_text.height);
    // Integer division drops the remainder: a text 301 wide with a button 100 wide expects x = 201
    // / 2 = 100.
    EXPECT_EQ(m_button.x, (m_text.width - m_button.width) / 2);
    return true;
  }

  Window m_window = 0;
  WindowBox m_text, m_button;
};

TEST_F(ProgressWindow, HideButtonAnswersOK) {
  ASSERT_TRUE(ShowWindow(false));
  EXPECT_TRUE(m_display->Screenshot(m_window, ScreenshotPath("progress")));
  ASSERT_TRUE(m_display->ClickCentre(m_button.window));
  ExpectAnswer("OK");
}

TEST_F(ProgressWindow, ControlHAnswersOK) {
  ASSERT_TRUE(ShowWindow(false));
  ASSERT_TRUE(m_display->Key(m_window, "ctrl+h"));
  ExpectAnswer("OK");
}

TEST_F(ProgressWindow, TranslatedHideButtonAnswersOK) {
  ASSERT_TRUE(ShowWindow(true));
  ASSERT_TRUE(m_display->ClickCentre(m_button.window));
  ExpectAnswer("OK");
}

class ProgressWindowManaged : public DialogFixtureWithWindowManager {};

TEST_F(ProgressWindowManaged, WindowManagerCloseAnswersCLOSED) {
  Window window = Show(ProgressRequest(false), kTitle);
  ASSERT_NE(window, 0u);
  m_display->SendDeleteWindow(window);
  ExpectAnswer("CLOSED");
}

}  // namespace
