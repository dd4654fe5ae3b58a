// ReportManager: sends the agent's reports to its relay.
//
// So far only two of its process-wide flags are here: a report of changes is
// wanted (SetReportPending), and the next report need not wait for the
// minimum report interval (ForceReport). Building and posting reports is not
// built yet, so nothing clears the flags but the Clear calls, which the
// report code will make once a report was sent or refused. Main thread only.
#pragma once

class AuthenticationHandler;
class ClientMeasureLogger;

class ReportManager {
public:
  static ReportManager& The();

  ReportManager(const ReportManager&) = delete;
  ReportManager& operator=(const ReportManager&) = delete;

  // Reports of changes or of everything, and the pass that posts due
  // reports: nothing is posted yet.
  void SendChanges(ClientMeasureLogger&, AuthenticationHandler&) {}
  void SendAll(ClientMeasureLogger&, AuthenticationHandler&) {}
  void IgnorePropertySchedules() {}
  void DoWork(ClientMeasureLogger&, AuthenticationHandler&) {}

  // The next report goes out without waiting for the minimum interval.
  void ForceReport() { m_forceReport = true; }
  bool GetForceReport() const { return m_forceReport; }
  void ClearForceReport() { m_forceReport = false; }

  // A report of changes is wanted (an action's state or relevance changed).
  void SetReportPending() { m_reportPending = true; }
  bool GetReportPending() const { return m_reportPending; }
  void ClearReportPending() { m_reportPending = false; }

private:
  ReportManager() = default;

  bool m_reportPending = false;
  bool m_forceReport = false;
};
