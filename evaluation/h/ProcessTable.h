// ProcessTable: the processes running on this computer, read from /proc at
// each refresh, answering the engine's process and application-usage words.
//
// One entry per distinct process name ever seen; entries are never removed
// and never move. A refresh counts the running instances of each name
// (kernel threads are left out) and raises the change counter when any count
// changed or names were added. The usage statistics of tracked applications
// are read from their ".stat" files in the statistics folder; this table
// never writes, renames or deletes a file there. Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "Data.h"
#include "FileLocation.h"
#include "Instant.h"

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
  std::uint32_t m_previousCount = 0;
  std::uint32_t m_currentCount = 0;
  // Offset of the base name (after the last "/" or "\") in m_name.
  std::size_t m_baseName = 0;
  bool m_tracked = false;
  Instant m_firstStart;
  Instant m_lastStart;
  Instant m_lastSeen;

  ConstData BaseName() const { return ConstData(m_name.data() + m_baseName, m_name.size() - m_baseName); }
};

class ProcessTable {
public:
  static ProcessTable& TheProcessTable();

  // Refreshes the table; true when it changed (or s_changed is set).
  bool BeginLoop(const Instant& now);
  bool BeginLoop(const Instant& now, CpuBudget&) { return BeginLoop(now); }
  // The evaluation manager's refresh, until the agent hands it its clock and
  // budget: answers s_changed and walks nothing.
  bool BeginLoop() { return s_changed; }
  // The measure log is not kept here; the logger is ignored.
  void SetMeasureLogger(void*) {}
  // Reads the usage settings (through s_readSetting) and remembers the
  // statistics folder.
  void RefreshConfigurationStatistics(const FileLocation& statisticsFolder);
  bool ServerStatisticsEnabled() const { return m_tracked.m_enabled; }

  std::uint32_t ChangeCount() const { return m_changeCount; }
  unsigned long GetProcessCount() const { return m_entries.size(); }
  const std::deque<ProcessEntry>& Entries() const { return m_entries; }

  // Every out buffer holds 1024 bytes.
  bool GetProcessName(unsigned long index, char* out, bool& first) const;
  bool GetProcessActive(unsigned long index) const;
  bool GetProcessByName(const char* name, unsigned long length, char* out) const;
  bool GetProcessActiveByName(const char* name, unsigned long length, char* out) const;
  // Application events go to the measure log, which the question tools do
  // not keep: always false here.
  bool FindAppEvent(const char* name, unsigned long length, void* stream) const;
  // The saved statistics of a tracked application plus what this table saw;
  // false when the usage summary is off, the name is not tracked, or nothing
  // is known of it.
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

private:
  ProcessTable() = default;

  bool RefreshTable();
  void AddEntry(const std::string& name, const Instant& start, const Instant& now);
  bool FindByBaseName(const char* name, unsigned long length, bool runningOnly, char* out) const;

  std::deque<ProcessEntry> m_entries;
  ConfigFlag m_tracked;
  FileLocation m_statDir;
  Instant m_loopTime;
  Instant m_firstLoopTime;
  std::uint32_t m_changeCount = 0;
};
