/*
 * Runs gathering passes over the site list: decides whether a pass may start, which sites are due,
 * fetches them and books the result. The public calls mark sites or set flags and, except for
 * TriggerNonTimerRetry, end in AutomaticGather, which asks PassAllowed and then hands the sites to
 * GatherOne. During a sync, control comes back through CheckStagedDivadeVovo and
 * NotifyDeletedAction, which are plain function pointers and therefore reach the outside through
 * the shared static port. That port must be set first; without it the gather calls do nothing. A
 * pass stops as soon as a site is deleted, because its list of pointers is then stale.
 */
#include "GatherManager.h"

#include <ctime>
#include <fstream>
#include <limits>
#include <vector>

#include "Ascii.h"
#include "ChecksumReceiver.h"
#include "DigestReceiver.h"
#include "FileErrors.h"
#include "FileItem.h"
#include "Gather.h"
#include "Site.h"
#include "StoragePath.h"

GatherPort* GatherManager::port = nullptr;

namespace {

constexpr std::int64_t cSecond = 1000000;
constexpr std::int64_t cMinimumPassInterval = 60 * cSecond;
// Equals the longest retry delay set in GatherOne, 1800 seconds, so a mark time further ahead than
// this can't come from an ordinary retry and points to a clock that was set back.
constexpr std::int64_t cClockJumpLimit = 30 * 60 * cSecond;
constexpr char cAgent[] = "Klonda KLDClient";
constexpr char cEpochFilename[] = "DivadeVovoEpoch.txt";

// a + b seconds as microseconds, saturating.
std::int64_t AddSeconds(std::int64_t microseconds, std::uint64_t seconds) {
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Tested before multiplying, since the product could overflow: from 9223372036855 seconds upward
  // the result is the maximum. Below that, 5000000 and 3 seconds give 8000000. A saturated due
  // time lies beyond any real clock reading, so the site counts as not due.
  if (seconds > limit / cSecond) return std::numeric_limits<std::int64_t>::max();
  const std::int64_t add = static_cast<std::int64_t>(seconds) * cSecond;
  if (microseconds > std::numeric_limits<std::int64_t>::max() - add) return std::numeric_limits<std::int64_t>::max();
  return microseconds + add;
}

// The repeat of the site's schedule option, in seconds (0 counts as 1);
// 0 when the option skips the due test (2), -1 when the site is not gathered.
std::int64_t Repeat(const Site& site, const SiteSchedule& schedule) {
  std::uint32_t repeat;
  switch (schedule.m_option) {
    case 0: repeat = schedule.m_publisherRepeat; break;
    case 1: repeat = schedule.m_userRepeat; break;
    case 2: return 0;
    default:
      // Any other option means no gathering for a content site, but an action site falls back to
      // the publisher's repeat.
      if (!site.IsActionSite()) return -1;
      repeat = schedule.m_publisherRepeat;
  }
  return repeat == 0 ? 1 : repeat;
}

}  // namespace

Instant GatherPort::Now() { return Instant::Now(); }

std::uint32_t GatherPort::LocalSecondsOfDay(const Instant& now) {
  // Whole seconds since local midnight, so 01:02:03 gives 3723. A time that can't be converted
  // counts as midnight.
  const std::time_t time = static_cast<std::time_t>(now.Microseconds() / cSecond);
  std::tm local{};
  if (!localtime_r(&time, &local)) return 0;
  return static_cast<std::uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
}

void GatherPort::SaveSite(Site& site) { site.Save(); }

void GatherPort::DeleteSite(Site& site) { Site::DeleteSite(site); }

TransportStatus GatherPort::SyncSite(Site& site, TransportStatus (*stagedCheck)(const STDFileList&, const Site&),
                                     const char* agent, void (*deleted)(unsigned long, const Site&),
                                     const FileLocation& masthead, const char* gatherUrl, bool brokenUrls,
                                     AuthenticationHandler& auth) {
  Gather gather(site);
  return gather.SyncSite(stagedCheck, agent, deleted, masthead, gatherUrl, brokenUrls, auth);
}

