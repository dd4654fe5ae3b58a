// OptionsManager: the agent's one source of typed configuration. Every
// setting the agent reads has an accessor here that knows its name, kind,
// bounds and default, so that no other component spells a setting name.
//
// Accessors read through the settings store, so a changed setting takes
// effect at its next use, except where a value is said to be cached. A
// numeric setting stored out of range or malformed reads as its default and
// is rewritten to it. The object is built by the first The() and lives until
// exit. Main thread only: nothing is locked beyond the store's own lock.
//
// Resource settings (numbers, read together by RefreshRealtimeControls and
// cached until its next call):
//   _KLDClient_Resource_WorkIdle          1..500      10 ms
//   _KLDClient_Resource_SleepIdle         1..3600000  480 ms
//   _KLDClient_Resource_WorkLowest        1..500      20 ms
//   _KLDClient_Resource_SleepLowest       1..3600000  30 ms
//   _KLDClient_Resource_WorkNormal        1..500      20 ms
//   _KLDClient_Resource_SlowTrickleSleep  1..1000     32 ms
//   _KLDClient_Resource_SleepNormal       1..3600000  1 ms
//   _KLDClient_Resource_InterruptSeconds  1..600      60 s
//   _KLDClient_Resource_ActionPercent     1..99       20 %
//   _KLDClient_Resource_FlushWorkingSetSeconds 0..86400 600 s (kept, unused)
#pragma once

#include <cstdint>

#include "Stringy.h"

class OptionsManager {
public:
  // The first call records priority level 1 and reads the resource settings.
  static OptionsManager& The();

  OptionsManager(const OptionsManager&) = delete;
  OptionsManager& operator=(const OptionsManager&) = delete;

  // --- the process priority level: 0 lowest, 1 idle, 2 normal -------------
  // Records the level. The first call also notes the process's nice value
  // (10 or more: 0, 5 to 9: 1, below 5: 2) before recording the level
  // asked for. The scheduling priority itself is never changed.
  void SetPriority(int level);
  int GetPriority() const;

  // Whether a configured high-priority process is running; while it is,
  // evaluation and action work pause.
  void SetHighPriorityActive(bool active);
  bool GetHighPriorityActive() const;

  // The stack limit the agent found at start.
  void SetSavedProcessStackLimit(std::uint32_t limit);
  std::uint32_t GetSavedProcessStackLimit() const;

  // --- resource settings ----------------------------------------------------
  // Reloads the settings files when they changed, reads the ten resource
  // settings (repairing bad stored values) and hands the idle and normal
  // work:sleep pairs to the CPU budget.
  void RefreshRealtimeControls();

  std::uint32_t GetWorkIdle() const;
  std::uint32_t GetWorkLowest() const;
  std::uint32_t GetWorkNormal() const;
  std::uint32_t GetSlowTrickleSleep() const;
  std::uint32_t GetSleepIdle() const;
  std::uint32_t GetSleepLowest() const;
  std::uint32_t GetSleepNormal() const;
  std::uint32_t GetInterruptSeconds() const;
  // ActionPercent of the work (or sleep) amount of the current priority
  // level (lowest at 0, normal at 2, idle otherwise). Work is at least 1;
  // sleep may be 0.
  std::uint32_t GetActionWork() const;
  std::uint32_t GetActionSleep() const;

  // Read at each call.
  // "_KLDClient_Resource_QuietEnable", default false.
  bool GetQuietEnable() const;
  // "_KLDClient_Resource_QuietStartTime": at most 5 characters; a longer or
  // absent value reads as empty.
  Stringy GetQuietStartTime() const;
  // "_KLDClient_Resource_QuietSeconds": 0..4294967295, default 0.
  std::uint32_t GetQuietSeconds() const;
  // "_KLDClient_Resource_EnableSideLineOptimization", default true: read at
  // the first call of the process only; later calls repeat that answer.
  bool GetEnableSideLineOptimization() const;

  static constexpr std::uint32_t GetMaxWork() { return 500; }
  static constexpr std::uint32_t GetMaxSleep() { return 3600000; }
  static constexpr std::uint32_t GetMaxSleepAdjust() { return 1000; }
  // Never ask before connecting.
  static constexpr std::uint32_t AskToConnect() { return 0; }
  static constexpr bool GetUseUrlMoniker() { return false; }

private:
  OptionsManager();
  ~OptionsManager();
};
