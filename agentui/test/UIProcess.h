// Runs XKLDAgentUI as the agent does: the request on its standard input,
// its standard output collected, its exit status read. Every wait is
// bounded; a program still running when the object goes is killed.
#pragma once

#include <sys/types.h>

#include <string>

#include "TestSupport.h"

class UIProcess {
public:
  // Starts the program with the request. display: the DISPLAY it gets; empty
  // removes DISPLAY from its environment. locale: when given, the program's
  // LANG, with every LC_ variable of this process left out so that LANG
  // alone decides; empty passes the locale variables on unchanged.
  UIProcess(const std::string& request, const std::string& display, const std::string& locale = "");
  ~UIProcess();
  UIProcess(const UIProcess&) = delete;
  UIProcess& operator=(const UIProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  // True once the program has ended within the time given.
  bool WaitForExit(int timeoutMilliseconds);
  // True once something was written on standard output within the time.
  bool WaitForOutput(int timeoutMilliseconds);
  bool Running();
  // The exit status after WaitForExit; -1 when it did not exit normally.
  int ExitStatus() const { return m_status; }
  std::string Output() const;
  std::string Errors() const;

private:
  testsupport::TempDir m_dir;
  pid_t m_pid = -1;
  bool m_exited = false;
  int m_status = -1;
};
