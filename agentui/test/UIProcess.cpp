/*
 * Starts a program with its standard input, output and error tied to files in a temporary
 * directory, and follows it by polling. The constructor prepares paths, environment and arguments
 * and then forks. Running reaps the child without blocking and stores its exit status; WaitForExit
 * and the destructor build on it. Output and Errors read their files afresh on each call, so they
 * also work while the program runs.
 */
#include "UIProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace {

bool StartsWith(const char* entry, const char* prefix) { return std::strncmp(entry, prefix, std::strlen(prefix)) == 0; }

// A locale variable that the locale argument replaces.
bool IsLocaleVariable(const char* entry) {
  return StartsWith(entry, "LANG=") || StartsWith(entry, "LANGUAGE=") || StartsWith(entry, "LC_");
}

}  // namespace

UIProcess::UIProcess(const std::string& request, const std::string& display, const std::string& locale) {
  testsupport::WriteFile(m_dir.File("request"), request);
  std::string inPath = m_dir.File("request");
  std::string outPath = m_dir.File("answer");
  std::string errPath = m_dir.File("errors");

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    if (StartsWith(*entry, "DISPLAY=") || StartsWith(*entry, "XAUTHORITY=") || StartsWith(*entry, "LSAN_OPTIONS=")) {
      continue;
    }
    if (!locale.empty() && IsLocaleVariable(*entry)) continue;
    environment.emplace_back(*entry);
  }
  if (!display.empty()) environment.push_back("DISPLAY=" + display);
  if (!locale.empty()) environment.push_back("LANG=" + locale);
  // In a sanitizer build, what the X libraries keep until exit is no leak of ours.
  environment.push_back(std::string("LSAN_OPTIONS=suppressions=") + AGENTUI_LSAN_SUPPRESSIONS);
  std::vector<char*> envp;
  // These pointers lead into the strings of environment, so nothing may be added to it from here
  // until execve.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = XKLDAGENTUI_PATH;
  char* argv[] = {program.data(), nullptr};

  // Whatever allocates memory is done by now; the child makes only system calls before execve.
  m_pid = fork();
  if (m_pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 120 means a file could not be opened, 121 below that execve failed. _exit skips the exit
    // handlers and buffers copied from the parent.
    if (in < 0 || out < 0 || err < 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv, envp.data());
    _exit(121);
  }
}

UIProcess::~UIProcess() {
  if (m_pid > 0 && Running()) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

bool UIProcess::Running() {
  if (m_pid <= 0 || m_exited) return false;
  int status = 0;
  pid_t done = waitpid(m_pid, &status, WNOHANG);
  // Zero means still running. A failed waitpid counts as ended with status -1, and m_exited keeps
  // a reaped pid from being waited for again.
  if (done == 0) return true;
  m_exited = true;
  m_status = done == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

bool UIProcess::WaitForExit(int timeoutMilliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Running is also false when the fork failed, which is no exit.
  return m_pid > 0;
}

bool UIProcess::WaitForOutput(int timeoutMilliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  // An exit is not noticed here: a program that ends silently costs the whole timeout.
  while (Output().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string UIProcess::Output() const { return testsupport::ReadFile(m_dir.File("answer")); }
std::string UIProcess::Errors() const { return testsupport::ReadFile(m_dir.File("errors")); }
