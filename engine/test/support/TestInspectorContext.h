// The engine tests' context: the agent's kind of context with every word
// null (a test sets the ones it needs) and a recording interrupter.
//
// The interrupter counts its calls; it answers false from TooSoon on call
// number m_falseOnCall (0: never), and throws a ControlAction(m_throwValue)
// on call number m_throwOnCall and every later one (0: never).
#pragma once

#include <cstdint>

#include "ControlAction.h"
#include "EvalContext.h"
#include "InspectorContext.h"
#include "InspectorInterrupter.h"

namespace enginetest {

class TestInspectorContext : public AgentInspectorContext, public InspectorInterrupter {
public:
  bool TooSoon() const override {
    ++m_tooSoonCalls;
    if (m_throwOnCall && m_tooSoonCalls >= m_throwOnCall) throw ControlAction(m_throwValue);
    return !(m_falseOnCall && m_tooSoonCalls == m_falseOnCall);
  }
  void ThrowInterruptingEvent() const override { ++m_interruptingEventCalls; }

  std::uint32_t m_falseOnCall = 0;
  std::uint32_t m_throwOnCall = 0;
  std::uint32_t m_throwValue = 10;
  mutable std::uint32_t m_tooSoonCalls = 0;
  mutable std::uint32_t m_interruptingEventCalls = 0;
};

}  // namespace enginetest
