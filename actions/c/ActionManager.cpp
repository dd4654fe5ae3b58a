#include "ActionManager.h"

#include <algorithm>

#include "MessageLocation.h"
#include "ReportManager.h"

ActionManager& ActionManager::The() {
  static ActionManager manager;
  return manager;
}

void ActionManager::NonTimerTriggerPendingDownloads() { m_connectionEvent = true; }

void ActionManager::AddRelevantAction(MessageLocation& location, unsigned long index) {
  const RelevantAction action{index, location.GetMessageId()};
  const auto before = [](const RelevantAction& a, const RelevantAction& b) {
    return a.messageId != b.messageId ? a.messageId < b.messageId : a.index < b.index;
  };
  const auto place = std::lower_bound(m_relevantActions.begin(), m_relevantActions.end(), action, before);
  if (place == m_relevantActions.end() || place->messageId != action.messageId || place->index != action.index)
    m_relevantActions.insert(place, action);
  location.SetLocationBits(location.GetLocationBits() | locationbits::kRelevantAction);
}

void ActionManager::RemoveAdviceIndices(unsigned long first, unsigned long last) {
  // No action runs yet, so there is none to stop.
  std::vector<RelevantAction> kept;
  kept.reserve(m_relevantActions.size());
  for (RelevantAction action : m_relevantActions) {
    if (action.index >= first && action.index < last) continue;
    if (action.index >= last) action.index -= last - first;
    kept.push_back(action);
  }
  m_relevantActions.swap(kept);
}

void ActionManager::LocationRelevant(const MessageLocation&, bool) { ReportManager::The().SetReportPending(); }
