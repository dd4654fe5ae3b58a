// xQuerio on a private X server, seen through the X protocol itself: its
// window and widget layout, and the two ways out (the Quit button and the
// window manager's close), each leaving no temporary file behind. The
// question answers are judged by the python tests of the programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "VirtualDisplay.h"

extern char** environ;

namespace {

const char* const kOptionsSection = "Software\\Klonda\\CorvaneClient\\GlobalOptions";

class XQuerioWindow : public testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(m_folder.File("store"));
    std::filesystem::create_directories(m_folder.File("lib/Inspectors"));
    std::filesystem::create_directories(m_folder.File("tmp"));
    std::filesystem::copy_file(KLD_ENGINE_FILE, m_folder.File("lib/libEngine.so"));
    testsupport::WriteFile(m_folder.File("client.ini"), std::string("[") + kOptionsSection + "]\nStoragePath = " +
                                                            m_folder.File("store") + "\nLibPath = " +
                                                            m_folder.File("lib") + "\n");
  }
  void TearDown() override {
    if (m_child > 0 && waitpid(m_child, nullptr, WNOHANG) == 0) {
      kill(m_child, SIGKILL);
      waitpid(m_child, nullptr, 0);
    }
  }

  // Starts xQuerio on the display with its own settings file and TMPDIR.
  Window Start() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text(*entry);
      if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("TMPDIR=", 0) != 0 &&
          text.rfind("KLDClientConfigPath=", 0) != 0 && text.rfind("LSAN_OPTIONS=", 0) != 0)
        environment.push_back(text);
    }
    // The toolkit's own allocations, kept until exit, are no leaks of ours.
    environment.push_back(std::string("LSAN_OPTIONS=suppressions=") + QUERIO_LSAN_SUPPRESSIONS);
    environment.push_back("DISPLAY=" + m_display.Name());
    environment.push_back("TMPDIR=" + m_folder.File("tmp"));
    environment.push_back("KLDClientConfigPath=" + m_folder.File("client.ini"));
    std::vector<char*> envp;
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = XQUERIO_PATH;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&m_child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) m_child = -1;
    return m_child > 0 ? m_display.WaitForWindow("xQuerio", "xQuerio", 30000) : 0;
  }

  // The exit status once the program ended within the time, else -1.
  int WaitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(m_child, &status, WNOHANG) == m_child) {
        m_child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  bool TemporaryFolderEmpty() const { return std::filesystem::is_empty(m_folder.File("tmp")); }

  testsupport::TempDir m_folder;
  VirtualDisplay m_display;
  pid_t m_child = -1;
};

// The form holds, in the order they were made, the Quit and Querio buttons,
// the question area below them, and the file-name field with its open
// button to their right.
TEST_F(XQuerioWindow, TheFormLaysOutButtonsFieldAndQuestionArea) {
  ASSERT_TRUE(m_display.Started());
  const Window shell = Start();
  ASSERT_NE(shell, 0u);
  const std::vector<WindowBox> widgets = m_display.Children(m_display.Form(shell));
  ASSERT_EQ(widgets.size(), 5u);
  const WindowBox &quit = widgets[0], &querio = widgets[1], &text = widgets[2], &field = widgets[3],
                  &open = widgets[4];
  EXPECT_LT(quit.x + quit.width, querio.x);
  EXPECT_LT(querio.x + querio.width, field.x);
  EXPECT_LT(field.x + field.width, open.x);
  EXPECT_EQ(quit.y, querio.y);
  EXPECT_GT(text.y, querio.y + querio.height);
  EXPECT_EQ(text.width, 400);
  EXPECT_EQ(text.height, 500);
  EXPECT_EQ(field.width, 200);
}

TEST_F(XQuerioWindow, QuitAndTheWindowManagersCloseEndItWithStatusZero) {
  ASSERT_TRUE(m_display.Started());
  for (const bool button : {true, false}) {
    const Window shell = Start();
    ASSERT_NE(shell, 0u) << button;
    if (button) {
      ASSERT_TRUE(m_display.ClickCentre(m_display.Children(m_display.Form(shell)).at(0).window));
    } else {
      m_display.SendDeleteWindow(shell);
    }
    EXPECT_EQ(WaitForExit(), 0) << button;
    EXPECT_TRUE(TemporaryFolderEmpty()) << button;
  }
}

}  // namespace
