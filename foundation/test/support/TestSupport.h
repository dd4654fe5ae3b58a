// Helpers for the tests: temporary folders, running independent tools as
// oracles, reading fixture files, loopback UDP datagrams, and a locale
// category set for one test.
#pragma once

#include <sys/types.h>

#include <clocale>
#include <cstdint>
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

// Random bytes (as RandomBytes gives them) held from a 64-byte boundary on,
// so that Data() + a starts at alignment a.
class AlignedRandomBytes {
public:
  AlignedRandomBytes(std::size_t length, unsigned seed);
  const unsigned char* Data() const { return m_start; }

private:
  std::vector<unsigned char> m_storage;
  unsigned char* m_start;
};

// A loopback UDP port that was free a moment ago.
unsigned short FreeLoopbackUdpPort();
// Sends bytes as one datagram to the loopback address and port.
void SendUdpToLoopback(unsigned short port, const std::string& bytes);
// The four bytes of value, most significant first.
std::string BigEndianWord(std::uint32_t value);

// Bytes as lower-case hex digits, two a byte, and back: the form in which
// bytes cross to and from the oracle scripts.
std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);

// Sets one locale category (LC_CTYPE, LC_COLLATE, ...) for the lifetime of
// the object and puts the old setting back, so that a test's locale does not
// leak into the next one.
class LocaleGuard {
public:
  LocaleGuard(int category, const char* name) : m_category(category) {
    const char* old = std::setlocale(category, nullptr);
    m_old = old ? old : "C";
    m_ok = std::setlocale(category, name) != nullptr;
  }
  ~LocaleGuard() { std::setlocale(m_category, m_old.c_str()); }
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;
  // False when the locale is not installed.
  bool Ok() const { return m_ok; }

private:
  int m_category;
  std::string m_old;
  bool m_ok;
};

}  // namespace testsupport
