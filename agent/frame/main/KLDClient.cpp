// KLDClient: the agent program. Without "-noservice" (any letter case, any
// position) it detaches and runs as a daemon; with it, in the foreground.
// Its exit status is ClientMain's stop reason (0 for an ordinary stop), or 1
// when daemonising fails.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ClientMain.h"
#include "ControlManager.h"
#include "FileLocation.h"
#include "StoragePath.h"
#include "VersionBlock.h"

KLD_PROGRAM_VERSION_BLOCK("KLDClient", "6.0.29.06", "Endpoint management agent");

namespace {

void StopSignalHandler(int) { ControlManager::The().SetStopRequest(stopreason::kServiceManagerStop); }

void ChildSignalHandler(int) {
  // The interrupted code may be about to read errno.
  const int saved = errno;
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

void PipeSignalHandler(int) {}

void AlarmSignalHandler(int) {}

void Install(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(signal, &action, nullptr);
}

void ForkOrExit() {
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (child > 0) std::_Exit(0);
}

void Daemonise() {
  ForkOrExit();
  ::setsid();
  ForkOrExit();
  (void)::chdir("/");
  ::close_range(0, ~0U, 0);
  // 0, 1 and 2 stay open across a program the agent starts.
  const int null = ::open("/dev/null", O_RDWR);
  if (null == 0) {
    (void)::dup(0);
    (void)::dup(0);
  }
}

bool ForegroundWanted(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && CompareIgnoreCase(argv[i], "-noservice") == 0) return true;
  }
  return false;
}

FileLocation ExecutableLocation(const char* argument0, const char* launchFolder) {
  std::string text = argument0 ? argument0 : "";
  if (!text.empty() && text[0] != '/' && launchFolder) text = std::string(launchFolder) + "/" + text;
  if (char* resolved = ::realpath(text.c_str(), nullptr)) {
    text = resolved;
    std::free(resolved);
  }
  return MakeFileLocation(text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  char* launchFolder = ::getcwd(nullptr, 0);
  if (!ForegroundWanted(argc, argv)) Daemonise();
  // Storage made by a root agent must not become writable by everyone under
  // an inherited umask of 0.
  const mode_t inherited = ::umask(0);
  ::umask(inherited | 022);

  // Built before the handlers, so the stop handler never constructs it.
  ControlManager::The();
  // One-shot: a second TERM or INT ends the process at once.
  Install(SIGTERM, &StopSignalHandler, SA_RESETHAND);
  Install(SIGINT, &StopSignalHandler, SA_RESETHAND);
  Install(SIGPIPE, &PipeSignalHandler, 0);
  Install(SIGALRM, &AlarmSignalHandler, 0);
  Install(SIGCHLD, &ChildSignalHandler, 0);
  ::signal(SIGXFSZ, SIG_IGN);

  StoragePath::SetExecutableLocation(ExecutableLocation(argc > 0 ? argv[0] : nullptr, launchFolder));
  std::free(launchFolder);

  Stringy reasonText;
  return static_cast<int>(ClientMain(nullptr, reasonText));
}
