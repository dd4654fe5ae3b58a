// GatherManager: decides when each subscribed site is gathered.
//
// So far only its gather-now flag is here: TriggerNonTimerRetry sets it and
// marks every site of Site::list for a gather before its retry time, so that
// the next automatic pass skips its pacing test. The gather passes
// themselves are not built yet; nothing clears the flag but
// ClearGatherNow. Main thread only.
#pragma once

class GatherManager {
public:
  static GatherManager& The();

  GatherManager(const GatherManager&) = delete;
  GatherManager& operator=(const GatherManager&) = delete;

  // The network may have come back: gather every site at the next pass.
  void TriggerNonTimerRetry();
  bool GetGatherNow() const { return m_gatherNow; }
  // The automatic pass that honoured the flag clears it.
  void ClearGatherNow() { m_gatherNow = false; }

private:
  GatherManager() = default;

  bool m_gatherNow = false;
};
