// EvaluationManager: how much processor time the background relevance walk
// gets, and when a pass is complete. The main loop asks PendingWork() and,
// when it is true, calls Evaluate(), which gives the walk one slice and then
// sleeps in proportion to the work done.
//
// The walk, the agent's options, CPU budget and messages, and the sleeps are
// reached through seams (s_walk, s_agent, s_settings, s_message; sleeps and
// the clock through the interrupter's): the agent frame installs them, and
// tests drive time by hand. Main thread only.
#pragma once

#include <cstdint>

#include "KlondaContext.h"
#include "ProcessTable.h"

class CpuBudget;
class FileLocation;
class Instant;

// The background walk as the manager drives it. Without a walk installed
// (no DoSlice) every pass is empty: PendingWork reports it complete and asks
// for no work.
struct EvaluationWalk {
  bool (*AtFirstSite)() = nullptr;
  bool (*Stopped)() = nullptr;
  void (*Stop)() = nullptr;
  void (*Start)() = nullptr;
  void (*ResetResumeState)() = nullptr;
  // One slice of at most budget microseconds; slept receives the
  // milliseconds slept inside the engine.
  void (*DoSlice)(std::int64_t budgetMicroseconds, std::uint32_t& sleptMilliseconds) = nullptr;
  void (*ClearCaches)() = nullptr;
  // Marks sites for evaluation: all of them, or only (and exactly) the
  // action sites.
  void (*MarkSites)(bool actionSitesOnly) = nullptr;
  // The change time of the background receiver becomes now.
  void (*UpdateChangeTime)() = nullptr;
};

// Milliseconds unless noted, already within their bounds.
struct EvaluationPacingSettings {
  std::uint32_t workIdle = 10;
  std::uint32_t sleepIdle = 480;
  std::uint32_t workLowest = 20;
  std::uint32_t sleepLowest = 30;
  std::uint32_t workNormal = 20;
  std::uint32_t sleepNormal = 1;
  std::uint32_t slowTrickleSleep = 32;
  std::uint32_t interruptSeconds = 60;
  std::uint32_t maxSleepAdjust = 1000;
};

// What the manager tells and asks the agent. Null members leave the
// manager on its own: its priority unannounced, the pacing of s_settings,
// and the process table's refresh without a date or budget.
struct EvaluationAgentPort {
  // 1 slow, 2 fast: the options' priority and the CPU budget's.
  void (*SetPriority)(int level) = nullptr;
  void (*SetHighPriorityActive)(bool active) = nullptr;
  EvaluationPacingSettings (*ReadSettings)() = nullptr;
  // Refreshes the table of running programs; true when it changed.
  bool (*RefreshProcessTable)() = nullptr;
};

class EvaluationManager {
public:
  static EvaluationManager& The();

  bool PendingWork();
  void Evaluate();
  bool EvaluationComplete() const { return m_evaluationComplete; }

  void GoSlow();
  void GoFast();
  void RestartSlow();
  void RestartFast();
  void ProcessDivadeVovoFast();
  void ProcessRefresh() { m_processRefresh = true; }
  void ForceChange() { m_changeWatcher.ForceChange(); }
  void SetProcessingAction();
  // processing: the action manager has create/delete work or an active
  // action.
  void UpdateProcessingAction(bool processing);
  void UpdateProcessingAction() { UpdateProcessingAction(s_actionsPending ? s_actionsPending() : false); }
  bool GetProcessingAction() const { return m_processingAction; }

  // 0 lowest, 1 slow, 2 fast.
  int GetPriority() const { return m_priority; }
  bool GetHighPriorityActive() const { return m_highPriorityActive; }

  // The sleep after a slow slice of w whole milliseconds:
  // (w + 1) x sleep / work, within 1 ms and the largest adjustment.
  static std::uint32_t SlowSleep(std::int64_t workMilliseconds, const EvaluationPacingSettings& settings);

  static EvaluationWalk s_walk;
  static EvaluationAgentPort s_agent;
  static EvaluationPacingSettings s_settings;
  // Debug and log lines ("Pausing", "Resuming", restarts); nothing when null.
  static void (*s_message)(const char* text);
  // Whether actions are being processed (the action manager).
  static bool (*s_actionsPending)();
  // The context whose interrupter the pacing sets; the agent's by default.
  static KlondaContext* s_context;

  // A fresh manager in place of the singleton's state; for tests.
  static void ResetForTest();

  // How often each restart was asked for, for the callers' tests.
  std::uint32_t m_restartSlow = 0;
  std::uint32_t m_restartFast = 0;

private:
  EvaluationManager();

  bool AtFirstSite() const { return s_walk.AtFirstSite ? s_walk.AtFirstSite() : true; }
  bool WalkStopped() const { return s_walk.Stopped ? s_walk.Stopped() : false; }
  void StopWalk() { if (s_walk.Stop) s_walk.Stop(); }
  void StartWalk() { if (s_walk.Start) s_walk.Start(); }
  void Say(const char* text) { if (s_message) s_message(text); }
  static EvaluationPacingSettings Pacing() { return s_agent.ReadSettings ? s_agent.ReadSettings() : s_settings; }
  void SetPriority(int level);
  void SleepSlow();
  void SleepMs(std::int64_t milliseconds);
  void RefreshProcessTable();
  void Restarted();
  KlondaContext& Context();

  bool m_evaluationComplete = false;
  bool m_lastAtFirstSite = true;
  bool m_processRefresh = false;
  bool m_processingAction = true;
  bool m_updateConflictTables = true;
  bool m_atFirstSite = false;
  ChangeWatcher m_changeWatcher;
  std::int64_t m_lastTableRefresh = 0;
  bool m_pausing = false;
  const char* m_trickleProcess = nullptr;
  std::uint32_t m_trickleSleep = 32;
  std::uint32_t m_passCount = 0;
  bool m_skipToggle = false;
  int m_priority = 2;
  bool m_highPriorityActive = false;
};
