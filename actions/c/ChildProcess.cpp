/*
 * Starts a program with a prepared environment, default signals and few open descriptors, and
 * tells the caller whether the exec itself worked. Whatever needs memory is built before the fork,
 * because the child may make only system calls until it becomes the new program. A pipe that
 * closes on exec carries the error number back, so StartChildProcess returns once the exec has
 * succeeded or failed.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <csignal>
#include <cstring>

extern char** environ;

namespace {

const char cXAuthority[] = "XAUTHORITY=";

}  // namespace

std::string ChildEnvironment::XAuthorityPath(const char* user) {
  if (!user || *user == '\0') return std::string();
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  for (;;) {
    int rc = getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer is too small for the entry; it is doubled until it has reached 1
    // MiB, and after that the lookup gives up with an empty path.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir) return std::string();
    break;
  }
  return XAuthorityInHome(found->pw_dir);
}

std::string ChildEnvironment::XAuthorityInHome(const char* home) {
  std::string path(home ? home : "");
  // Avoids a double slash: "/root" gives "/root/.Xauthority" and "/" gives "/.Xauthority".
  if (path.empty() || path.back() != '/') path += '/';
  path += ".Xauthority";
  return path;
}

ChildEnvironment::ChildEnvironment(const char* consoleUser) {
  std::string home = XAuthorityPath(consoleUser);
  if (!home.empty()) m_xauthority = cXAuthority + home;
  for (char** e = environ; e && *e; ++e) {
    // The inherited entry is left out only when a new one replaces it, so that the child never
    // sees two.
    if (!m_xauthority.empty() && std::strncmp(*e, cXAuthority, sizeof cXAuthority - 1) == 0) continue;
    m_entries.emplace_back(*e);
  }
  if (!m_xauthority.empty()) m_entries.push_back(m_xauthority);
  // The pointers are taken once the list is complete, since adding an entry can move the strings.
  for (std::string& entry : m_entries) m_pointers.push_back(&entry[0]);
  m_pointers.push_back(nullptr);
}

// An exec resets caught signals but passes on ignored ones and the blocked mask, so both are
// cleared here. The direct system calls also reach the signals that the C library keeps for
// itself; those that cannot be changed just fail.
void ResetSignalsInChild() {
  struct kernel_sigaction {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
  } dfl{};  // SIG_DFL, no flags, empty mask
  for (int sig = 1; sig <= 64; ++sig) syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(unsigned long));
  unsigned long none = 0;
  // Unblocking comes last, so a signal arriving now meets the default action and not a handler of
  // the agent.
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
}

namespace {

// The places execvp would try, in order.
std::vector<std::string> Candidates(const char* path, bool searchPath) {
  std::vector<std::string> places;
  if (!searchPath || std::strchr(path, '/')) {
    places.emplace_back(path);
    return places;
  }
  const char* search = std::getenv("PATH");
  std::string list = search ? search : "/bin:/usr/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = list.find(':', start);
    std::string folder = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry in PATH means the current directory: "/a::/b" with "x" gives "/a/x", "./x"
    // and "/b/x".
    places.push_back((folder.empty() ? std::string(".") : folder) + "/" + path);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return places;
}

// Runs in the child between fork and exec: system calls only.
[[noreturn]] void ChildSide(char* const* places, std::size_t count, char* const argv[], char* const envp[],
                            int reportFd, long openMax) {
  ResetSignalsInChild();
  // With the pipe at 3 everything from 4 upwards can be closed in one go. dup3 fails when both
  // numbers are equal, hence the test.
  if (reportFd != 3) {
    if (dup3(reportFd, 3, O_CLOEXEC) < 0) _exit(1);
    reportFd = 3;
  }
  // Kernels without close_range make the call fail, and the descriptors are then closed one by
  // one.
  if (syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
    for (long fd = 4; fd < openMax; ++fd) close(static_cast<int>(fd));
  int error = ENOENT;
  for (std::size_t i = 0; i < count; ++i) {
    execve(places[i], argv, envp);
    // A refused file is more telling than a missing one: ENOENT, EACCES, ENOENT in turn report
    // EACCES. Errors other than these and ENOTDIR end the search.
    if (errno == EACCES || error == ENOENT) error = errno;
    if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) break;
  }
  ssize_t ignored = write(reportFd, &error, sizeof error);
  (void)ignored;
  _exit(1);
}

}  // namespace

ChildStart StartChildProcess(const char* path, char* const argv[], const ChildEnvironment& environment,
                             bool searchPath) {
  ChildStart start;
  std::vector<std::string> places = Candidates(path, searchPath);
  std::vector<char*> placePointers;
  for (std::string& place : places) placePointers.push_back(&place[0]);
  long openMax = sysconf(_SC_OPEN_MAX);
  // Caps the closing loop in the child, as the limit can be huge or unknown.
  if (openMax < 0 || openMax > 65536) openMax = 65536;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    // A failed pipe is reported in the same field as a failed fork, since no child exists in
    // either case.
    start.forkError = errno;
    return start;
  }
  pid_t pid = fork();
  if (pid == 0) ChildSide(placePointers.data(), placePointers.size(), argv, environment.Entries(), report[1], openMax);
  int forkErrno = errno;
  // The parent must give up its writing end, or the read below would never see the end of the
  // pipe. errno is saved beforehand because close may change it.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    start.forkError = forkErrno;
    return start;
  }
  start.pid = pid;
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  // A full number means that the exec failed; after a successful one the pipe closes empty and got
  // is 0. The pid stays set in both cases, so callers have to test execError before they wait for
  // the child.
  if (got == static_cast<ssize_t>(sizeof error)) {
    start.execError = error;
    // The child has ended; the agent's SIGCHLD handler may have taken it.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return start;
}
