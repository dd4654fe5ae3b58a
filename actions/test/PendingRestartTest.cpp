// The pending restart or shutdown: when its command runs, when the dialog
// comes back, and that the commands come from the settings. The settings
// name a recorder; the test's runner refuses anything else, so no case can
// reach the computer's own shutdown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "PendingRestart.h"
#include "OptionsFixture.h"
#include "OptionsFixture.h"
#include "SettingsFiles.h"
#include "TestSupport.h"

namespace {

// Instant and TimeInterval are built from microseconds here, so seconds are multiplied by this.
constexpr std::int64_t kSecond = 1000000;
using optionstest::StoreSetting;

// Answers the clock and the console from public fields that a case changes between calls, and puts
// drops, saves and log lines into one list so that their order can be checked. Command is not
// overridden, so the lookup of the settings is the real one.
class RecordingPorts : public RestartPorts {
public:
  explicit RecordingPorts(const std::string& folder) : m_folder(folder) {}

  Instant Now() override { return now; }
  bool ConsoleUserPresent() override { return user; }
  void DropRestartPostponements() override { events.push_back("drop"); }
  void SaveChangedSites() override { events.push_back("save"); }
  void DebugLog(const char* text) override { events.push_back(text); }
  // Goes on to the real runner only for a command inside the test's folder. The slash is part of
  // the comparison: with the folder /tmp/a, a command /tmp/ab/x is refused. A refusal fails the
  // test but runs nothing.
  void Run(const char* command) override {
    const std::string text(command);
    if (text.compare(0, m_folder.size() + 1, m_folder + "/") != 0) {
      ADD_FAILURE() << "refused to run " << text;
      return;
    }
    RestartPorts::Run(command);
  }

  Instant now{1700000000 * kSecond};
  bool user = false;
  std::vector<std::string> events;

private:
  std::string m_folder;
};

class PendingRestartTest : public ::testing::Test {
protected:
  // The recorder appends its arguments to the calls file, one line per run. Each setting holds its
  // path and one word, so the line tells which of the two commands ran.
  void SetUp() override {
    const std::string recorder = m_dir.File("recorder");
    testsupport::WriteFile(recorder, "#!/bin/sh\necho \"$*\" >> \"" + m_dir.File("calls") + "\"\n");
    ::chmod(recorder.c_str(), 0755);
    StoreSetting("_KLDClient_ActionManager_RestartCommand", (recorder + " restart-now").c_str());
    StoreSetting("_KLDClient_ActionManager_ShutdownCommand", (recorder + " poweroff-now").c_str());
  }

  // The recorder creates the file on its first run, so a missing file means no call yet.
  std::string Calls() const {
    const std::string path = m_dir.File("calls");
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? testsupport::ReadFile(path) : "";
  }

  testsupport::TempDir m_dir;
  settingsfiles::SettingsFiles m_settings;
};

TEST_F(PendingRestartTest, TheCommandRunsAtOnceThenOnceAMinuteAndAfterTheClockWentBack) {
  RecordingPorts ports(m_dir.Path());
  PendingRestart restart{true, ActionShellParser::cRestart, 7, false, Instant()};
  EXPECT_EQ(HandlePendingRestart(restart, ports), RestartStep::cCommandRun);
  EXPECT_EQ(Calls(), "restart-now\n");
  ASSERT_EQ(ports.events.size(), 3u);
  EXPECT_EQ(ports.events[0], "drop");
  EXPECT_EQ(ports.events[1], "save");
  EXPECT_EQ(ports.events[2], "Attempting shutdown/restart " + m_dir.File("recorder") + " restart-now");

  ports.now += TimeInterval(60 * kSecond);  // a minute is not more than a minute
  EXPECT_EQ(HandlePendingRestart(restart, ports), RestartStep::cWaiting);
  // Now 60.000001 seconds after the first attempt. The waiting call before must not have moved the
  // attempt time, or this one would wait too.
  ports.now += TimeInterval(1);
  EXPECT_EQ(HandlePendingRestart(restart, ports), RestartStep::cCommandRun);
  ports.now -= TimeInterval(5 * kSecond);  // the clock went back
  EXPECT_EQ(HandlePendingRestart(restart, ports), RestartStep::cCommandRun);
  EXPECT_EQ(Calls(), "restart-now\nrestart-now\nrestart-now\n");
  // Running the command does not end the request; it stays pending and is tried again.
  EXPECT_TRUE(restart.pending);

  // A second request carries its own attempt time, so it does not wait for the restart's minute.
  PendingRestart shutdown{true, ActionShellParser::cShutdown, 8, false, Instant()};
  EXPECT_EQ(HandlePendingRestart(shutdown, ports), RestartStep::cCommandRun);
  EXPECT_EQ(Calls(), "restart-now\nrestart-now\nrestart-now\npoweroff-now\n");

  PendingRestart none;
  EXPECT_EQ(HandlePendingRestart(none, ports), RestartStep::cNothingPending);
}

TEST_F(PendingRestartTest, AUserAtTheConsoleIsAskedAgainUnlessTheRequestCountsDown) {
  struct Case {
    const char* what;
    bool user;
    bool useDelay;
    RestartStep second;
  };
  const Case cases[] = {
      {"user, no countdown", true, false, RestartStep::cAskAgain},
      {"user, countdown", true, true, RestartStep::cCommandRun},
      {"nobody", false, false, RestartStep::cCommandRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingPorts ports(m_dir.Path());
    ports.user = c.user;
    PendingRestart restart{true, ActionShellParser::cRestart, 7, c.useDelay, Instant()};
    // The first attempt runs the command even with a user there.
    EXPECT_EQ(HandlePendingRestart(restart, ports), RestartStep::cCommandRun);
    // Past the minute, so the second step cannot be a mere wait.
    ports.now += TimeInterval(61 * kSecond);
    EXPECT_EQ(HandlePendingRestart(restart, ports), c.second);
    // Asking again gives up the pending request; running the command keeps it.
    EXPECT_EQ(restart.pending, c.second != RestartStep::cAskAgain);
  }
}

TEST_F(PendingRestartTest, WithoutTheSettingsTheDefaultsAreSystemdsShutdown) {
  StoreSetting("_KLDClient_ActionManager_RestartCommand", nullptr);
  StoreSetting("_KLDClient_ActionManager_ShutdownCommand", nullptr);
  // The plain ports will do, since the case asks for the command texts and runs none.
  RestartPorts ports;
  EXPECT_STREQ(ports.Command(ActionShellParser::cRestart).Text(), "/sbin/shutdown -r now");
  EXPECT_STREQ(ports.Command(ActionShellParser::cShutdown).Text(), "/sbin/shutdown -h now");
  // Zero is neither type and gets the restart command.
  EXPECT_STREQ(ports.Command(0).Text(), "/sbin/shutdown -r now");
}

}  // namespace
