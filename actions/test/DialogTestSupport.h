// What the dialog tests share: a storage root and library folder for the
// process, client settings in a fresh file, the test user on the console,
// and a recorder in the test's folder standing in for the dialog program.
//
// The recorder (a #!/bin/sh script) saves its environment, its words, its
// descriptors and its standard input in its folder, then prints the content
// of the file "answer" there. A file "sleep" makes it wait that many seconds
// before it reads and again before it answers; a file "wait" makes it wait
// for TERM after reading, record "term" and end.
#pragma once

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ActionManager.h"
#include "ActionTestSupport.h"
#include "ConsoleUser.h"
#include "FileLocation.h"
#include "SettingsFiles.h"
#include "SettingsStore.h"
#include "StoragePath.h"
#include "TestSupport.h"

namespace dialogtest {

inline std::string CurrentUser() {
  passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_name : "";
}

// One storage root for the process; the library folder is "lib" in it.
inline const testsupport::TempDir& Root() {
  static const testsupport::TempDir root;
  static const bool set = [] {
    StoragePath::SetStorageLocation(FileLocation(root.Path().c_str()));
    ::mkdir(root.File("lib").c_str(), 0755);
    StoragePath::SetLibLocation(FileLocation(root.File("lib").c_str()));
    return true;
  }();
  (void)set;
  return root;
}
inline std::string LibFile(const std::string& name) { return Root().File("lib") + "/" + name; }

// True once done() holds, polling for at most the time given.
inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class DialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    Root();
    ::signal(SIGPIPE, SIG_IGN);
    SetLocalUserOnConsole(CurrentUser().c_str());
    testsupport::WriteFile(Recorder(), RecorderScript());
    ::chmod(Recorder().c_str(), 0755);
    Setting("_KLDClient_ActionManager_UIProgram", Recorder().c_str());
  }
  void TearDown() override {
    SetLocalUserOnConsole(nullptr);
    ActionManager::The().SetDivadeVovo(nullptr);
  }

  static void Setting(const char* name, const char* value) { ASSERT_TRUE(SetSettingValueString(name, value)); }

  std::string Recorder() const { return m_dir.File("XKLDAgentUI"); }
  std::string File(const std::string& name) const { return m_dir.File(name); }
  void Answer(const std::string& text) const { testsupport::WriteFile(File("answer"), text); }
  // What the recorder read on its standard input.
  std::string Request() const { return testsupport::ReadFile(File("stdin")); }
  // The recorder has read its input and its answer has been read back.
  bool Ran() const { return Exists(File("done")); }

  std::string RecorderScript() const {
    const std::string d = m_dir.Path();
    return "#!/bin/sh\n"
           "d='" + d + "'\n"
           "cat /proc/$$/environ > \"$d/environ\"\n"
           "PATH=/usr/bin:/bin; export PATH\n"
           "echo \"$0 $*\" > \"$d/words\"\n"
           // In a subshell, so that the shell's own table is read unchanged.
           "(for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done) > \"$d/fds\"\n"
           "[ -f \"$d/sleep\" ] && sleep \"$(cat \"$d/sleep\")\"\n"
           "cat > \"$d/stdin.part\"; mv \"$d/stdin.part\" \"$d/stdin\"\n"
           "if [ -f \"$d/wait\" ]; then\n"
           "  trap 'echo TERM > \"$d/term\"; exit 0' TERM\n"
           "  : > \"$d/waiting\"\n"
           "  while :; do sleep 1 </dev/null >/dev/null 2>&1 & wait $!; done\n"
           "fi\n"
           "[ -f \"$d/sleep\" ] && sleep \"$(cat \"$d/sleep\")\"\n"
           "[ -f \"$d/answer\" ] && cat \"$d/answer\"\n"
           ": > \"$d/done\"\n";
  }

  actiontest::RecordingServices m_services;
  settingsfiles::SettingsFiles m_settings;
  testsupport::TempDir m_dir;
};

}  // namespace dialogtest
