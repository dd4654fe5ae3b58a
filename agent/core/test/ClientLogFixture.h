// Test helper: a client log whose storage root, settings file and debug log
// are in fresh temporary folders, with the Log's run state put back to its
// start; and readers for the files it writes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "EMsg.h"
#include "FileLocation.h"
#include "Log.h"
#include "SettingsFiles.h"
#include "SettingsStore.h"
#include "StoragePath.h"
#include "TestSupport.h"

struct LogTestAccess {
  // Closes the file and forgets the run: the next entry is the first again.
  static void Reset() {
    Log::Close();
    Log::logDays = 10;
    Log::logDate = LogDate(0);
    Log::lastAtLine = Stringy();
    Log::firstOpen = true;
  }
  // Pretends the open file belongs to another day.
  static void SetLogDate(const LogDate& date) { Log::logDate = date; }
  static std::uint32_t LogDays() { return Log::logDays; }
};

namespace clientlog {

inline bool Exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

inline std::uint64_t Size(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// What a shell command prints, without its last line feed.
inline std::string Shell(const std::string& command) {
  const testsupport::CommandResult result = testsupport::RunCommand(command);
  EXPECT_EQ(result.status, 0) << command;
  std::string out = result.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Today as `date` reads it: 20240105.
inline std::string TodayName() { return Shell("date +%Y%m%d"); }

// The lines of a client-log file; every line must end in CR LF.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find("\r\n", from);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without CR LF at the end: " << text.substr(from, 80);
      lines.push_back(text.substr(from));
      break;
    }
    const std::string line = text.substr(from, end - from);
    if (line.find_first_of("\r\n") != std::string::npos) ADD_FAILURE() << "a bare line break in: " << line;
    lines.push_back(line);
    from = end + 2;
  }
  return lines;
}

// The texts of the debug log's lines, without the time and ": ".
inline std::vector<std::string> DebugTexts(const std::string& path) {
  std::vector<std::string> texts;
  if (!Exists(path)) return texts;
  const std::string text = testsupport::ReadFile(path);
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    const std::size_t colon = line.find(": ");
    texts.push_back(colon == std::string::npos ? "<malformed> " + line : line.substr(colon + 2));
    from = end + 1;
  }
  return texts;
}

// The second of the clock the log stamps its entries with: time(2), which
// may turn a few milliseconds after the precise clock.
inline long long CurrentSecond() { return static_cast<long long>(std::time(nullptr)); }

// Returns just after the log's clock has turned to a new second.
inline void AwaitFreshSecond() {
  using namespace std::chrono;
  const long long second = CurrentSecond();
  const auto into = duration_cast<milliseconds>(system_clock::now().time_since_epoch()) % 1000;
  std::this_thread::sleep_for(milliseconds(1000) - into + milliseconds(5));
  while (CurrentSecond() == second) std::this_thread::sleep_for(milliseconds(1));
}

// Returns when at least 300 ms are left of the current second, so that
// what follows at once happens within one second (on a loaded machine it
// may not: compare CurrentSecond before and after).
inline void AwaitRoomInSecond() {
  using namespace std::chrono;
  const auto into = duration_cast<milliseconds>(system_clock::now().time_since_epoch()) % 1000;
  if (into > milliseconds(700)) AwaitFreshSecond();
}

class ClientLogFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // Other tests of the process may rely on the root they set; it comes
    // back at the end.
    try {
      m_savedRoot = StoragePath::GetStorageLocation();
      m_hadRoot = true;
    } catch (const UnsetStorageLocation&) {
    }
    StoragePath::ReleaseLocations();
    StoragePath::SetStorageLocation(FileLocation(m_root.Path().c_str()));
    LogTestAccess::Reset();
    SetDebugDetail("10");
    m_today = TodayName();
  }
  void TearDown() override {
    LogTestAccess::Reset();
    DeleteRegString(0, Section("_KLDClient_EMsg_Detail").c_str(), "value");
    EMsg::SetLogDetail();
    StoragePath::ReleaseLocations();
    if (m_hadRoot) StoragePath::SetStorageLocation(m_savedRoot);
  }

  static std::string Section(const char* name) {
    return std::string("Software\\Klonda\\CorvaneClient\\Settings\\Client\\") + name;
  }
  void SetDebugDetail(const char* detail) {
    SetSettingValueString("_KLDClient_EMsg_Detail", detail);
    SetSettingValueString("_KLDClient_EMsg_File", DebugPath().c_str());
    EMsg::SetLogDetail();
  }

  // Writes entries that must share the clock's second (one heading) into a
  // fresh log, again from the start when a loaded machine let the second
  // turn in between; `turnsTo` tells how many turns the writer waits for.
  template <typename Write>
  void WriteWithinSeconds(Write write, long long turnsTo = 0) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      LogTestAccess::Reset();
      std::remove(TodayLog().c_str());
      AwaitRoomInSecond();
      const long long first = CurrentSecond();
      write();
      if (CurrentSecond() == first + turnsTo) return;
    }
  }

  std::string LogFolder() const { return m_root.Path() + "/__KLDData/__Global/Logs"; }
  std::string LogPath(const std::string& name) const { return LogFolder() + "/" + name; }
  // Today's file as `date` named the day when the test began.
  std::string TodayLog() const { return LogPath(m_today + ".log"); }
  std::string DebugPath() const { return m_debug.File("debug.log"); }
  std::vector<std::string> TodayLines() const { return Lines(testsupport::ReadFile(TodayLog())); }
  std::string LastLine() const {
    const std::vector<std::string> lines = TodayLines();
    return lines.empty() ? "<no line>" : lines.back();
  }

  settingsfiles::SettingsFiles m_settings;
  testsupport::TempDir m_root;
  testsupport::TempDir m_debug;
  std::string m_today;
  FileLocation m_savedRoot;
  bool m_hadRoot = false;
};

}  // namespace clientlog
