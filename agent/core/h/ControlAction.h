// The interruptions that carry a stop request or a waiting command out of a
// running evaluation: InspectorInterruption, below it DeferredAction, and
// below that ControlAction, which ControlManager::ThrowIfMessage throws.
//
// what() gives the class name. ControlAction carries one 32-bit value,
// always 10 when ControlManager throws it.
#pragma once

#include <cstdint>

#include "Exceptions.h"

DECLARE_EXCEPTION(InspectorInterruption, DebuggableException);
DECLARE_EXCEPTION(DeferredAction, InspectorInterruption);

class ControlAction : public DeferredAction {
public:
  explicit ControlAction(std::uint32_t value) : m_value(value) {}

  const char* what() const noexcept override { return "ControlAction"; }
  std::uint32_t Value() const { return m_value; }

private:
  std::uint32_t m_value;
};
