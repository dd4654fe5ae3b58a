/*
 * Drives a walk over sites in paced slices. PendingWork decides whether a slice may run now and
 * leaves the first-site flag and the trickle setting behind; Evaluate reads both, runs one slice
 * through s_walk and then sleeps off the rest of the pause. The Restart methods stop the walk,
 * mark sites, choose a pace and start again. The walk, agent and context are static hooks, and
 * most are tested before use, so an unset one is skipped or replaced by a default.
 */
#include "EvaluationManager.h"

#include <algorithm>

#include "Instant.h"

EvaluationWalk EvaluationManager::s_walk;
EvaluationAgentPort EvaluationManager::s_agent;
EvaluationPacingSettings EvaluationManager::s_settings;
void (*EvaluationManager::s_message)(const char*) = nullptr;
bool (*EvaluationManager::s_actionsPending)() = nullptr;
KlondaContext* EvaluationManager::s_context = nullptr;

namespace {

EvaluationManager*& Instance() {
  static EvaluationManager* manager = nullptr;
  return manager;
}

std::int64_t Now() { return InspectorInterrupterPort::s_now(); }

}  // namespace

EvaluationManager& EvaluationManager::The() {
  EvaluationManager*& manager = Instance();
  if (!manager) manager = new EvaluationManager();
  return *manager;
}

void EvaluationManager::ResetForTest() {
  // References obtained earlier from The() dangle after this, so callers must fetch the manager
  // again.
  delete Instance();
  Instance() = new EvaluationManager();
}

// GoFast already calls the agent hook and sets the context's pacing, so hooks that should see this
// must be installed before the first The().
EvaluationManager::EvaluationManager() { GoFast(); }

KlondaContext& EvaluationManager::Context() { return s_context ? *s_context : KlondaContext::The(); }

void EvaluationManager::SleepMs(std::int64_t milliseconds) {
  if (milliseconds <= 0) return;
  if (InspectorInterrupterPort::s_control.Sleep) {
    InspectorInterrupterPort::s_control.Sleep(static_cast<unsigned long>(milliseconds));
  }
}

void EvaluationManager::SleepSlow() { SleepMs(Pacing().sleepIdle); }

void EvaluationManager::SetPriority(int level) {
  m_priority = level;
  if (s_agent.SetPriority) s_agent.SetPriority(level);
}

void EvaluationManager::GoSlow() {
  SetPriority(1);
  const EvaluationPacingSettings settings = Pacing();
  m_trickleSleep = settings.slowTrickleSleep;
  // The interrupt limit is configured in seconds but passed on in milliseconds.
  Context().SetPacing(settings.sleepIdle, settings.workIdle, settings.interruptSeconds * 1000,
                      settings.slowTrickleSleep);
}

void EvaluationManager::GoFast() {
  SetPriority(2);
  const EvaluationPacingSettings settings = Pacing();
  m_trickleSleep = 1;
  Context().SetPacing(settings.sleepNormal, settings.workNormal, settings.interruptSeconds * 1000, 1);
}

void EvaluationManager::Restarted() {
  m_evaluationComplete = false;
  // Recording the present position keeps a restart that begins at the first site from being taken
  // for the end of a pass in PendingWork.
  m_lastAtFirstSite = AtFirstSite();
  StartWalk();
}

void EvaluationManager::RestartSlow() {
  ++m_restartSlow;
  Say(m_processingAction ? "EvaluationManager::Restart Slow Action Only" : "EvaluationManager::Restart Slow All");
  StopWalk();
  if (s_walk.MarkSites) s_walk.MarkSites(m_processingAction);
  GoSlow();
  Restarted();
}

void EvaluationManager::RestartFast() {
  ++m_restartFast;
  Say("EvaluationManager::Restart Fast ALL");
  StopWalk();
  if (s_walk.ResetResumeState) s_walk.ResetResumeState();
  if (s_walk.MarkSites) s_walk.MarkSites(false);
  GoFast();
  Restarted();
}

// Marks with the action flag whatever m_processingAction says, and unlike RestartFast keeps the
// resume state.
void EvaluationManager::ProcessDivadeVovoFast() {
  StopWalk();
  if (s_walk.MarkSites) s_walk.MarkSites(true);
  GoFast();
  Restarted();
}

void EvaluationManager::SetProcessingAction() {
  m_processingAction = true;
  Say("EvaluationManager::SetProcessingAction (on)");
  if (s_walk.MarkSites) s_walk.MarkSites(true);
}

// Changes only the flag; unlike SetProcessingAction it marks no sites.
void EvaluationManager::UpdateProcessingAction(bool processing) {
  if (processing == m_processingAction) return;
  m_processingAction = processing;
  Say(processing ? "EvaluationManager::UpdateProcessingAction (on)" : "EvaluationManager::UpdateProcessingAction (off)");
}

void EvaluationManager::RefreshProcessTable() {
  ProcessTable& table = ProcessTable::TheProcessTable();
  // The agent hook, when set, replaces BeginLoop; a true result from either means the derived
  // state below must be renewed.
  if (s_agent.RefreshProcessTable ? s_agent.RefreshProcessTable() : table.BeginLoop()) {
    m_changeWatcher.ForceChange();
    m_updateConflictTables = true;
    m_highPriorityActive = table.HighPriorityProcessActive() != nullptr;
    if (s_agent.SetHighPriorityActive) s_agent.SetHighPriorityActive(m_highPriorityActive);
  }
}

