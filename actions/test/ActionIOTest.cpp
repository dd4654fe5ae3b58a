// The exchange with the dialog program: the environment the child gets, its
// words and descriptors, a large request delivered whole while SIGCHLD keeps
// interrupting the exchange, the kill when a dialog is deleted, each failure
// before the program runs (with every descriptor of the exchange closed), a
// program that answers without reading, and the real program on a private X
// server.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ActionIO.h"
#include "ActionUI.h"
#include "ChildProcess.h"
#include "DialogTestSupport.h"
#include "VirtualDisplay.h"

extern char** environ;

namespace {

using dialogtest::DialogTest;
using dialogtest::Exists;
using dialogtest::WaitFor;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::string HomeAuthority(const std::string& user) {
  passwd* entry = getpwnam(user.c_str());
  return ChildEnvironment::XAuthorityInHome(entry ? entry->pw_dir : "");
}

TEST(ActionIOEnvironment, LocaleEntriesAndTheAuthorityFile) {
  const char* agent[] = {"LANG=de_DE.UTF-8", "PATH=/bin", "LC_ALL=C", "LANGUAGE=de", "XLANG=1", "LCX=1", nullptr};
  char* const* environment = const_cast<char* const*>(agent);
  struct Case {
    bool given;
    const char* locale;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {false, "", {"LANG=de_DE.UTF-8", "LC_ALL=C", "LANGUAGE=de"}},
      {true, "", {"LANG="}},
      {true, "fr_FR.UTF-8", {"LANG=fr_FR.UTF-8"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ActionIO::LocaleEntries(c.given, c.locale, environment), c.entries);
  const std::pair<const char*, const char*> homes[] = {
      {"/", "/.Xauthority"}, {"/h/u/", "/h/u/.Xauthority"}, {"/h/u", "/h/u/.Xauthority"}};
  for (const auto& home : homes) EXPECT_EQ(ChildEnvironment::XAuthorityInHome(home.first), home.second);
}

TEST(ActionIOAnswer, KeepsTheFirst1023Characters) {
  // An exchange that is never asked can be released at once.
  ActionIO* io = new ActionIO("nobody");
  std::string text(700, 'a');
  io->AppendAnswer(text.data(), text.size());
  io->AppendAnswer(text.data(), text.size());
  EXPECT_EQ(std::string(io->GetAnswer()), std::string(1023, 'a'));
  io->Release();
}

class ActionIOExchangeTest : public DialogTest {};

TEST_F(ActionIOExchangeTest, TheChildGetsTheLocaleDisplayAndAuthorityOnlyAndTheStandardDescriptors) {
  std::vector<std::string> saved;
  for (char** e = environ; *e; ++e) saved.emplace_back(*e);
  for (const std::string& entry : saved) {
    std::string name = entry.substr(0, entry.find('='));
    if (name.compare(0, 4, "LANG") == 0 || name.compare(0, 3, "LC_") == 0) ::unsetenv(name.c_str());
  }
  ::setenv("LANG", "C.UTF-8", 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::setenv("LC_ALL", "C", 1);
  ::setenv("LANGUAGE", "de", 1);
  Answer("OK\n");
  auto dialog = std::make_unique<PreActionUI>(1, "m", "", false, false, 0, 0, "t", 0, false, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return dialog->GetOKToContinue() || dialog->GetFailed(); }));
  EXPECT_TRUE(dialog->GetOKToContinue());

  std::vector<std::string> expected = {"LANG=C.UTF-8", "LC_ALL=C", "LANGUAGE=de", "DISPLAY=:0.0",
                                       "XAUTHORITY=" + HomeAuthority(dialogtest::CurrentUser())};
  EXPECT_EQ(Split(testsupport::ReadFile(File("environ")), '\0'), expected);
  // A script cannot see its first word (the kernel puts the script's path
  // there); no further words follow it.
  EXPECT_EQ(testsupport::ReadFile(File("words")), Recorder() + " \n");
  std::set<int> descriptors;
  for (const std::string& line : Split(testsupport::ReadFile(File("fds")), '\n')) {
    std::string target = line.substr(line.find(' ') + 1);
    if (target == Recorder()) continue;  // the shell reading its script
    int fd = std::stoi(line);
    descriptors.insert(fd);
    if (fd < 2) {
      EXPECT_EQ(target.compare(0, 5, "pipe:"), 0) << line;
    }
  }
  EXPECT_EQ(descriptors, (std::set<int>{0, 1, 2}));
}

std::atomic<int> childSignals{0};

// What the agent's SIGCHLD handler does.
void ReapChildren(int) {
  int saved = errno;
  ++childSignals;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

TEST_F(ActionIOExchangeTest, ALargeRequestArrivesWholeWhileSIGCHLDInterruptsTheExchange) {
  struct sigaction reap {};
  struct sigaction old {};
  reap.sa_handler = ReapChildren;
  sigemptyset(&reap.sa_mask);
  reap.sa_flags = 0;  // no SA_RESTART, as in the agent
  ASSERT_EQ(sigaction(SIGCHLD, &reap, &old), 0);
  testsupport::WriteFile(File("sleep"), "1");
  Answer("OK\n");
  const std::string preview(1 << 20, 'p');
  auto dialog = std::make_unique<PreActionUI>(1, "m", preview.c_str(), false, true, 0, 0, "t", 0, false, 0, 0);
  // The exchange thread has its mask already; the main thread and the
  // sender leave every SIGCHLD to it.
  sigset_t child, previous;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &child, &previous);
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) {
      ::kill(::getpid(), SIGCHLD);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  bool settled = WaitFor([&] { return dialog->GetOKToContinue() || dialog->GetFailed(); });
  stop = true;
  sender.join();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  sigaction(SIGCHLD, &old, nullptr);
  ASSERT_TRUE(settled);
  EXPECT_TRUE(dialog->GetOKToContinue()) << m_services.log.front();
  EXPECT_GT(childSignals.load(), 0);
  std::string head = "UI 1.2\nACTIONUI:PREVIEW\nBUTTONTEXT:15\nTake Action NowTITLE:1\ntMESSAGE:1\nmACTIONPREVIEW:" +
                     std::to_string(preview.size()) + "\n";
  std::string request = Request();
  EXPECT_EQ(testsupport::RunCommand("wc -c '" + File("stdin") + "'").out,
            std::to_string(head.size() + preview.size()) + " " + File("stdin") + "\n");
  EXPECT_TRUE(request == head + preview);
}

TEST_F(ActionIOExchangeTest, DeletingADialogEndsTheProgramThatStillShows) {
  testsupport::WriteFile(File("wait"), "");
  auto dialog = std::make_unique<PreActionUI>(1, "m", "", true, false, 0, 0, "t", 0, false, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return Exists(File("waiting")); }));
  EXPECT_FALSE(dialog->GetOKToContinue() || dialog->GetCancelled() || dialog->GetClosed() || dialog->GetFailed());
  dialog.reset();
  EXPECT_TRUE(WaitFor([&] { return Exists(File("term")); }));
  EXPECT_TRUE(m_services.log.empty());
}

