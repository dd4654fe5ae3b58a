#include "ActionManager.h"

#include "MessageLocation.h"
#include "ReportManager.h"

ActionManager& ActionManager::The() {
  static ActionManager manager;
  return manager;
}

void ActionManager::NonTimerTriggerPendingDownloads() { m_connectionEvent = true; }

void ActionManager::DoWork(unsigned long, TimeInterval&) {}

void ActionManager::RemoveFromDownloadPendingList(unsigned long) {}

void ActionManager::RemoveAdviceIndices(std::uint32_t, std::uint32_t) {
  // No action is held by index yet, so there is nothing to stop or shift.
}

void ActionManager::LocationRelevant(const MessageLocation&, bool) { ReportManager::The().SetReportPending(); }
