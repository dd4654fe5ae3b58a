// A dialog test: its own X server, the program started on it with one
// request, and bounded waits for the window and for the answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "UIProcess.h"
#include "VirtualDisplay.h"

class DialogFixture : public testing::Test {
protected:
  virtual bool WithWindowManager() const { return false; }

  void SetUp() override {
    m_display = std::make_unique<VirtualDisplay>(WithWindowManager());
    ASSERT_TRUE(m_display->Started()) << "no X server could be started";
  }

  void TearDown() override {
    m_program.reset();
    m_display.reset();
  }

  // Starts the program and waits for its window; 0 when none shows.
  // locale: the program's LANG (see UIProcess); empty: this process's.
  Window Show(const std::string& request, const std::string& title, const std::string& locale = "") {
    m_program = std::make_unique<UIProcess>(request, m_display->Name(), locale);
    Window window = m_display->WaitForWindow(title, "XKLDAgentUI");
    m_shown = std::chrono::steady_clock::now();
    if (!window) ADD_FAILURE() << "no window; answer: " << m_program->Output() << " errors: " << m_program->Errors();
    return window;
  }

  // The program ends with exactly this answer line and status.
  void ExpectAnswer(const std::string& answer, int status = 0, int timeoutMilliseconds = 8000) {
    ASSERT_TRUE(m_program);
    ASSERT_TRUE(m_program->WaitForExit(timeoutMilliseconds)) << "no answer; output so far: " << m_program->Output();
    EXPECT_EQ(m_program->Output(), answer + "\n");
    EXPECT_EQ(m_program->ExitStatus(), status);
  }

  long MillisecondsSinceShown() const {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_shown).count());
  }

  std::string ScreenshotPath(const std::string& name) const {
    return std::string(AGENTUI_SCREENSHOT_DIR) + "/" + name + ".png";
  }

  std::unique_ptr<VirtualDisplay> m_display;
  std::unique_ptr<UIProcess> m_program;
  std::chrono::steady_clock::time_point m_shown;
};

class DialogFixtureWithWindowManager : public DialogFixture {
protected:
  bool WithWindowManager() const override { return true; }
};