// Sums the URL text with its fragment. GatherMatchingSites compares this sum with the hash it is
// given, so both sides must be computed over the same text.
std::uint32_t SiteURLChecksum(const Site& site) {
  ChecksumReceiver checksum;
  checksum.Receive(site.GetURL().TextWithFragment());
  return checksum.GetSum();
}

GatherManager& GatherManager::The() {
  static GatherManager manager;
  return manager;
}

// Tests run from strongest to weakest: force beats everything, while manual-only mode and the user
// period (both ends inclusive) also hold back a pending m_gatherNow. That flag, or a clock now
// behind m_lastPass, skips the one-minute spacing; without the clock test, a clock set back would
// block passes until it caught up.
bool GatherManager::PassAllowed(bool force, const Instant& now) {
  if (force) return true;
  if (port->GatherManualOnly()) return false;
  if (port->GatherOnlyDuringUserPeriod()) {
    const std::uint32_t second = port->LocalSecondsOfDay(now);
    if (second < port->GatherUserPeriodStart() || second > port->GatherUserPeriodEnd()) return false;
  }
  if (m_gatherNow || now < m_lastPass) return true;
  if (now.Microseconds() - m_lastPass.Microseconds() < cMinimumPassInterval) return false;
  m_lastPass = now;
  return true;
}

bool GatherManager::AutomaticGather(bool force, AuthenticationHandler& auth) {
  if (!port) return false;
  const Instant now = port->Now();
  if (!PassAllowed(force, now)) return false;
  // Cleared only once the pass is allowed, so a retry request made during a refused period waits
  // for the next allowed pass.
  m_gatherNow = false;
  m_lastPass = now;

  // Master sites go first because GatherOne copies the master's schedule to other action sites and
  // borrows its masthead. The two loops keep list order within each group.
  std::vector<Site*> order;
  for (Site* site = Site::list; site; site = site->GetNext())
    if (site->IsMasterDivadeVovo()) order.push_back(site);
  for (Site* site = Site::list; site; site = site->GetNext())
    if (!site->IsMasterDivadeVovo()) order.push_back(site);

  for (Site* site : order) {
    if (port->StopRequested()) return false;
    // True means a site was deleted. The remaining pointers in order can't be relied on, so the
    // pass ends here and the after-gather actions stay on their sites for a later pass.
    if (GatherOne(*site, force, now, auth)) return true;
  }

  GatherAfterActionFlags flags = 0;
  for (Site* site = Site::list; site; site = site->GetNext()) {
    // A site whose last sync failed keeps its action until a pass in which it has succeeded. The
    // collected bits are merged, so several sites asking for 0x1 cause one restart.
    if (!site->GetStatistics().m_lastSyncSucceeded || site->GetActionAfterGather() == 0) continue;
    flags |= site->GetActionAfterGather();
    site->SetActionAfterGather(0);
  }
  if (flags & 0x1) port->RestartEvaluationFast();
  // Taken again at the end, so the minimum interval runs from the end of a long pass and not from
  // its start.
  m_lastPass = port->Now();
  return false;
}

