// What the executor tests share: recording services, a scripted evaluator
// and a step loop shaped like the active action's.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ActionParameterTable.h"
#include "ActionServices.h"
#include "ActionShellCommand.h"
#include "DownloadConfiguration.h"
#include "DownloadList.h"
#include "PortableThread.h"
#include "RawInspectorEvaluator.h"
#include "RelevanceSubstitution.h"
#include "Site.h"
#include "TestSupport.h"

namespace actiontest {

// The key root below the settings location that the commands write.
inline const std::string kSettingsRoot = "Software\\Klonda\\CorvaneClient\\Settings\\";

// stat follows symbolic links, so a link whose target is gone counts as absent, and so does a path
// that cannot be examined.
inline bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Replaces the agent's services while it lives: what the executor asks for is noted in lists and
// counters, and what it gets back comes from public fields that a test sets beforehand. The
// destructor installs null and not the earlier object, so instances must not overlap.
class RecordingServices : public ActionServices {
public:
  RecordingServices() { Install(this); }
  ~RecordingServices() override { Install(nullptr); }

  void MakeLogEntry(const Site*, const char* text) override { log.emplace_back(text); }
  void DebugLog(const char* text) override { debug.emplace_back(text); }
  std::uint32_t MessageIdAt(unsigned long) override { return messageId; }
  void MarkWaitingForRestart(unsigned long) override {
    // Throws before the count goes up, so marks holds successful marks only.
    if (notationFails) throw std::runtime_error("notation");
    ++marks;
  }
  // Entering adds one and leaving takes one away, so contexts is 0 after a balanced run and
  // negative after one leave too many.
  void EnterEvaluationContext(Site*, unsigned long) override { ++contexts; }
  void LeaveEvaluationContext() override { --contexts; }
  bool GetSettingValueBoolean(const char* name, bool defaultValue) override {
    auto it = settings.find(name);
    // A name missing from the map gives the caller's own default, so a test lists only the
    // settings it wants to change.
    return it == settings.end() ? defaultValue : it->second;
  }
  void Sleep(unsigned long) override { ++sleeps; }
  void SaveChangedSites() override { ++saves; }
  Stringy GetBootTime() override { return Stringy(bootTimeText.c_str()); }
  void SetBootTime(const char* text) override { bootTimeText = text ? text : ""; }
  long BootSecondsSince1970() override { return bootSeconds; }
  bool SetSetting(const char* key, const char* value, const char* date) override {
    // Noted before the outcome is known, so a refused write appears as well, in the form "set K =
    // V @ D". The pieces are joined as C strings, so none of them may be null.
    writes.push_back(std::string("set ") + key + " = " + value + " @ " + date);
    // With realStore set, the answer is the real store's own and storeAccepts has no effect.
    return realStore ? ActionServices::SetSetting(key, value, date) : storeAccepts;
  }
  bool DeleteSetting(const char* key, const char* date) override {
    writes.push_back(std::string("delete ") + key + " @ " + date);
    return realStore ? ActionServices::DeleteSetting(key, date) : storeAccepts;
  }
  void ResetSettingsEffectiveDates(const char* prefix) override {
    writes.push_back(std::string("reset dates ") + prefix);
    if (realStore) ActionServices::ResetSettingsEffectiveDates(prefix);
  }
  void ResetSettings(const char* prefix) override {
    writes.push_back(std::string("reset ") + prefix);
    if (realStore) ActionServices::ResetSettings(prefix);
  }
  bool ActionLockIsConsoleControlled() override { return lockConsole; }
  void ForceRelaySelect() override { ++relaySelects; }
  void SetForceColumnUpdate() override { ++columnUpdates; }
  void ResolveOperatorSites() override { ++operatorResolves; }
  void ResolveCustomSites() override { ++customResolves; }
  // Read through an atomic because a worker thread may ask while the test thread changes the
  // answer.
  bool GetStopRequestFromThread() override { return stopThreads.load(); }
  std::uint32_t DownloadLimitBytesPerSecond() override { return rate; }
  Stringy ThrottleGroup() override { return Stringy(throttleGroup.c_str()); }
  // Only the port is written; the three strings keep whatever the caller had in them.
  void ProxyData(Stringy&, Stringy&, Stringy&, std::uint16_t& port) override { port = 0; }
  // Download results go to debug, not to log, so tests that compare the client log do not see
  // them.
  void DownloadSuccess(const char* status, const char*) override { debug.push_back(std::string("success ") + status); }
  void DownloadError(const char* status, const char*) override { debug.push_back(std::string("error ") + status); }
  void EnableGathering() override { calls.emplace_back("enable gathering"); }
  void SetGatherSelectedPending() override { calls.emplace_back("gather selected"); }
  bool IsUnregistered() override { return unregistered; }
  Site* ActionSite() override { return actionSite; }
  void SetForceRefreshCommand(Site&) override { calls.emplace_back("force refresh"); }
  Site* AddSiteFromMasthead(const FileLocation& masthead) override {
    calls.push_back(std::string("add site ") + masthead.FullPathName());
    return addedSite;
  }
  void SiteUnsubscribing(Site&) override { calls.emplace_back("unsubscribing"); }
  bool IsCompatibleInspector(const FileLocation& library, Stringy& moduleName) override {
    moduleName = library.Name();
    calls.push_back(std::string("check ") + library.Name());
    // The name decides: a library with "bad" anywhere in it, such as "bad.so", is refused. The
    // module name is filled in either way.
    return std::string(library.Name()).find("bad") == std::string::npos;
  }
  bool UnloadInspectors() override {
    calls.emplace_back("unload");
    return true;
  }
  bool LoadInspectors() override {
    calls.emplace_back("load");
    return loadSucceeds;
  }
  // Stages a copy under the file's own name, or unpacks the module file
  // for real with realModules set.
  bool NewModule(const FileLocation& file, const FileLocation& stage, const FileLocation& temporary,
                 Stringy& stagedName) override;
  bool realModules = false;
  std::uint32_t rate = 0;
  std::string throttleGroup;

