// Helpers for the tests: temporary folders, running independent tools as
// oracles, and reading fixture files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// Debian's python3, which carries the modules the oracle checks import.
constexpr const char* kPython = "/usr/bin/python3";

// A fresh folder below the system's temporary folder, removed with its
// contents when the object goes out of scope.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
  std::string m_path;
  pid_t m_owner;  // a forked child that exits must not remove its parent's folder
};

struct CommandResult {
  int status = -1;  // the exit status, or -1 when the command did not exit
  std::string out;  // everything it wrote on standard output
};

// Runs a shell command with input on its standard input.
CommandResult RunCommand(const std::string& command, const std::string& input = "");
// Runs python3 on a script with input on its standard input; fails the test
// when python exits non-zero.
std::string RunPython(const std::string& script, const std::string& input = "");

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// Deterministic random bytes for oracle comparisons.
std::string RandomBytes(std::size_t length, unsigned seed);

}  // namespace testsupport
