// ActionManager: the agent's action engine.
//
// So far it holds no running action and no download-pending list. What is
// here: the connection-event flag (set when the network may have come back,
// so that actions waiting for downloads are looked at again at once), the
// relevant-action list (the advice list hands relevant actions over,
// ordered by message id and then index, each pair once), and the notices of
// the content store: a relevance change asks for a report of changes; a
// removal of message indices drops the actions in the removed run and
// lowers the later indices. Made, it installs itself as the advice list's
// AdviceListActions port. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "AdviceListActions.h"

class MessageLocation;

class ActionManager : public AdviceListActions {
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

  struct RelevantAction {
    unsigned long index;
    std::uint32_t messageId;
  };

  // Inserts {index, id} unless there; sets the entry's location bit 0x10.
  void AddRelevantAction(MessageLocation& location, unsigned long index) override;
  // The message index entries [first, last) were removed.
  void RemoveAdviceIndices(unsigned long first, unsigned long last) override;
  void ClearRelevantActionList() override { m_relevantActions.clear(); }
  const std::vector<RelevantAction>& RelevantActions() const { return m_relevantActions; }
  // A message changed relevance: a report of changes becomes pending.
  void LocationRelevant(const MessageLocation& location, bool relevant);

private:
  ActionManager() { AdviceListActions::port = this; }

  bool m_connectionEvent = false;
  std::vector<RelevantAction> m_relevantActions;
};
