// Starting a child program from a process that has other threads.
//
// Everything the child needs (its words, its environment) is built in the
// parent before the start; the start itself is posix_spawn, so nothing that
// allocates or takes a lock runs between the fork and the exec. The child
// gets every signal at its default action, an empty signal mask and only
// descriptors 0 to 2 (the agent ignores some signals and holds descriptors
// that its programs must not inherit). No shell is involved: the words go
// to exec as they are.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The agent's environment, plus "XAUTHORITY=<home>/.Xauthority" when the
// console user is given and known to the password database (it replaces an
// inherited XAUTHORITY), so that the child can reach the console's display.
class ChildEnvironment {
public:
  explicit ChildEnvironment(const char* consoleUser);
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  char* const* Entries() const { return m_pointers.data(); }
  // The XAUTHORITY entry, empty without one.
  const std::string& XAuthority() const { return m_xauthority; }

  // "<home>/.Xauthority" ("/" left out when home ends in one), or empty when
  // the user is unknown; reentrant.
  static std::string XAuthorityPath(const char* user);

private:
  std::vector<std::string> m_entries;
  std::vector<char*> m_pointers;
  std::string m_xauthority;
};

// Starts the program: path searched along PATH when searchPath is set, else
// taken as it is. The process id, or -1 with error set to the errno of the
// failed start (an exec failure included: no child is left behind then).
pid_t StartChildProcess(const char* path, char* const argv[], const ChildEnvironment& environment, bool searchPath,
                        int& error);
