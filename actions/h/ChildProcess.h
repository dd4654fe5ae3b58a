// Starting a child program from a process that has other threads.
//
// Everything the child needs (its words, its environment, the places to look
// for the program along PATH) is built in the parent before the fork; the
// child makes system calls only (no allocation, no lock), so a lock another
// thread held at the fork cannot stop it. The child gets every signal at its
// default action, an empty signal mask and only descriptors 0 to 2 (the
// agent ignores some signals and holds descriptors that its programs must
// not inherit). No shell is involved: the words go to exec as they are. When
// the exec fails, the child tells the parent its errno through a
// close-on-exec pipe and ends with status 1.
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
  // The same from a home folder given: "<home>/.Xauthority".
  static std::string XAuthorityInHome(const char* home);

private:
  std::vector<std::string> m_entries;
  std::vector<char*> m_pointers;
  std::string m_xauthority;
};

struct ChildStart {
  pid_t pid = -1;       // the child, -1 when the fork failed
  int forkError = 0;    // errno of the failed fork
  int execError = 0;    // errno of the child's failed exec (the child has ended)
};

// Starts the program: path searched along PATH (when it holds no "/") when
// searchPath is set, else taken as it is. An exec failure leaves an ended
// child, which this collects.
// For the child between fork and exec (system calls only): every signal at
// its default action and an empty signal mask.
void ResetSignalsInChild();

ChildStart StartChildProcess(const char* path, char* const argv[], const ChildEnvironment& environment,
                             bool searchPath);