  std::vector<std::string> log;
  std::vector<std::string> debug;
  std::uint32_t messageId = 1234;
  bool notationFails = false;
  int marks = 0;
  int contexts = 0;
  int sleeps = 0;
  int saves = 0;
  std::map<std::string, bool> settings;
  std::string bootTimeText;
  long bootSeconds = 1700000000;
  std::vector<std::string> writes;
  bool storeAccepts = true;
  bool realStore = false;  // the writes also go to the agent's settings store
  bool lockConsole = true;
  int relaySelects = 0;
  int columnUpdates = 0;
  int operatorResolves = 0;
  int customResolves = 0;
  std::vector<std::string> calls;
  std::atomic<bool> stopThreads{false};
  bool unregistered = false;
  bool loadSucceeds = true;
  Site* actionSite = nullptr;
  Site* addedSite = nullptr;
};

// Expressions answer from a table; an expression with a queue answers from
// its queue first. Unknown expressions fail.
class ScriptedEvaluator {
public:
  ScriptedEvaluator() {
    // The evaluator hook is a plain function without an object, so it finds its tables through
    // this static pointer. Only one instance may live at a time.
    current = this;
    RelevanceSubstitution::SetEvaluator(Evaluate);
  }
  ~ScriptedEvaluator() {
    RelevanceSubstitution::SetEvaluator(nullptr);
    current = nullptr;
  }
  std::map<std::string, std::string> answers;
  std::map<std::string, std::deque<std::string>> sequences;

private:
  static bool Evaluate(const char* text, unsigned long length, Stringy& out) {
    // Built from pointer and length, so the text need not end in a NUL and must match a table key
    // exactly.
    std::string key(text, length);
    auto seq = current->sequences.find(key);
    if (seq != current->sequences.end() && !seq->second.empty()) {
      // Answers are appended to out, not assigned. With the queue "false", "true" and the table
      // answer "x", successive calls give false, true, x and x again.
      out += seq->second.front().c_str();
      seq->second.pop_front();
      return true;
    }
    auto it = current->answers.find(key);
    // Reports failure without touching out.
    if (it == current->answers.end()) return false;
    out += it->second.c_str();
    return true;
  }
  static inline ScriptedEvaluator* current = nullptr;
};

// One action script run the way the active action runs it: the script held
// once, read through a view from the front.
class ScriptRun {
public:
  explicit ScriptRun(const std::string& script, const Stringy* siteFolder = nullptr, Site* site = nullptr)
      : script(script.data(), script.size()),
        text(this->script.Text(), this->script.GetLength()),
        command(1, 0, site, 7, configuration, parameters, downloads) {
    command.m_siteFolderPath = siteFolder;
  }