// Returns true only when the site was deleted, after which the caller must not touch it; false
// covers not due, skipped, failed and gathered alike. The due test applies even with force, which
// is why the forced callers mark their sites first.
bool GatherManager::GatherOne(Site& site, bool force, const Instant& now, AuthenticationHandler& auth) {
  Site* master = port->MasterActionSite();
  if (site.IsActionSite()) {
    if (!master) return false;
    if (master != &site) {
      // Action sites follow the master's schedule, copied again at each visit so that a change to
      // the master reaches them before the due test. Without a master they are not gathered.
      const SiteSchedule& schedule = master->GetSchedule();
      site.SetScheduleOption(schedule.m_option);
      site.SetUserRepeat(schedule.m_userRepeat);
      site.SetPublisherRepeat(schedule.m_publisherRepeat);
    }
  }
  if (port->IsBlockedActionOrigin(site)) return false;
  Instant scheduled = site.GetStatistics().m_lastScheduled;
  if (now < scheduled) {
    try {
      site.FixInvalidGatherDates();
    } catch (const FileIOError&) {
      // The dates are reset in memory; the save follows with the gather's.
    }
    // Read again because the fix may have changed it; the old value lies in the future and would
    // spoil the due test and the candidate below.
    scheduled = site.GetStatistics().m_lastScheduled;
  }
  const std::int64_t repeat = Repeat(site, site.GetSchedule());
  if (repeat < 0) return false;
  if (repeat == 0) {
    if (!force) return false;
  } else {
    // The site is due after repeat count plus one periods. With a repeat of 3600 and a count of 1,
    // that is 7200 seconds after the last scheduled time. The division guards the product against
    // overflow.
    const std::uint64_t periods = static_cast<std::uint64_t>(site.GetStatistics().m_gatherRepeatCount) + 1;
    const std::uint64_t seconds =
        periods > std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(repeat)
            ? std::numeric_limits<std::uint64_t>::max()
            : periods * static_cast<std::uint64_t>(repeat);
    if (AddSeconds(scheduled.Microseconds(), seconds) > now.Microseconds()) return false;
  }
  // A failed gather sets the mark time as its earliest retry. The non-timer flag overrides the
  // wait; otherwise a mark time too far ahead is pulled to one second from now, so a clock change
  // can't stall the site.
  if (now < site.GetMarkTime() && !site.GetNonTimerGatherFlag()) {
    if (site.GetMarkTime().Microseconds() - now.Microseconds() > cClockJumpLimit)
      site.SetMarkTime(Instant(now.Microseconds() + cSecond));
    return false;
  }
  port->SaveChangedSites();

  const std::int64_t step = repeat == 0 ? 1 : repeat;
  // The new scheduled time stays on the site's own grid, so late passes don't shift it. With a
  // repeat of 3600 and 9000 seconds elapsed, whole is 2 and the candidate is 7200 seconds after
  // the old time. With more than five periods missed, the grid restarts at now.
  const std::int64_t elapsed = (now.Microseconds() - scheduled.Microseconds()) / cSecond;
  const std::int64_t whole = elapsed / step;
  const Instant candidate = whole > 5 ? now : Instant(scheduled.Microseconds() + whole * step * cSecond);

  const ConstData urlText = site.GetURL().TextWithFragment();
  const Stringy gatherUrl = port->BuildGatherUrl(site.IsActionSite(), Stringy(urlText.Chars(), urlText.Length()));
  Stringy debug("Gathering from site ");
  debug += site.GetName();
  port->DebugLog(debug.Text());
  FileLocation masthead;
  // Operator and custom sites use the master's masthead instead of one in their own folder, so
  // without a master they can't be gathered.
  if (!site.IsOperatorSite() && !site.IsCustomSite()) {
    masthead = StoragePath::SiteMastheadLocation(site.GetLocalFolder());
  } else if (master) {
    masthead = StoragePath::SiteMastheadLocation(master->GetLocalFolder());
  } else {
    return false;
  }
  const TransportStatus status =
      port->SyncSite(site, CheckStagedDivadeVovo, cAgent, site.IsActionSite() ? NotifyDeletedAction : nullptr, masthead,
                     gatherUrl.Text(), port->ServerNeedsBrokenUrls(), auth);
  // A client log that cannot be written (a full disk) must not cost the
  // retry bookkeeping below.
  try {
    LogSiteSynchronization(site, status, gatherUrl);
  } catch (const FileIOError&) {
    port->DebugLog("Could not write the synchronization line to the client log.");
  }

  if (status.GetCode() == TransportStatus::eSiteDataCorrupted) {
    // The port must let go of the master before the site is deleted, or it would keep a dangling
    // pointer. After DeleteSite the reference is dead, hence the immediate return.
    if (&site == master) port->ClearMasterActionSite();
    port->DebugLog("Fatal error gathering from site, site deleted.");
    port->DeleteSite(site);
    port->SetFullReportNeeded();
    return true;
  }
  // The site's statistics decide here, not status. A failed non-timer try just drops its flag and
  // leaves the earlier mark time standing.
  if (site.GetStatistics().m_lastSyncSucceeded) {
    site.SetLastScheduled(candidate);
    site.SetNonTimerGatherFlag(false);
    site.SetDirty();
  } else if (site.GetNonTimerGatherFlag()) {
    site.SetNonTimerGatherFlag(false);
  } else {
    const std::uint32_t failures = site.GetStatistics().m_gatherFailures;
    // The wait grows with the failure count: 60 seconds for the first, 300 for the second, 1800
    // from the third on. At exactly four failures the required version is dropped, so later tries
    // no longer ask for it.
    const std::int64_t delay = failures <= 1 ? 60 : failures == 2 ? 300 : 1800;
    if (failures == 4) site.SetRequiredVersion(0);
    // Uses a fresh clock reading, since the sync may have taken long and a delay counted from the
    // start of the pass could already be over.
    site.SetMarkTime(Instant(port->Now().Microseconds() + delay * cSecond));
  }
  SaveGatheredSite(site);
  return false;
}

