// ProcessTable: the processes running on this computer, read from /proc at
// each refresh, answering the engine's process and application-usage words.
//
// One entry per distinct process name seen; entries never move while a
// refresh runs. A refresh counts the running instances of each name (kernel
// threads are left out) and raises the change counter when any count changed
// or names were added; with an event log set it reports each start and stop.
// Past s_entryBound entries (8192), stopped untracked ones with nothing
// unsaved are dropped at the next refresh, so names chosen by users cannot
// grow the table without end; a drop counts as a change, since the entries'
// places move.
//
// The usage statistics of tracked applications live in one ".stat" file per
// application (40 bytes, big-endian). Only a writable table (the agent's)
// writes, renames or deletes files there; the question tools keep it
// read-only. A file is written beside its place and renamed over it, so a
// kill mid-write never leaves a short one. Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "Data.h"
#include "Exceptions.h"
#include "FileLocation.h"
#include "Instant.h"
#include "MeasureLogger.h"
#include "InspectorErrors.h"

class CpuBudget;
struct InspectorAppUsage;

// A name-list setting: "+" (only the listed names) or "-" (all but the
// listed names), then names each written between colons, as in "+:a:b:".
class ConfigFlag {
public:
  // False when text equals the current text ignoring case.
  bool Set(const ConstData& text);
  bool IsFlagged(const ConstData& name) const;
  bool IsFlaggedIgnoreCase(const ConstData& name) const;
  const std::string& Text() const { return m_text; }

  bool m_enabled = false;

private:
  bool Flagged(const ConstData& name, bool ignoreCase) const;

  std::string m_text;
};

struct ProcessEntry {
  std::string m_name;
  std::string m_version;
  Instant m_executableTime;
  std::uint32_t m_previousCount = 0;
  std::uint32_t m_currentCount = 0;
  // Offset of the base name (after the last "/" or "\") in m_name.
  std::size_t m_baseName = 0;
  bool m_tracked = false;
  // The statistics not yet written to the ".stat" file.
  std::uint32_t m_runCount = 0;
  Instant m_firstStart = Instant(std::numeric_limits<std::int64_t>::max());
  Instant m_lastStart;
  Instant m_lastSeen;
  std::int64_t m_runTime = 0;  // microseconds

  bool Unsaved() const { return m_runCount != 0 || m_runTime != 0; }

  ConstData BaseName() const { return ConstData(m_name.data() + m_baseName, m_name.size() - m_baseName); }
};

// Where the table's application events go: the agent's measure log, which
// lives above this library. Kinds: 1 started, 2 ended.
// A question asked while the feature is off.
class auInspectorDefinedError : public InspectorDefinedError {
public:
  const char* Message() const noexcept override { return "application usage inspector is disabled"; }
};
class ausInspectorDefinedError : public InspectorDefinedError {
public:
  const char* Message() const noexcept override { return "application usage summary inspector is disabled"; }
};
class ausNameInspectorDefinedError : public InspectorDefinedError {
public:
  explicit ausNameInspectorDefinedError(const ConstData& name)
      : m_message("application usage summary " + std::string(name.Chars(), name.Length()) +
                  " not configured for tracking") {}
  const char* Message() const noexcept override { return m_message.c_str(); }

private:
  std::string m_message;
};
DECLARE_EXCEPTION(NoSuchProcessEntry, DebuggableException);

class ProcessTable {
public:
  static ProcessTable& TheProcessTable();

  // Refreshes the table; true when it changed (or s_changed is set).
  bool BeginLoop(const Instant& now);
  bool BeginLoop(const Instant& now, CpuBudget&) { return BeginLoop(now); }
  // The evaluation manager's refresh, until the agent hands it its clock and
  // budget: answers s_changed and walks nothing.
  bool BeginLoop() { return s_changed; }
  // Null: application usage is not logged. Setting one where none was
  // makes the next refresh report every running process as started.
  void SetMeasureLogger(MeasureLogger* log);
  // Reads the usage settings (through s_readSetting) and, when the tracked
  // list changed, remembers the statistics folder.
  void RefreshConfigurationStatistics(const FileLocation& statisticsFolder);
  bool ServerStatisticsEnabled() const { return m_appUsage; }
  bool UsageSummaryEnabled() const { return m_tracked.m_enabled; }
  // The agent's table writes and deletes ".stat" files; the tools' does not.
  void SetWritable(bool writable) { m_writable = writable; }
  // Writes the statistics of every tracked running entry.
  void SerializeStatistics();
  // Empties the table and its settings (tests).
  void Reset();

