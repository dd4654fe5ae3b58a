/*
 * Works out by casting what the inspector context behind an evaluation offers and hands out its
 * word groups, throwing NoInspectorContext where a group cannot be had. The same object paces the
 * work through Yield and the agent's Trickle and Pause hooks. It also gathers the distinct
 * inspections made, until a volatile word or a full list ends the recording.
 */
#include "EvaluationScope.h"

#include "EngineWords.h"

namespace engine {

EvaluationScope::EvaluationScope(InspectorContext* context, bool record) : m_context(context), m_record(record) {
  if (!context) return;
  m_interrupter = dynamic_cast<InspectorInterrupter*>(context);
  m_agent = dynamic_cast<const AgentInspectorContext*>(context);
  // Tried only when the agent cast fails, so at most one of the two pointers gets set here.
  if (!m_agent) m_tool = dynamic_cast<const EvalContext*>(context);
}

#define KLD_ENGINE_GROUP(Function, Group)                    \
  const Group& EvaluationScope::Function() const {           \
    if (m_agent) return *m_agent;                            \
    if (m_tool) return *m_tool;                              \
    throw NoInspectorContext();                              \
  }
KLD_ENGINE_GROUP(Storage, InspectorStorageWords)
KLD_ENGINE_GROUP(Sites, InspectorSiteWords)
KLD_ENGINE_GROUP(Processes, InspectorProcessWords)
KLD_ENGINE_GROUP(Libraries, InspectorLibraryWords)
KLD_ENGINE_GROUP(Settings, InspectorSettingWords)
KLD_ENGINE_GROUP(Host, InspectorHostWords)
#undef KLD_ENGINE_GROUP

const AgentInspectorWords& EvaluationScope::Agent() const {
  if (m_agent) return *m_agent;
  throw NoInspectorContext();
}

void EvaluationScope::Yield() {
  if (!m_interrupter) return;
  ++m_interrupterCalls;
  if (!m_interrupter->TooSoon()) m_interrupter->ThrowInterruptingEvent();
}

void EvaluationScope::BeforeInspection() {
  Yield();
  if (m_inspectionCount++ > 0 && m_agent) {
    if (m_agent->Trickle) m_agent->Trickle(m_context);
    // The count was raised above: the first inspection skips both hooks, and Pause runs at the
    // 64th, the 128th and so on.
    if (m_inspectionCount % 64 == 0 && m_agent->Pause) m_agent->Pause(m_context);
  }
}

void EvaluationScope::Record(const WordEntry& word, const Value& first, const Value& second, std::uint64_t state) {
  if (word.m_volatile) m_volatile = true;
  if (!m_record || m_volatile) return;
  // A fingerprint keeps a bounded list; an evaluation that inspects more
  // than that is never taken as unchanged.
  if (m_inspections.size() >= 64) {
    m_volatile = true;
    m_inspections.clear();
    return;
  }
  // A repeat with the same word, state and arguments takes no new slot; words are compared by
  // address.
  for (const Inspection& seen : m_inspections)
    if (seen.m_word == &word && seen.m_state == state && SameValue(seen.m_first, first) &&
        SameValue(seen.m_second, second))
      return;
  m_inspections.push_back(Inspection{&word, first, second, state});
}

}  // namespace engine
