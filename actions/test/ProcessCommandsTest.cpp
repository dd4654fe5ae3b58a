/*
 * Runs wait and run lines as real child processes and checks the log, what the child inherits, and
 * when the line ends. ScriptRun carries out the script text, RecordingServices gathers log and
 * debug lines and supplies settings, and ScriptedEvaluator answers the relevance in braces. Many
 * of the children leave their evidence in files of the fixture's temporary folder, which the cases
 * look at afterwards. Console user, signal state and PATH outlast a case, so they are put back.
 */
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ActionTestSupport.h"
#include "ConsoleUser.h"
#include "MilliSecondSleep.h"
#include "TestSupport.h"

namespace {

using actiontest::RecordingServices;
using actiontest::ScriptedEvaluator;
using actiontest::ScriptRun;
using testsupport::ReadFile;
using testsupport::TempDir;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string CurrentUser() {
  passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_name : "";
}

// Gives the path of the user's .Xauthority, not the home itself. /root and /root/ both give
// /root/.Xauthority; an unknown user gives /.Xauthority.
std::string HomeOf(const std::string& user) {
  passwd* entry = getpwnam(user.c_str());
  std::string home = entry ? entry->pw_dir : "";
  if (home.empty() || home.back() != '/') home += '/';
  return home + ".Xauthority";
}

class ProcessCommandsTest : public ::testing::Test {
protected:
  // The children inherit this environment, so an XAUTHORITY of the tester's own would look as if
  // the command had added it.
  void SetUp() override {
    unsetenv("XAUTHORITY");
    SetLocalUserOnConsole(nullptr);
  }
  void TearDown() override { SetLocalUserOnConsole(nullptr); }

  RecordingServices services;
  ScriptedEvaluator evaluator;
  TempDir dir;
};

TEST_F(ProcessCommandsTest, WaitIgnoresTheExitStatusAndAddsXAuthorityOnlyForAConsoleUser) {
  for (bool console : {false, true}) {
    std::string envFile = dir.File(console ? "env1" : "env0");
    if (console) SetLocalUserOnConsole(CurrentUser().c_str());
    std::string line = "wait /bin/sh -c \"env >" + envFile + "; exit 3\"";
    ScriptRun run(line);
    run.RunToEnd();
    EXPECT_FALSE(run.failed);
    // The log is not cleared between the rounds, so the second round finds two lines.
    ASSERT_EQ(services.log.size(), console ? 2u : 1u);
    EXPECT_EQ(services.log.back(),
              "Command succeeded wait /bin/sh -c \"env >" + envFile + "; exit 3\" (remedon 1234)");
    std::string env = ReadFile(envFile);
    // The variable may stand first in the output, with no line break before it; rfind from 0
    // matches only there.
    bool has = env.find("\nXAUTHORITY=" + HomeOf(CurrentUser()) + "\n") != std::string::npos ||
               env.rfind("XAUTHORITY=" + HomeOf(CurrentUser()) + "\n", 0) == 0;
    EXPECT_EQ(has, console) << env;
    EXPECT_EQ(env.find("XAUTHORITY=") != std::string::npos, console);
  }
}

TEST_F(ProcessCommandsTest, ChildGetsDefaultSignalsAnEmptyMaskAndOnlyTheStandardDescriptors) {
  // Ignored signals and the blocked mask survive exec, so the child shows them unless they are
  // reset before it.
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  int leaked = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 3);

  std::string status = dir.File("status");
  std::string fds = dir.File("fds");
  // cp copies its own status, as exec left it; python lists its descriptors
  // before it opens any.
  ScriptRun run("wait /bin/cp /proc/self/status " + status);
  run.RunToEnd();
  ScriptRun list(std::string("wait ") + testsupport::kPython +
                 " -c \"import os,sys; ok=[str(n) for n in range(1024) if os.path.exists('/proc/self/fd/%d' % n)];"
                 " open(sys.argv[1], 'w').write(' '.join(ok))\" " + fds);
  list.RunToEnd();

