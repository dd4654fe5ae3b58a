/*
 * Helpers that the tests share: scratch folders, shell commands and python3 scripts, whole-file
 * reads and writes, repeatable random bytes, loopback UDP and hex text. RunPython builds on
 * RunCommand, and each keeps its working files in a TempDir of its own that is removed on return,
 * so only the returned output and status remain.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kldtest.XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
  m_owner = getpid();
}

TempDir::~TempDir() {
  // A forked child has a copy of this object; only the process that made the folder removes it, so
  // the parent's files survive the child's exit.
  if (getpid() != m_owner) return;
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

CommandResult RunCommand(const std::string& command, const std::string& input) {
  TempDir dir;
  std::string inputPath = dir.File("stdin");
  WriteFile(inputPath, input);
  CommandResult result;
  // The input comes from a file, so a long one cannot block while output waits to be read. The
  // redirection is appended and so feeds only the last command of a list or pipeline.
  FILE* pipe = popen((command + " < '" + inputPath + "'").c_str(), "r");
  if (!pipe) return result;
  char chunk[65536];
  std::size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.out.append(chunk, n);
  int status = pclose(pipe);
  // A command ended by a signal leaves the status at its initial value, as a failed popen does.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

std::string RunPython(const std::string& script, const std::string& input) {
  TempDir dir;
  std::string scriptPath = dir.File("oracle.py");
  WriteFile(scriptPath, script);
  CommandResult result = RunCommand(std::string(kPython) + " '" + scriptPath + "'", input);
  // This expectation does not end the test, so whatever the script printed is still returned.
  EXPECT_EQ(result.status, 0) << "python3 failed on:\n" << script;
  return result.out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string RandomBytes(std::size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  // The standard fixes the generator's sequence, so a seed gives the same bytes on every platform.
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

AlignedRandomBytes::AlignedRandomBytes(std::size_t length, unsigned seed) : m_storage(length + 64) {
  // Skips 0 to 63 bytes, which the 64 extra ones cover: an address with remainder 16 moves on by
  // 48, and the outer remainder turns 64 into 0 for one already aligned.
  m_start = m_storage.data() + (64 - reinterpret_cast<std::uintptr_t>(m_storage.data()) % 64) % 64;
  const std::string bytes = RandomBytes(length, seed);
  std::copy(bytes.begin(), bytes.end(), m_start);
}

unsigned short FreeLoopbackUdpPort() {
  int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // The port was left 0, so bind had the kernel choose one, and getsockname reads it back. The
  // probe is closed so that the caller can bind the port itself.
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

void SendUdpToLoopback(unsigned short port, const std::string& bytes) {
  int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::close(sender);
}

std::string BigEndianWord(std::uint32_t value) {
  std::string bytes(4, '\0');
  // The highest byte goes first: 0x01020304 gives 01 02 03 04.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
  return bytes;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  // A last odd digit is dropped, and stoi throws when a pair does not begin with a hex number.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace testsupport
