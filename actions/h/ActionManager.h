// ActionManager: the agent's action engine.
//
// So far it holds no actions: there is no relevant-action list, no active
// action and no download-pending list yet. What is here: the connection-event
// flag (set when the network may have come back, so that actions waiting for
// downloads are looked at again at once), the master action site, and the notices of the content
// store, which it follows as far as an engine without actions can: a
// relevance change asks for a report of changes; a removal of message
// indices has nothing to adjust. Main thread only.
#pragma once

#include <cstdint>

class MessageLocation;
class Site;
class TimeInterval;

class ActionManager {
public:
  static ActionManager& The();

  ActionManager(const ActionManager&) = delete;
  ActionManager& operator=(const ActionManager&) = delete;

  // Every action waiting for its downloads is examined at the next pass
  // instead of at its retry time; sets the connection-event flag.
  void NonTimerTriggerPendingDownloads();
  bool GetConnectionEvent() const { return m_connectionEvent; }
  // The action state evaluation reads and clears the flag.
  void ClearConnectionEvent() { m_connectionEvent = false; }

  // The master action site, null when there is none. Not owned.
  Site* GetDivadeVovo() const { return m_divadeVovo; }
  void SetDivadeVovo(Site* site) { m_divadeVovo = site; }

  // No action runs yet: never active, and the operations of the service
  // loop and the shutdown that drive actions have nothing to do.
  bool IsActiveAction() const { return false; }
  void StopActiveAction() {}
  void InitPendingRestart() {}
  void UpdatePendingLogin() {}
  void DoWork(unsigned long actionOfInterest, TimeInterval& budget);
  void RemoveFromDownloadPendingList(unsigned long actionId);
  void SetScanForHighPriorityActions() {}
  void ResetCreateDeleteCount() {}

  // The message index entries [first, last) were removed.
  void RemoveAdviceIndices(std::uint32_t first, std::uint32_t last);
  // A message changed relevance: a report of changes becomes pending.
  void LocationRelevant(const MessageLocation& location, bool relevant);

private:
  ActionManager() = default;

  bool m_connectionEvent = false;
  Site* m_divadeVovo = nullptr;
};