  // Put back before the checks, so later cases start their children from the usual state.
  close(leaked);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_FALSE(run.failed);
  std::string lines = ReadFile(status);
  EXPECT_NE(lines.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\nSigIgn:\t0000000000000000\n"), std::string::npos) << lines;
  EXPECT_FALSE(list.failed);
  EXPECT_EQ(ReadFile(fds), "0 1 2");
}

TEST_F(ProcessCommandsTest, RunGoesOnWhileTheChildRuns) {
  // The shell writes its pid to a .tmp file and renames it, so the loop below never finds a file
  // without its number. exec keeps the pid, which is then that of sleep.
  std::string pidFile = dir.File("pid");
  ScriptRun run("run /bin/sh -c \"echo $$ >" + pidFile + ".tmp; mv " + pidFile + ".tmp " + pidFile +
                "; exec /bin/sleep 30\"");
  run.RunToEnd();
  EXPECT_FALSE(run.failed);
  ASSERT_EQ(services.log.size(), 1u);
  EXPECT_EQ(services.log[0].rfind("Command succeeded run /bin/sh -c ", 0), 0u);
  while (!Exists(pidFile)) MilliSecondSleep(10);
  pid_t child = static_cast<pid_t>(std::stol(ReadFile(pidFile)));
  // Signal 0 sends nothing and only tests that the process exists.
  EXPECT_EQ(kill(child, 0), 0);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(ProcessCommandsTest, SubstitutedValuesNeverStartASecondCommand) {
  // Each value would create its file if a shell read the line; echo must get them as plain
  // arguments.
  evaluator.answers = {{"a", "; touch " + dir.File("a")}, {"b", "$(touch " + dir.File("b") + ")"},
                       {"c", "`touch " + dir.File("c") + "`"}};
  for (const char* command : {"wait", "run"}) {
    ScriptRun run(std::string(command) + " /bin/echo {a} {b} {c}");
    run.RunToEnd();
    EXPECT_FALSE(run.failed);
  }
  // Let the "run" child end before looking.
  MilliSecondSleep(200);
  EXPECT_FALSE(Exists(dir.File("a")));
  EXPECT_FALSE(Exists(dir.File("b")));
  EXPECT_FALSE(Exists(dir.File("c")));
}

TEST_F(ProcessCommandsTest, FailuresAndProgramsThatCannotRun) {
  // The name unknown has no answer here, so its substitution fails, unlike empty, which succeeds
  // with no text.
  evaluator.answers = {{"empty", ""}, {"missing", dir.File("missing/program")}};
  const std::string missing = dir.File("missing/program");
  // A program that cannot be started still counts as success; only the debug log tells. Success
  // lines show the text after substitution, substitution failures the text before it. An empty
  // command makes run fail without a log line, while wait logs one.
  const struct {
    const char* script;
    bool failed;
    std::vector<std::string> log;
  } cases[] = {
      {"run {empty}", true, {}},
      {"run {unknown}", true, {"Command failed (Relevance substitution failed) run {unknown} (remedon 1234)"}},
      {"wait {unknown}", true, {"Command failed (Relevance substitution failed) wait {unknown} (remedon 1234)"}},
      {"run \"open", true, {"Command failed (ConvertToArgv failed) run \"open (remedon 1234)"}},
      {"wait \"open", true, {"Command failed (ConvertToArgv failed) wait \"open (remedon 1234)"}},
      {"wait {empty}", true, {"Command failed (command empty) wait  (remedon 1234)"}},
      {"wait {missing}", false, {"Command succeeded wait " + missing + " (remedon 1234)"}},
      {"run {missing}", false, {"Command succeeded run " + missing + " (remedon 1234)"}},
      {"wait /dev/null", false, {"Command succeeded wait /dev/null (remedon 1234)"}},
  };
  for (const auto& c : cases) {
    ScriptRun run(c.script);
    services.log.clear();
    services.debug.clear();
    run.RunToEnd();
    EXPECT_EQ(run.failed, c.failed) << c.script;
    EXPECT_EQ(services.log, c.log) << c.script;
    // On Linux 2 is ENOENT, for the missing path, and 13 is EACCES, as /dev/null is not
    // executable.
    std::string exec = std::strstr(c.script, "missing") ? "exec failed (errno=2)"
                       : std::strstr(c.script, "/dev/null") ? "exec failed (errno=13)"
                                                            : "";
    EXPECT_EQ(services.debug, exec.empty() ? std::vector<std::string>{} : std::vector<std::string>{exec}) << c.script;
  }
}

TEST_F(ProcessCommandsTest, RpmHoldsTheMainThreadUnlessTheSettingIsOff) {
  // Slow enough to be still running when Execute returns, unless Execute waits.
  testsupport::WriteFile(dir.File("rpm"), "#!/bin/sh\nsleep 0.3\n");
  chmod(dir.File("rpm").c_str(), 0700);
  const char* oldPath = getenv("PATH");
  std::string savedPath = oldPath ? oldPath : "";
  // First in PATH, so the name rpm finds the script; the old folders stay for sleep.
  setenv("PATH", (dir.Path() + ":" + savedPath).c_str(), 1);
  for (bool conflict : {true, false}) {
    services.log.clear();
    services.settings["_KLDClient_ActionManager_RPMConflictExists"] = conflict;
    ScriptRun run("wait rpm -q x");
    // The command is driven by hand because the thread's state must be seen the moment Execute
    // returns, which RunToEnd would pass over.
    Stringy text("wait rpm -q x");
    ASSERT_TRUE(run.command.GetCommand(text));
    PortableThread* thread = nullptr;
    bool pending = false;
    unsigned short lines = 0;
    ASSERT_TRUE(run.command.Execute(thread, pending, run.autoRunSeconds, run.useDelay, text, lines));
    ASSERT_NE(thread, nullptr);
    if (conflict) {
      // The thread has ended by now, yet the log holds only the waiting line; no success line has
      // been written.
      EXPECT_TRUE(thread->IsComplete());
      EXPECT_EQ(services.log, (std::vector<std::string>{"Waiting for rpm completion. wait rpm -q x (remedon 1234)"}));
    } else {
      EXPECT_TRUE(services.log.empty());
    }
    while (!thread->IsComplete()) MilliSecondSleep(5);
    thread->Abandon();
    EXPECT_TRUE(run.command.CleanUp());
  }
  setenv("PATH", savedPath.c_str(), 1);
}

// Children are started while other threads allocate: a child that ran the
// allocator after the fork could hang on a lock another thread held.
TEST_F(ProcessCommandsTest, ManyWaitsWhileOtherThreadsAllocate) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&stop] {
      while (!stop.load()) {
        std::vector<std::string> junk;
        // Strings of 100 to 163 characters do not fit inside the string object, so each one goes
        // to the allocator.
        for (int k = 0; k < 64; ++k) junk.emplace_back(static_cast<std::size_t>(100 + k), 'x');
      }
    });
  int failures = 0;
  for (int i = 0; i < 200; ++i) {
    ScriptRun run("wait /bin/true");
    run.RunToEnd();
    failures += run.failed;
  }
  // The threads hold a reference to stop and must be joined before it and they are destroyed.
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