  std::uint32_t ChangeCount() const { return m_changeCount; }
  unsigned long GetProcessCount() const { return m_entries.size(); }
  const ProcessEntry& GetProcessEntry(unsigned long index) const;
  bool GetProcessIndexByName(const char* name, unsigned long& index) const;
  const Instant& LoopTime() const { return m_loopTime; }
  const Instant& FirstLoopTime() const { return m_firstLoopTime; }

  // Every out buffer holds 1024 bytes.
  bool GetProcessName(unsigned long index, char* out, bool& first) const;
  bool GetProcessActive(unsigned long index) const;
  bool GetProcessByName(const char* name, unsigned long length, char* out) const;
  bool GetProcessActiveByName(const char* name, unsigned long length, char* out) const;
  // Application events come from the measure log (throws while usage is
  // off or no log is set).
  bool FindAppEvent(const char* name, unsigned long length, void* stream) const;
  // The saved statistics of a tracked application plus what this table saw;
  // throws while the summary is off or the name is not tracked; false when
  // nothing is known of it.
  bool GetAppUsage(const ConstData& name, InspectorAppUsage& out) const;

  // Both conflict tables stay empty on this system.
  void RefreshConflictTable() {}
  void RefreshTrickleConflictTable() {}
  // The name of a running program of either kind, or null.
  const char* HighPriorityProcessActive() const { return s_highPriority; }
  const char* TrickleProcessActive() const { return s_trickle; }
  // True while a program of the trickle table runs.
  bool Trickle() const { return s_trickle != nullptr; }

  // The settings store's text of section/name, or null; set by the program
  // (the store lives above this library). Unset, every setting is absent.
  static const char* (*s_readSetting)(const char* section, const char* name);

  // What the evaluation manager's tests make the table report.
  static bool s_changed;
  static const char* s_highPriority;
  static const char* s_trickle;

  // Folder of the ".stat" files; for tests.
  const FileLocation& StatisticsFolder() const { return m_statDir; }

  // Seams for tests: the process tree's root and the clock of refreshes.
  static std::string s_procRoot;
  // How many entries the table keeps before it drops stale ones.
  static std::size_t s_entryBound;
  static Instant (*s_now)();

private:
  ProcessTable() = default;
  ~ProcessTable();

  bool RefreshTable();
  // False when the walk failed as a whole (the listing, or the system out
  // of descriptors or memory): the refresh then changes nothing.
  bool WalkProcesses(const Instant& now);
  void AddEntry(const std::string& name, const Instant& start, const Instant& now, const char* pid);
  void DropStaleEntries();
  bool FindByBaseName(const char* name, unsigned long length, bool runningOnly, char* out) const;
  void UpdateProcessStatistics(const Instant& now, std::int64_t interval, std::size_t index);
  void ProcessEntrySerialize(std::size_t index);
  // Merges the saved file of the base name into the values; false when it
  // could not be read (a file of another version is deleted when writable).
  bool AddSerializedStatistics(const ConstData& baseName, ProcessEntry& values) const;
  bool WriteStatistics(const ConstData& baseName, const ProcessEntry& values) const;
  void DeleteUntrackedFiles() const;
  Instant ExecutableTime(const char* pid) const;
  bool SameBase(const ProcessEntry& entry, const ConstData& base) const;

  std::deque<ProcessEntry> m_entries;
  ConfigFlag m_tracked;
  bool m_appUsage = false;
  bool m_writable = false;
  MeasureLogger* m_log = nullptr;
  FileLocation m_statDir;
  Instant m_loopTime;
  Instant m_firstLoopTime;
  Instant m_lastRefresh;
  std::uint32_t m_changeCount = 0;
};