  // One step: lines until the script ends, a line fails or one stays pending.
  void Step() {
    for (;;) {
      command.RefindSite();
      // A pending line has already been taken from the view, so empty text ends the script only
      // when nothing is waiting. The extra count puts currentLine one past the end: two plain
      // lines finish at 3.
      if (text.Empty() && !pending) {
        ++currentLine;
        completed = true;
        return;
      }
      try {
        // After a pending return, the command still holds its line, so no new line is read or
        // counted and the same one is executed again.
        if (!pending) {
          ++currentLine;
          if (!command.GetCommand(text)) continue;
        }
        pending = false;
        unsigned short lines = 0;
        bool download = false;
        if (command.ProcessBlockControl(text, lines, download)) {
          currentLine = static_cast<unsigned short>(currentLine + lines);
          // A download handled by block control advances the ordinal too, which keeps the numbers
          // of later downloads in step with the download list.
          if (download) ++command.m_downloadOrdinal;
          continue;
        }
        PortableThread* thread = nullptr;
        bool ok = command.Execute(thread, pending, autoRunSeconds, useDelay, text, lines);
        // The first line of a command was counted when it was read; lines adds the further ones
        // that it used up.
        currentLine = static_cast<unsigned short>(currentLine + lines);
        if (ok && download) ++command.m_downloadOrdinal;
        if (ok && thread) {
          while (!thread->IsComplete()) MilliSecondSleepForTests();
          thread->Abandon();
          command.RefindSite();
          // A command that started a thread has its real result only after the thread is complete,
          // so CleanUp replaces the provisional ok.
          ok = command.CleanUp();
        }
        if (!ok) {
          // A failure also sets completed, which is what makes RunToEnd stop. The catch block does
          // the same, so no exception leaves Step.
          failed = completed = true;
          return;
        }
        if (pending) return;
      } catch (...) {
        failed = completed = true;
        return;
      }
    }
  }
  // Stops at a pending line as well, and does nothing when called in that state. The test has to
  // call Step to go on.
  void RunToEnd() {
    while (!completed && !pending) Step();
  }

  static void MilliSecondSleepForTests();

  // The order of these members matters, since they are built in the order of declaration: text
  // views the characters of script, and command is handed the configuration, parameters and
  // downloads that stand before it.
  Stringy script;
  ConstData text;
  DownloadConfiguration configuration;
  ActionParameterTable parameters;
  DownloadList downloads;
  ActionShellCommand command;
  bool pending = false;
  bool completed = false;
  bool failed = false;
  bool useDelay = false;
  unsigned long autoRunSeconds = 5;
  unsigned short currentLine = 0;
};

// The stand-in engine, loaded once for the binary, writes its test log to a
// file of this object's own while the object lives.
class EngineLog {
public:
  // The variable names this object's file even when the engine is already loaded, so each test
  // reads its own log. The constructor does not report a failed load; Loaded tells.
  EngineLog() : m_path(m_folder.File("engine.log")) {
    ::setenv("KLD_ENGINE_TEST_LOG", m_path.c_str(), 1);
    if (!RawInspectorEvaluator::Create_New_Inspector_Expression)
      RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so"));
  }
  ~EngineLog() { ::unsetenv("KLD_ENGINE_TEST_LOG"); }
  // A copy would share the one environment variable, and the first of the two to be destroyed
  // would unset it for both.
  EngineLog(const EngineLog&) = delete;
  EngineLog& operator=(const EngineLog&) = delete;

  bool Loaded() const { return RawInspectorEvaluator::Create_New_Inspector_Expression != nullptr; }
  std::string Text() const { return testsupport::ReadFile(m_path); }

private:
  // Has to stand before m_path, whose value is taken from it.
  testsupport::TempDir m_folder;
  std::string m_path;
};

}  // namespace actiontest

#include "FileUtilities.h"
#include "MilliSecondSleep.h"
// Defined down here because the sleep function's header is included only after the class.
inline void actiontest::ScriptRun::MilliSecondSleepForTests() { MilliSecondSleep(5); }

// Stages the library under its own name, as the module files do.
inline bool actiontest::RecordingServices::NewModule(const FileLocation& file, const FileLocation& stage,
                                                     const FileLocation& temporary, Stringy& stagedName) {
  // Recorded ahead of the choice, so the stage call is seen with real modules and with plain
  // copies alike.
  calls.push_back(std::string("stage ") + file.Name());
  if (realModules) return ActionServices::NewModule(file, stage, temporary, stagedName);
  FileUtilities::CopyFile(file, FileLocation(stage, file.Name()));
  stagedName = file.Name();
  return true;
}