// As the saving of the changed sites: a site that cannot be saved (a full
// disk) stays changed in memory and goes out with the next save that
// succeeds; the old site data file stays whole meanwhile.
void GatherManager::SaveGatheredSite(Site& site) {
  try {
    port->SaveSite(site);
  } catch (...) {
    port->DebugLog("Failed saving site, setup for full report.");
    try {
      port->SetFullReportNeeded();
    } catch (...) {
    }
  }
}

void GatherManager::GatherAll(AuthenticationHandler& auth) {
  if (!port) return;
  for (Site* site = Site::list; site; site = site->GetNext()) site->MarkForAutomaticGather();
  AutomaticGather(true, auth);
}

// The pass covers other due sites too, and true means that one of them was deleted, possibly this
// one; the caller must then not use its reference.
bool GatherManager::GatherSite(Site& site, AuthenticationHandler& auth) {
  if (!port) return false;
  site.MarkForAutomaticGather();
  return AutomaticGather(true, auth);
}

void GatherManager::GatherAction(AuthenticationHandler& auth) {
  if (!port) return;
  for (Site* site = Site::list; site; site = site->GetNext())
    if (site->IsActionSite() && !site->IsOperatorSite()) site->MarkForAutomaticGather();
  AutomaticGather(true, auth);
}

// True means a pass was requested, not that it fetched the version. Different URLs can share a
// checksum, so the loop handles every match: a site already at the version just sets alreadyHave,
// the others are marked. If no site needs the version, the result is false, even with alreadyHave
// set.
bool GatherManager::GatherMatchingSites(bool& divadeVovo, bool& contentSite, bool& alreadyHave, unsigned long version,
                                        unsigned long hash, AuthenticationHandler& auth) {
  divadeVovo = false;
  contentSite = false;
  alreadyHave = false;
  for (Site* site = Site::list; site; site = site->GetNext()) {
    if (SiteURLChecksum(*site) != hash) continue;
    if (site->GetVersion() == version) {
      alreadyHave = true;
      continue;
    }
    site->SetRequiredVersion(static_cast<std::uint32_t>(version));
    site->MarkForAutomaticGather();
    (site->IsActionSite() ? divadeVovo : contentSite) = true;
  }
  if (!divadeVovo && !contentSite) return false;
  AutomaticGather(true, auth);
  return true;
}

// Starts nothing itself. The next AutomaticGather sees m_gatherNow and skips the spacing, and the
// per-site flag makes GatherOne ignore the retry wait.
void GatherManager::TriggerNonTimerRetry() {
  m_gatherNow = true;
  for (Site* site = Site::list; site; site = site->GetNext()) site->SetNonTimerGatherFlag(true);
}