// Returns true when Evaluate should run a slice. False means either that a pass has just ended,
// with m_evaluationComplete set, or that the walk has to wait, usually after a sleep here.
bool EvaluationManager::PendingWork() {
  if (m_processRefresh) {
    m_evaluationComplete = true;
    m_processRefresh = false;
    return false;
  }
  if (!s_walk.DoSlice) {
    // No walk: every pass is empty and so complete.
    m_evaluationComplete = true;
    return false;
  }
  m_atFirstSite = AtFirstSite();
  // A pass ends when the walk comes back to the first site from another one. With the complete
  // flag set, the next call falls through and can begin a new pass.
  if (m_atFirstSite && !m_lastAtFirstSite && !m_evaluationComplete) {
    m_evaluationComplete = true;
    m_lastAtFirstSite = true;
    return false;
  }
  m_lastAtFirstSite = m_atFirstSite;
  if (WalkStopped()) {
    SleepSlow();
    return false;
  }
  if (m_atFirstSite) {
    if (!m_changeWatcher.IsNonFileSystemChange()) {
      // Without such changes every second start of a pass waits.
      if (m_passCount++ % 2 == 1) {
        // An even count goes on and an odd one sleeps here, so the call after a wait proceeds.
        SleepSlow();
        return false;
      }
    }
    RefreshProcessTable();
    m_lastTableRefresh = Now();
  }
  if (m_highPriorityActive) {
    // The walk is stopped and started once on entering the pause; later calls only sleep until the
    // high-priority flag clears.
    if (!m_pausing) {
      m_pausing = true;
      StopWalk();
      Say("Pausing");
      StartWalk();
    }
    SleepSlow();
    return false;
  }
  if (m_pausing) {
    Say("Resuming");
    m_pausing = false;
  }
  ProcessTable& table = ProcessTable::TheProcessTable();
  // The conflict tables change only at the start of a pass, so m_trickleProcess stays the same
  // throughout it.
  if (m_atFirstSite && m_updateConflictTables) {
    m_updateConflictTables = false;
    table.RefreshConflictTable();
    table.RefreshTrickleConflictTable();
    m_trickleProcess = table.TrickleProcessActive();
  }
  KlondaContext& context = Context();
  context.SetTrickle(false);
  if (!m_trickleProcess) return true;
  context.SetTrickle(true);
  // Only the trickle sleep changes; the other three values are read back and passed in again.
  context.SetPacing(context.SleepMs(), context.WorkMs(), context.InterruptMs(), m_trickleSleep);
  SleepSlow();
  return true;
}

// Scales the pause to the work measured, keeping the idle sleep-to-work ratio. With sleepIdle 480
// and workIdle 10, 19 ms of work gives 20 * 480 / 10 = 960 ms, before the cap. maxSleepAdjust must
// be at least 1, as std::clamp needs ordered bounds.
std::uint32_t EvaluationManager::SlowSleep(std::int64_t workMilliseconds, const EvaluationPacingSettings& settings) {
  const std::int64_t work = std::max<std::int64_t>(settings.workIdle, 1);
  const std::int64_t sleep = (std::max<std::int64_t>(workMilliseconds, 0) + 1) * settings.sleepIdle / work;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(sleep, 1, settings.maxSleepAdjust));
}

void EvaluationManager::Evaluate() {
  if (m_atFirstSite) {
    m_changeWatcher.SystemChanged();
    // Read before StartWatching begins a new watch.
    const bool changed = m_changeWatcher.IsNonFileSystemChange();
    m_changeWatcher.StartWatching();
    if (Context().GetTrickle()) {
      // Under trickle, an unchanged system has every second start of a pass skipped; a change
      // cancels the skip.
      if (m_skipToggle && !changed) {
        m_skipToggle = false;
        return;
      }
      m_skipToggle = true;
    }
    if (s_walk.UpdateChangeTime) s_walk.UpdateChangeTime();
  }
  // The clock counts microseconds, so a long pass renews the process table and drops the caches
  // after five seconds.
  if (Now() - m_lastTableRefresh > 5000000) {
    RefreshProcessTable();
    m_lastTableRefresh = Now();
    if (s_walk.ClearCaches) s_walk.ClearCaches();
  }
  const EvaluationPacingSettings settings = Pacing();
  std::uint32_t workMs = 0;
  std::uint32_t sleepMs = 0;
  switch (m_priority) {
    case 1:
      workMs = settings.workIdle;
      break;
    case 0:
      workMs = settings.workLowest;
      sleepMs = settings.sleepLowest;
      break;
    case 2:
      workMs = settings.workNormal;
      sleepMs = settings.sleepNormal;
      break;
    default:
      return;
  }
  std::uint32_t slept = 0;
  const std::int64_t start = Now();
  if (s_walk.DoSlice) s_walk.DoSlice(static_cast<std::int64_t>(workMs) * 1000, slept);
  // Idle priority has no fixed pause; it is derived from how long the slice really took.
  if (m_priority == 1) sleepMs = SlowSleep((Now() - start) / 1000, settings);
  // Sleep already taken inside the slice is credited: 50 ms owed with 20 ms slept leaves 30 ms.
  if (sleepMs > slept) SleepMs(static_cast<std::int64_t>(sleepMs) - slept);
}