TEST_F(ActionIOExchangeTest, KillingTheChildForgetsItsNumber) {
  testsupport::WriteFile(File("wait"), "");
  ActionIO* io = new ActionIO(dialogtest::CurrentUser().c_str());
  io->AskQuestion(Stringy("UI 1.2\nPROGRESS\n"));
  ASSERT_TRUE(WaitFor([&] { return Exists(File("waiting")); }));
  EXPECT_GT(io->GetChild(), 0);
  io->KillChild();
  EXPECT_EQ(io->GetChild(), 0);
  EXPECT_TRUE(WaitFor([&] { return Exists(File("term")); }));
  io->Release();
}

// The descriptors open in this process, the listing's own left out.
std::set<int> OpenDescriptors() {
  std::set<int> open;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return open;
  for (dirent* entry = ::readdir(folder); entry; entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(folder)) open.insert(fd);
  }
  ::closedir(folder);
  return open;
}

std::vector<std::string> DescriptorsOf(pid_t pid) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!folder) return {"unreadable"};
  for (dirent* entry = ::readdir(folder); entry; entry = ::readdir(folder))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  ::closedir(folder);
  return names;
}

// The descriptor limit set so that exactly `spare` numbers are free below
// it, for as long as the object lives.
class SpareDescriptors {
public:
  explicit SpareDescriptors(int spare) {
    std::vector<int> probes;
    for (int i = 0; i < spare; ++i) probes.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (int fd : probes) ::close(fd);
    ::getrlimit(RLIMIT_NOFILE, &m_old);
    rlimit tight = m_old;
    tight.rlim_cur = static_cast<rlim_t>(probes.back() + 1);
    m_set = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~SpareDescriptors() { Restore(); }
  void Restore() {
    if (m_set) ::setrlimit(RLIMIT_NOFILE, &m_old);
    m_set = false;
  }

private:
  rlimit m_old{};
  bool m_set = false;
};

// A failure at each step before the program runs: the pipes (statuses 5
// and 6), the child's first and second move of a pipe end. A child that
// fails answers why at once, holds no descriptor while it waits, and ends
// with status 255 after its wait; the agent's write of a request larger
// than a pipe holds meets the closed pipe and goes on to read the answer.
// Every descriptor the exchange made is closed again.
TEST_F(ActionIOExchangeTest, EachFailureBeforeTheProgramRunsClosesEveryDescriptorOfTheExchange) {
  struct Row {
    int spare;
    std::uint32_t status;
    const char* answer;
  } rows[] = {
      {1, ActionIO::cPipeToChildFailed, ""},
      {2, ActionIO::cPipeFromChildFailed, ""},
      {4, ActionIO::cAnswered, "Child dup stdout failed (24)\n"},
      {5, ActionIO::cAnswered, "Child dup stdin failed (24)\n"},
  };
  ActionIO::SetFailedChildSeconds(2);
  const Stringy request(std::string(1 << 20, 'r').c_str());
  // One whole exchange first: what the process does once (the settings
  // read, the sanitizers' first checks of a type) needs descriptors.
  Answer("OK\n");
  ActionIO* first = new ActionIO(dialogtest::CurrentUser().c_str());
  first->AskQuestion(Stringy("UI 1.2\nPROGRESS\n"));
  ASSERT_TRUE(WaitFor([&] { return first->IsFinished(); }));
  EXPECT_EQ(std::string(first->GetAnswer()), "OK\n");
  first->KillChild();
  first->Release();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.spare);
    const std::set<int> before = OpenDescriptors();
    ActionIO* io = new ActionIO(dialogtest::CurrentUser().c_str());
    SpareDescriptors spare(row.spare);
    io->AskQuestion(request);
    const bool finished = WaitFor([&] { return io->IsFinished(); }, 10000);
    spare.Restore();
    EXPECT_TRUE(finished);
    const pid_t child = io->GetChild();
    if (finished) {
      EXPECT_EQ(io->GetStatus(), row.status);
      EXPECT_EQ(std::string(io->GetAnswer()), row.answer);
    }
    EXPECT_EQ(child > 0, row.status == ActionIO::cAnswered);
    if (child > 0) {
      int status = 0;
      EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the failed child waits";
      EXPECT_EQ(DescriptorsOf(child), std::vector<std::string>{});
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    }
    io->KillChild();
    io->Release();
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() == before; }, 5000));
  }
  ActionIO::SetFailedChildSeconds(30);
}