// Called while new files are staged but not yet final, so a returned failure can hold the new
// version back. An action of interest that is gone from the list or from its new content file is
// stopped; one still present there postpones the gather. If its file is listed but not staged, the
// action simply goes on.
TransportStatus GatherManager::CheckStagedDivadeVovo(const STDFileList& list, const Site& site) {
  if (!site.IsActionSite()) return TransportStatus::Success();
  if (site.IsMasterDivadeVovo()) CheckDivadeVovoEpoch(list, site);
  if (!port) return TransportStatus::Success();
  if (list.Version() != site.GetVersion()) {
    Stringy line("New action site version ");
    line += Stringy(static_cast<unsigned long>(list.Version()));
    port->DebugLog(line.Text());
    port->SetProcessingAction();
  }
  std::uint32_t actionId = 0;
  FileLocation content;
  if (port->ActionOfInterest(site, actionId, content)) {
    if (!Gather::STDFileListFinalLocationInList(list, site, content)) {
      // The action's content file goes with this version.
      port->StopActiveAction();
    } else {
      const FileLocation staged = StoragePath::StageLocation(site.GetGatherFolder(), content.Name());
      if (Gather::STDFileListFindItemOnStage(list, site, staged)) {
        FileItem item;
        if (!item.TryToGet(staged)) {
          // The file is unchanged.
          if (port->IsActionOriginSite(site)) {
            port->GatherAfterAction();
            return TransportStatus(TransportStatus::eActiveActionPreventsGather);
          }
          port->SetScanForHighPriorityActions();
          return TransportStatus::Success();
        }
        ActionExistsReceiver receiver(actionId);
        try {
          WalkContentFile(staged, receiver);
        } catch (...) {
          // A content file that can't be walked fails the gather, since it is unknown whether the
          // running action is still in it.
          return TransportStatus(TransportStatus::eActionParsing);
        }
        if (receiver.m_found) {
          port->GatherAfterAction();
          return TransportStatus(TransportStatus::eActiveActionPreventsGather);
        }
        port->StopActiveAction();
      }
    }
  }
  port->SetScanForHighPriorityActions();
  return TransportStatus::Success();
}

void GatherManager::CheckDivadeVovoEpoch(const STDFileList&, const Site& site) {
  if (!port) return;
  const FileLocation file = StoragePath::StageLocation(site.GetGatherFolder(), cEpochFilename);
  std::ifstream in(file.FullPathName(), std::ios::binary);
  if (!in) {
    port->PurgeRevisedQuestionResults();
    return;
  }
  char bytes[64];
  // At most 64 bytes are read, and the epoch is the first line without its line end: "7\r\n" gives
  // "7".
  in.read(bytes, sizeof bytes);
  std::size_t length = 0;
  const std::size_t got = static_cast<std::size_t>(in.gcount());
  while (length < got && bytes[length] != '\n' && bytes[length] != '\r') ++length;
  const Stringy epoch(bytes, static_cast<unsigned long>(length));
  const Stringy stored = port->StoredEpoch();
  // A first epoch is stored without a reset, as there is nothing to differ from. On a change, the
  // new epoch is stored before the reset starts, so the next check doesn't find the same
  // difference and reset again.
  if (stored.GetLength() == 0) {
    port->StoreEpoch(epoch);
  } else if (!Ascii::EqualIgnoringCase(ConstData(stored.Text(), stored.GetLength()), ConstData(epoch.Text(), epoch.GetLength()))) {
    port->StoreEpoch(epoch);
    port->ClientLog(site, "Action site epoch changed, starting client reset");
    port->StartClientReset();
  }
  port->PurgeRevisedQuestionResults();
}

void GatherManager::NotifyDeletedAction(unsigned long id, const Site& site) {
  if (port) port->NotifyDeletedAction(id, site);
}

// Version 12 gives "Successful Synchronization with RemSite (version 12) - '...'" with the URL in
// quotes. A failure gives the status text, plus the helper text when there is one.
Stringy GatherManager::SiteSynchronizationText(const Site& site, const TransportStatus& status, const Stringy& url) {
  Stringy text;
  if (status.GetSuccess()) {
    text = "Successful Synchronization with RemSite (version ";
    text += Stringy(static_cast<unsigned long>(site.GetVersion()));
    text += ") - '";
    text += url;
    text += "'";
  } else {
    text = "FAILED to Synchronize - ";
    text += status.TransportStatusCodeAsText();
    const Stringy helper = status.TransportStatusHelperText();
    if (helper.GetLength() != 0) {
      text += " - ";
      text += helper;
    }
  }
  return text;
}

void GatherManager::LogSiteSynchronization(const Site& site, const TransportStatus& status, const Stringy& url) {
  if (!port) return;
  const Stringy text = SiteSynchronizationText(site, status, url);
  // The debug log first: it may be on a disk with room when the client
  // log is not.
  port->DebugLog(text.Text());
  port->ClientLog(site, text.Text());
}
