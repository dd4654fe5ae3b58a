// A pending restart or shutdown carried out by the passes with the real
// command runner, in a child switched to an unprivileged user by setpriv:
// the settings name a recorder that appends its caller's uid and words to a
// file, the only evidence of a call, and a missed setting could not restart
// the computer from there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ActionFixture.h"
#include "ConsoleUser.h"
#include "DialogTestSupport.h"
#include "PendingRestart.h"
#include "SettingsFiles.h"
#include "SettingsStore.h"
#include "TestSupport.h"

namespace {

const char kChildFolder[] = "KLD_RESTART_CHILD_FOLDER";
constexpr std::int64_t kSecond = 1000000;

// The real ports but for the clock and the console.
class ChildRestartPorts : public RestartPorts {
public:
  explicit ChildRestartPorts(actiontest::TestPorts& ports) : m_ports(ports) {}
  Instant Now() override { return m_ports.now; }
  bool ConsoleUserPresent() override { return false; }

private:
  actiontest::TestPorts& m_ports;
};

// Runs only in the child that the next test starts.
TEST(RestartInChild, PassesRunTheCommandsOfTheSettings) {
  const char* folder = std::getenv(kChildFolder);
  if (!folder) GTEST_SKIP() << "runs in the child of RestartChild";
  dialogtest::Root();
  settingsfiles::SettingsFiles settings;
  const std::string recorder = std::string(folder) + "/recorder";
  ASSERT_TRUE(SetSettingValueString("_KLDClient_ActionManager_RestartCommand", (recorder + " restart").c_str()));
  ASSERT_TRUE(SetSettingValueString("_KLDClient_ActionManager_ShutdownCommand", (recorder + " shutdown").c_str()));
  SetLocalUserOnConsole(nullptr);
  actiontest::TestPorts ports;
  ChildRestartPorts restarts(ports);
  ports.restarts = &restarts;
  sitestest::TestSite site("restarts", "http://relay.example/restarts");
  actiontest::MakeActionSite(site.Get());
  actiontest::ActionMessage message;
  message.fields = {{"activate-when", "true"},
                    {"site-context", "http://relay.example/restarts"},
                    {"remedon-context", "77"},
                    {"content-type", "application/x-sh"}};
  message.script = "true\n";
  actiontest::ActionContentFile file(site.Get(), {actiontest::MakeActionMessage(message)}, {100});
  ActionManager& manager = ActionManager::The();
  auto pass = [&] {
    TimeInterval budget(1000000);
    manager.DoWork(0, budget);
  };
  ASSERT_TRUE(manager.TakeAction(file.First(), 100, false, false, false, false, 0, ActionShellParser::cRestart));
  pass();                                   // at once
  ports.now += TimeInterval(30 * kSecond);  // within the minute: nothing
  pass();
  ports.now += TimeInterval(31 * kSecond);  // more than a minute after the attempt
  pass();
  ports.now -= TimeInterval(10 * kSecond);  // the clock went back
  pass();
  manager.ClearPendingRestart();
  ASSERT_TRUE(manager.TakeAction(file.First(), 100, false, false, false, false, 0, ActionShellParser::cShutdown));
  pass();
  manager.ClearPendingRestart();
  manager.ClearRelevantActionList();
}

TEST(RestartChild, AsNobodyTheCommandsRunAtOnceEachMinuteAndAfterTheClockWentBack) {
  if (std::getenv(kChildFolder)) GTEST_SKIP();
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  testsupport::TempDir dir;
  ::chmod(dir.Path().c_str(), 0777);
  const std::string calls = dir.File("calls");
  testsupport::WriteFile(dir.File("recorder"), "#!/bin/sh\necho \"$(id -u) $*\" >> '" + calls + "'\n");
  ::chmod(dir.File("recorder").c_str(), 0755);
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  const std::string command = std::string(kChildFolder) + "='" + dir.Path() +
                              "' /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                              "' --gtest_filter=RestartInChild.* > '" + dir.File("child.txt") + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << testsupport::ReadFile(dir.File("child.txt"));
  EXPECT_EQ(testsupport::ReadFile(calls), "65534 restart\n65534 restart\n65534 restart\n65534 shutdown\n");
}

}  // namespace
