// Test helper: a write that stops short, as on a full disk or over a quota.
// A forked child lowers its own file-size limit to just above a file's size,
// so that the system takes part of a write and refuses the rest; SIGXFSZ is
// ignored there, so the refusal is an EFBIG error instead of the child's end.
// The test process itself keeps its limits.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

namespace filesizelimit {

// Runs body in a forked child and answers its exit status: what body
// returned, 98 for an exception that left it, -1 when the child did not exit.
inline int InChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    int status = 98;
    try {
      status = body();
    } catch (...) {
    }
    ::_exit(status);
  }
  if (child < 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// No file grows past the given size from now on (in a child of InChild).
inline bool LimitTo(std::uint64_t bytes) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Back to the hard limit.
inline bool Lift() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace filesizelimit
