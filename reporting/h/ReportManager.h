// ReportManager: decides when the agent reports to its relay and what the
// report holds, posts it, and after an accepted report does the bookkeeping
// that makes the next one a report of changes.
//
// Other code only sets its process-wide flags (SetReportPending,
// ForceReport, SetForceColumnUpdate, SetRefreshPending) or sends notices
// (NotifyDeletionAction, NotifyDeletionSite, UnsubscribeSite). A full report
// stays pending until one is accepted, and the marker file of a needed full
// report is set during every post, so a kill during it makes the next
// report full. Failed posts are paced by a retry timer; failures lasting
// past the resist-failure interval force a registration. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Instant.h"
#include "RetryTimer.h"

class AuthenticationHandler;
class ClientMeasureLogger;
class MessageLocation;
class Notation;
class ReportFile;
class Site;

class ReportManager {
public:
  static ReportManager& The();
  ~ReportManager();
  ReportManager(const ReportManager&) = delete;
  ReportManager& operator=(const ReportManager&) = delete;

  void DoWork(ClientMeasureLogger& logger, AuthenticationHandler& authentication);
  bool SendChanges(ClientMeasureLogger& logger, AuthenticationHandler& authentication);
  bool SendAll(ClientMeasureLogger& logger, AuthenticationHandler& authentication);

  void SetReportPending() { m_reportPending = true; }
  bool GetReportPending() const { return m_reportPending; }
  void ClearReportPending() { m_reportPending = false; }
  void ForceReport() { m_forceReport = true; }
  bool GetForceReport() const { return m_forceReport; }
  void ClearForceReport() { m_forceReport = false; }
  void SetRefreshPending();
  bool GetRefreshPending() const { return m_refreshPending; }
  void SetForceColumnUpdate() { m_forceColumnUpdate = true; }
  bool GetForceColumnUpdate() const { return m_forceColumnUpdate; }
  void IgnorePropertySchedules() { m_allProperties = m_ignorePropertySchedules = true; }
  void ResetLastReportFailureTime() { m_firstFailureTime = Instant::Smallest(); }
  const Instant& GetFirstFailureTime() const { return m_firstFailureTime; }
  void MarkAllUserNotify(bool value);

  void UnsubscribeSite(const Site* site);
  void NotifyDeletionAction(unsigned long id, const Site& site);
  void NotifyDeletionSite(const Site& site);

  bool ReportThisRemedon(bool reportAll, MessageLocation& location);
  bool ReportThisProblematicRemedon(const Site* site, Notation& notation);
  // Absolute lines, from the notation files, for the messages of content
  // files that are missing or changed on disk since they were read.
  void AddProblematicFiles(Site* site, const Site** lastHeaderSite, ReportFile& report);
  RetryTimer* GetReportRetryTimer();

  // Seams: the clock (microseconds) for the tests, and the action states
  // brought up to date before a report, which the action manager above
  // installs. Null: the real clock, nothing to prepare.
  static std::int64_t (*s_now)();
  static void (*s_prepareForReport)();
  // Puts every flag, time and the retry timer back to a fresh start.
  void ResetForTests();

private:
  ReportManager() = default;
  bool SendChangesOnce(ClientMeasureLogger& logger, AuthenticationHandler& authentication);
  void AddStateLines(ReportFile& report, bool activations);
  void AddActionSiteFiles(ReportFile& report, const Site& actionSite);
  void AcceptedBookkeeping(const Site* actionSite);
  static Instant Now();

  bool m_reportPending = false;
  bool m_forceReport = false;
  bool m_refreshPending = false;
  bool m_allProperties = false;
  bool m_ignorePropertySchedules = false;
  bool m_forceColumnUpdate = false;
  bool m_activations = false;
  std::uint32_t m_problematicLines = 0;
  Instant m_lastReportTime{0};
  Instant m_lastDoWorkReport{0};
  Instant m_firstFailureTime = Instant::Smallest();
  std::unique_ptr<RetryTimer> m_retryTimer;
  std::uint32_t m_timerMinimum = 0;
  std::uint32_t m_timerResist = 0;
  Instant m_timerChecked;
};

// The action site: the master action site of Site::list, or null.
Site* ReportActionSite();
