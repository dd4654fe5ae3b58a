// AdviceListActions: what the advice list tells the action manager, which
// lives above it. The action manager installs itself as
// AdviceListActions::port when it is made; while none is installed the
// notices go nowhere.
#pragma once

class MessageLocation;

class AdviceListActions {
public:
  virtual ~AdviceListActions() = default;
  // Adds {index, id} to the relevant-action list and sets location bit 0x10.
  virtual void AddRelevantAction(MessageLocation& location, unsigned long index) = 0;
  // The indices [first, last) are going away.
  virtual void RemoveAdviceIndices(unsigned long first, unsigned long last) = 0;
  virtual void ClearRelevantActionList() = 0;

  static AdviceListActions* port;
};