TEST_F(ActionIOExchangeTest, AProgramThatAnswersWithoutReadingEndsTheWriteOfALargeRequest) {
  const std::string early = File("early");
  testsupport::WriteFile(early, "#!/bin/sh\nexec 0<&-\necho 'Error: Bad command'\n");
  ::chmod(early.c_str(), 0755);
  Setting("_KLDClient_ActionManager_UIProgram", early.c_str());
  ActionIO* io = new ActionIO(dialogtest::CurrentUser().c_str());
  io->AskQuestion(Stringy(std::string(1 << 20, 'r').c_str()));
  ASSERT_TRUE(WaitFor([&] { return io->IsFinished(); }));
  EXPECT_EQ(io->GetStatus(), ActionIO::cAnswered);
  EXPECT_EQ(std::string(io->GetAnswer()), "Error: Bad command\n");
  io->KillChild();
  io->Release();
}

TEST_F(ActionIOExchangeTest, AReapedChildsNumberGivenToAnotherProcessSurvivesTheDeletion) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a pid namespace";
  // The dialog's child ends at once; the agent's handler reaps it.
  Answer("OK\n");
  // A process of its own makes the namespace, so that this one's later
  // children stay in the test's namespace.
  pid_t maker = ::fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(77);
    pid_t init = ::fork();
    if (init < 0) ::_exit(1);
    if (init > 0) {
      int status = 0;
      if (::waitpid(init, &status, 0) != init || !WIFEXITED(status)) ::_exit(1);
      ::_exit(WEXITSTATUS(status));
    }
    // pid 1 of the namespace: SIGCHLD reaps as in the agent.
    struct sigaction reap {};
    reap.sa_handler = ReapChildren;
    sigemptyset(&reap.sa_mask);
    sigaction(SIGCHLD, &reap, nullptr);
    int status = 1;
    {
      auto dialog = std::make_unique<PreActionUI>(1, "m", "", false, false, 0, 0, "t", 0, false, 0, 0);
      if (WaitFor([&] { return dialog->GetOKToContinue(); })) {
        // The next fork takes the number of the reaped dialog child, once
        // the handler has reaped it (it answers before it ends).
        const pid_t number = dialog->GetExchange().GetChild();
        WaitFor([&] { return ::kill(number, 0) != 0 && errno == ESRCH; });
        const std::string last = std::to_string(number - 1);
        int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
        bool set = number > 1 && fd >= 0 && ::write(fd, last.data(), last.size()) == static_cast<ssize_t>(last.size());
        if (fd >= 0) ::close(fd);
        sigset_t child, previous;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &child, &previous);
        pid_t other = set ? ::fork() : -1;
        if (other == 0) {
          ::pause();
          ::_exit(0);
        }
        if (other == number) {
          dialog.reset();
          ::usleep(300000);
          int got = 0;
          status = ::waitpid(other, &got, WNOHANG) == 0 ? 0 : 3;
          ::kill(other, SIGKILL);
          ::waitpid(other, &got, 0);
        } else {
          status = other < 0 ? 4 : 5;
          if (other > 0) ::kill(other, SIGKILL);
        }
      } else {
        status = 2;
      }
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(maker, &status, 0), maker);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no pid namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 set-up, 2 no answer, 3 killed, 4 no fork, 5 another number";
}

