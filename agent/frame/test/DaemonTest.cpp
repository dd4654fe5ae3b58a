// KLDClient without "-noservice": the launcher returns at once and the
// daemon runs detached, in "/", on /dev/null, with nothing of its
// launcher's descriptors and a safe file-mode mask.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "AgentProcess.h"

namespace {

// The daemon: a KLDClient whose parent is now this process, in a session of
// its own that it does not lead (the first child, which leads it, only
// passes; before its setsid it is still in this test's session), and that
// runs on this test's settings (another process of this binary may have
// left a KLDClient here); -1 when none appears.
pid_t FindDaemon(const std::string& settings) {
  const std::string own = "KLDClientConfigPath=" + settings + std::string(1, '\0');
  for (int attempt = 0; attempt < 2500; ++attempt) {
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      const std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos || stat.find("(KLDClient)") == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      pid_t group = 0;
      pid_t session = 0;
      rest >> state >> parent >> group >> session;
      if (parent == ::getpid() && state != 'Z' && session != pid && session != ::getsid(0) &&
          testsupport::ReadFile("/proc/" + std::to_string(pid) + "/environ").find(own) != std::string::npos) {
        ::closedir(proc);
        return pid;
      }
    }
    ::closedir(proc);
    ::usleep(2000);
  }
  return -1;
}

std::string Link(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

TEST(DaemonTest, TheDaemonIsDetachedAndItsLauncherReturnsAtOnce) {
  // Orphans of this test become its children, so the daemon can be
  // waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  agenttest::AgentProcess agent(true);
  agent.InstallEngine(KLD_ENGINE_FILE);
  // A descriptor of the launcher's that a daemon must not keep.
  const int inherited = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(inherited, 3);
  agent.Start({"-service"}, 0);
  ::close(inherited);
  const int launcher = agent.Wait();
  ASSERT_TRUE(WIFEXITED(launcher));
  EXPECT_EQ(WEXITSTATUS(launcher), 0);

  const pid_t daemon = FindDaemon(agent.Settings());
  ASSERT_GT(daemon, 0);
  ASSERT_TRUE(agenttest::WaitBlockedInOpen(daemon))
      << "stderr: " << testsupport::ReadFile(agent.StderrFile()) << "\nlast record: " << agent.LastShutdownReason();
  const std::string proc = "/proc/" + std::to_string(daemon);

  // Session and terminal, as ps shows them.
  const testsupport::CommandResult ps = testsupport::RunCommand("ps -o sid=,tty= -p " + std::to_string(daemon));
  std::istringstream fields(ps.out);
  pid_t session = 0;
  std::string tty;
  fields >> session >> tty;
  EXPECT_NE(session, daemon);
  EXPECT_EQ(tty, "?");
  EXPECT_EQ(Link(proc + "/cwd"), "/");
  for (int fd = 0; fd <= 2; ++fd) {
    SCOPED_TRACE(fd);
    EXPECT_EQ(Link(proc + "/fd/" + std::to_string(fd)), "/dev/null");
    const std::string info = testsupport::ReadFile(proc + "/fdinfo/" + std::to_string(fd));
    const std::size_t at = info.find("flags:");
    ASSERT_NE(at, std::string::npos);
    const unsigned long flags = std::strtoul(info.c_str() + at + 6, nullptr, 8);
    EXPECT_EQ(flags & O_CLOEXEC, 0u);
  }
  EXPECT_EQ(Link(proc + "/fd/" + std::to_string(inherited)).find("/dev/zero"), std::string::npos);

  ::kill(daemon, SIGTERM);
  ASSERT_TRUE(agenttest::WaitHandlerSpent(daemon, SIGTERM));
  agenttest::DebugReader reader(agent.DebugFile());
  reader.Open();
  reader.Drain(daemon);
  int status = 0;
  pid_t ended = 0;
  for (int look = 0; look < 12000 && ended == 0; ++look) {
    ended = ::waitpid(daemon, &status, WNOHANG);
    if (ended == 0) ::usleep(10000);
  }
  if (ended == 0) {
    ::kill(daemon, SIGKILL);
    ::waitpid(daemon, &status, 0);
  }
  ASSERT_EQ(ended, daemon) << "the daemon did not end within two minutes of its stop";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(agent.LastShutdownReason(), "Service manager stop request");

  // Started under umask 000, nothing it made is writable by group or others.
  const testsupport::CommandResult writable =
      testsupport::RunCommand("find '" + agent.Root() + "' -perm /022 -print");
  EXPECT_EQ(writable.out, "");
  EXPECT_NE(testsupport::RunCommand("find '" + agent.Root() + "' -type f").out, "");
}

}  // namespace
