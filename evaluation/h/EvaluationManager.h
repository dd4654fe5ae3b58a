// EvaluationManager and ProcessTable as the agent frame drives them, where
// the evaluation of content is not built yet.
//
// There is no evaluation pass: PendingWork is false, every pass counts as
// complete, and the process table gathers no statistics. The requests to restart or redo evaluation are kept only as
// counts, so that the service loop's dispatch can be observed. Main thread
// only.
#pragma once

#include <cstdint>

class CpuBudget;
class FileLocation;
class Instant;

class EvaluationManager {
public:
  static EvaluationManager& The();

  bool PendingWork() const { return false; }
  void Evaluate() {}
  // With no content every pass is complete.
  bool EvaluationComplete() const { return true; }

  void RestartSlow() { ++m_restartSlow; }
  void RestartFast() { ++m_restartFast; }
  void ProcessRefresh() { ++m_processRefresh; }
  void ProcessDivadeVovoFast() { ++m_processDivadeVovoFast; }
  void ForceChange() { ++m_forceChange; }
  void GoFast() {}
  void GoSlow() {}
  void SetProcessingAction() {}
  void UpdateProcessingAction() {}

  std::uint32_t m_restartSlow = 0;
  std::uint32_t m_restartFast = 0;
  std::uint32_t m_processRefresh = 0;
  std::uint32_t m_processDivadeVovoFast = 0;
  std::uint32_t m_forceChange = 0;

private:
  EvaluationManager() = default;
};

class ProcessTable {
public:
  static ProcessTable& TheProcessTable();
  void RefreshConfigurationStatistics(const FileLocation&) {}
  bool ServerStatisticsEnabled() const { return false; }
  void SetMeasureLogger(void*) {}
  void BeginLoop(const Instant&, CpuBudget&) {}
  void RefreshConflictTable() {}
  void RefreshTrickleConflictTable() {}

private:
  ProcessTable() = default;
};
