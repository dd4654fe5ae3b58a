// The download-pending list: the actions that wait for their files on the relay, and when to ask it again.
#include "ActionManager.h"

#include "ActionManagerHelpers.h"
#include "ActionPorts.h"
#include "MessageLocation.h"
#include "ReportManager.h"
#include "Site.h"

using namespace actionmanager;

namespace {

// The wait that DownloadsAvailable gives an entry it adds or renews itself; entries from
// AddToDownloadPendingList bring their own interval.
constexpr TimeInterval cPendingRecheck(600LL * 1000000);

}  // namespace

// Lets the next DownloadsAvailable call for each listed action ask the relay at once, without
// waiting out its interval.
void ActionManager::NonTimerTriggerPendingDownloads() {
  for (PendingDownload& entry : m_pendingList) entry.triggered = true;
  m_connectionEvent = true;
}

const ActionManager::PendingDownload* ActionManager::FindPendingDownload(unsigned long actionId) const {
  for (const PendingDownload& entry : m_pendingList)
    if (entry.actionId == actionId) return &entry;
  return nullptr;
}

void ActionManager::AddToDownloadPendingList(unsigned long actionId, const TimeInterval& interval) {
  // An action already listed keeps its old start time and interval; the new interval is dropped.
  if (FindPendingDownload(actionId)) return;
  Debug(actionId, "Adding to pending list.");
  m_pendingList.push_front(
      PendingDownload{static_cast<std::uint32_t>(actionId), ActionPorts::The().Now(), interval, false});
}

void ActionManager::RemoveFromDownloadPendingList(unsigned long actionId) {
  m_pendingList.remove_if([&](const PendingDownload& entry) { return entry.actionId == actionId; });
}

bool ActionManager::DownloadsAvailable(unsigned long actionId, DownloadConfiguration& configuration) {
  ActionPorts& ports = ActionPorts::The();
  const Instant now = ports.Now();
  const PendingDownload* found = FindPendingDownload(actionId);
  if (found && !found->triggered) {
    // With added at 1000 and an interval of 600, a time of 500 still waits, but 400 or less is
    // taken as a clock set back. The relay is then asked at once, as the wait could otherwise last
    // far longer than the interval.
    const bool clockWentBack = !(found->added - found->interval < now);
    if (!clockWentBack && now < found->added + found->interval) return false;
  }
  const auto id = static_cast<std::uint32_t>(actionId);
  if (found) {
    // The copy is needed because the removal below destroys the entry that found points to.
    const PendingDownload old = *found;
    RemoveFromDownloadPendingList(actionId);
    if (ports.RelayDownloadsAvailable(id, configuration)) return true;
    // A triggered ask is an extra one: the entry gets its old start and interval back, so its
    // regular turn does not move. An entry whose wait ran out starts a new wait from now.
    if (old.triggered) {
      m_pendingList.push_front(PendingDownload{id, old.added, old.interval, false});
    } else {
      m_pendingList.push_front(PendingDownload{id, now, cPendingRecheck, false});
    }
    return false;
  }
  if (ports.RelayDownloadsAvailable(id, configuration)) return true;
  m_pendingList.push_front(PendingDownload{id, now, cPendingRecheck, false});
  return false;
}

void ActionManager::LocationRelevant(const MessageLocation& location, bool relevant) {
  if (!relevant && location.GetSite() && location.GetSite()->IsAnyDivadeVovo()) {
    RemoveFromDownloadPendingList(location.GetMessageId());
    Debug(location.GetMessageId(), "removed from pending list (no longer relevant)");
  }
  ReportManager::The().SetReportPending();
}
