// GatherManager: decides when each subscribed site is gathered, and runs
// one synchronisation (Gather::SyncSite) for every site that is due.
//
// A pass gathers the master action sites first, then the other sites in
// list order. Outside a forced pass it is paced (at most one pass a
// minute, unless the network came back or the clock went back) and gated
// by the options (manual only, the user's period of the day). A site is due
// when its last scheduled time plus (repeat count + 1) repeats has passed;
// a repeat of 0 counts as 1 and the sums saturate, so no value of the site
// data file can divide by zero or wrap. A failed site waits 60, 300 or 1800
// seconds before it is tried again: the delay is set before the client-log
// line and the save, neither of which can undo it (on a full disk they are
// lost, and the site stays changed for the next save).
//
// What the pass needs of the layers above (options, the action manager,
// logs, deleting a site, the clock) comes through a GatherPort that the
// agent installs; with none installed the passes do nothing. Main thread
// only.
#pragma once

#include <cstdint>

#include "Instant.h"
#include "STDFileList.h"
#include "Stringy.h"
#include "TransportStatus.h"

class AuthenticationHandler;
class FileLocation;
class Site;

// The checksum by which commands name a site: the CRC-32 of its URL text
// with the fragment.
std::uint32_t SiteURLChecksum(const Site& site);

class GatherPort {
public:
  virtual ~GatherPort() = default;
  virtual Instant Now();
  // Seconds since local midnight of the instant (0 when unknown).
  virtual std::uint32_t LocalSecondsOfDay(const Instant& now);
  virtual bool GatherManualOnly() { return false; }
  virtual bool GatherOnlyDuringUserPeriod() { return false; }
  virtual std::uint32_t GatherUserPeriodStart() { return 21600; }
  virtual std::uint32_t GatherUserPeriodEnd() { return 79200; }
  virtual bool StopRequested() { return false; }
  // The master action site, null when there is none.
  virtual Site* MasterActionSite() { return nullptr; }
  virtual void ClearMasterActionSite() {}
  // The site the running action came from, while that action is not from
  // an action site (no running action: false).
  virtual bool IsBlockedActionOrigin(const Site&) { return false; }
  // The action that runs, or that a take-action dialog waits on, when its
  // message belongs to site: its id and its content file (false: none).
  virtual bool ActionOfInterest(const Site&, std::uint32_t& /*actionId*/, FileLocation& /*contentFile*/) {
    return false;
  }
  // An action runs and came from this site.
  virtual bool IsActionOriginSite(const Site&) { return false; }
  virtual void StopActiveAction() {}
  // The action site is gathered again when the running action ends.
  virtual void GatherAfterAction() {}
  virtual void SetScanForHighPriorityActions() {}
  // Evaluation turns to the action sites (a new action-site version).
  virtual void SetProcessingAction() {}
  virtual void SaveChangedSites() {}
  virtual void SaveSite(Site& site);
  // The gather URL text of a site URL (the mirror rules of the options).
  virtual Stringy BuildGatherUrl(bool /*noMirror*/, const Stringy& siteUrl) { return siteUrl; }
  virtual bool ServerNeedsBrokenUrls() { return false; }
  virtual void DebugLog(const char*) {}
  virtual void ClientLog(const Site&, const char*) {}
  // Deletes the site and its folder.
  virtual void DeleteSite(Site& site);
  virtual void SetFullReportNeeded() {}
  virtual void RestartEvaluationFast() {}
  virtual void NotifyDeletedAction(unsigned long, const Site&) {}
  // The stored action-site epoch ("" when none) and its replacement.
  virtual Stringy StoredEpoch() { return Stringy(); }
  virtual void StoreEpoch(const Stringy&) {}
  // The client reset a changed epoch starts.
  virtual void StartClientReset() {}
  // The action site's staged question list may revise questions: their
  // stored answers are dropped before the new files are taken over.
  virtual void PurgeRevisedQuestionResults() {}
  // One synchronisation of the site.
  virtual TransportStatus SyncSite(Site& site, TransportStatus (*stagedCheck)(const STDFileList&, const Site&),
                                   const char* agent, void (*deleted)(unsigned long, const Site&),
                                   const FileLocation& masthead, const char* gatherUrl, bool brokenUrls,
                                   AuthenticationHandler& auth);
};

class GatherManager {
public:
  static GatherManager& The();

  GatherManager(const GatherManager&) = delete;
  GatherManager& operator=(const GatherManager&) = delete;

  // True only when a site was deleted for code 24 (the pass ends there).
  bool AutomaticGather(bool force, AuthenticationHandler& auth);
  void GatherAll(AuthenticationHandler& auth);
  bool GatherSite(Site& site, AuthenticationHandler& auth);
  void GatherAction(AuthenticationHandler& auth);
  bool GatherMatchingSites(bool& divadeVovo, bool& contentSite, bool& alreadyHave, unsigned long version,
                           unsigned long hash, AuthenticationHandler& auth);

  // The network may have come back: gather every site at the next pass.
  void TriggerNonTimerRetry();
  bool GetGatherNow() const { return m_gatherNow; }
  // The automatic pass that honoured the flag clears it.
  void ClearGatherNow() { m_gatherNow = false; }

  // The callbacks of a synchronisation.
  static TransportStatus CheckStagedDivadeVovo(const STDFileList& list, const Site& site);
  static void CheckDivadeVovoEpoch(const STDFileList& list, const Site& site);
  static void NotifyDeletedAction(unsigned long id, const Site& site);
  static Stringy SiteSynchronizationText(const Site& site, const TransportStatus& status, const Stringy& url);
  static void LogSiteSynchronization(const Site& site, const TransportStatus& status, const Stringy& url);

  // Null: passes do nothing.
  static GatherPort* port;
  // The pacing state.
  Instant m_lastPass;

private:
  GatherManager() = default;
  // False when a gate refuses the pass.
  bool PassAllowed(bool force, const Instant& now);
  // Gathers one site; true when it was deleted.
  bool GatherOne(Site& site, bool force, const Instant& now, AuthenticationHandler& auth);
  // The save after a gather; a failure leaves the site changed.
  void SaveGatheredSite(Site& site);

  bool m_gatherNow = false;
};