TEST_F(ActionIOExchangeTest, TheRealProgramAnswersACancelClickAndRefusesTheTaskbarFlag) {
  VirtualDisplay display;
  ASSERT_TRUE(display.Started());
  Setting("_KLDClient_ActionManager_UIProgram", XKLDAGENTUI_PATH);
  Setting("_KLDClient_ActionManager_UIDisplay", display.Name().c_str());
  {
    auto dialog =
        std::make_unique<PreActionUI>(3, "Install the update now?", "", true, false, 0, 0, "Update", 0, false, 0, 0);
    Window window = display.WaitForWindow("Update", "XKLDAgentUI");
    ASSERT_NE(window, 0u);
    std::vector<WindowBox> widgets = display.Children(display.Form(window));
    ASSERT_EQ(widgets.size(), 3u);  // message, OK, Cancel
    ASSERT_TRUE(display.ClickCentre(widgets[2].window));
    ASSERT_TRUE(WaitFor([&] { return dialog->GetCancelled() || dialog->GetFailed(); }));
    EXPECT_TRUE(dialog->GetCancelled());
    EXPECT_EQ(m_services.log, std::vector<std::string>{"ActionUI response 'CANCEL\n' (cancel)"});
  }
  m_services.log.clear();
  Setting("_KLDClient_ActionManager_TaskbarIcon", "1");
  auto dialog = std::make_unique<ActionProgressUI>("Installing", "Step 1", 0);
  ASSERT_TRUE(WaitFor([&] { return dialog->GetFailed(); }));
  EXPECT_EQ(m_services.log, std::vector<std::string>{"ActionUI response 'Error: Bad command\n' (failed)"});
}

}  // namespace
