// Test helper: points the process-wide settings store at files in a fresh
// temporary folder.
//
// The store reloads only when a file's whole-second modification time
// changes, so every file written here gets a time that no earlier file of
// this process had; tests that follow one another in one process therefore
// never see each other's tables.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "SettingsStore.h"
#include "TestSupport.h"

namespace settingsfiles {

// Gives the file a modification time of its own (in 2001, far from now).
inline void SetUniqueTime(const std::string& path) {
  static long serial = 1000000000;
  struct timespec times[2] = {{0, UTIME_OMIT}, {++serial, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class SettingsFiles {
 public:
  // A client file with the given text, loaded, and no relay file; with
  // null, no file and nothing loaded.
  explicit SettingsFiles(const char* clientText = "") {
    ::unsetenv("KLDRelayConfigPath");
    ::setenv("KLDClientConfigPath", ClientPath().c_str(), 1);
    if (!clientText) return;
    WriteClient(clientText);
    ReparseConfigFile();
  }
  ~SettingsFiles() {
    ::unsetenv("KLDClientConfigPath");
    ::unsetenv("KLDRelayConfigPath");
  }

  std::string ClientPath() const { return m_dir.File("client.ini"); }
  std::string RelayPath() const { return m_dir.File("relay.ini"); }
  const std::string& Folder() const { return m_dir.Path(); }

  void WriteClient(const std::string& text) {
    testsupport::WriteFile(ClientPath(), text);
    SetUniqueTime(ClientPath());
  }
  void WriteRelay(const std::string& text) {
    testsupport::WriteFile(RelayPath(), text);
    SetUniqueTime(RelayPath());
    ::setenv("KLDRelayConfigPath", RelayPath().c_str(), 1);
  }
  std::string ClientText() const { return testsupport::ReadFile(ClientPath()); }

  // Loads the files as they are now, also when written within the second.
  void Reload() {
    SetUniqueTime(ClientPath());
    ReparseConfigFile();
  }

 private:
  testsupport::TempDir m_dir;
};

}  // namespace settingsfiles
