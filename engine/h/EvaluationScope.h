// EvaluationScope: one evaluation's view of its context.
//
// It finds the context's word groups and interrupter once, by dynamic type,
// asks the interrupter between steps (Yield), calls the trickle and pause
// words between inspections, and records each inspection (word, arguments,
// the state it saw) so that a fingerprint can tell later whether the inputs
// changed. Nothing here catches: a throw of the interrupter or of a word
// passes through unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "EngineValue.h"
#include "EvalContext.h"
#include "InspectorContext.h"
#include "InspectorErrors.h"
#include "InspectorInterrupter.h"

namespace engine {

struct WordEntry;

// One recorded inspection.
struct Inspection {
  const WordEntry* m_word = nullptr;
  Value m_first;
  Value m_second;
  std::uint64_t m_state = 0;
};

class EvaluationScope {
public:
  EvaluationScope(InspectorContext* context, bool record);

  InspectorContext* Context() const { return m_context; }
  bool IsAgentContext() const { return m_agent != nullptr; }
  bool IsToolContext() const { return m_tool != nullptr; }

  // The groups; each throws NoInspectorContext when the context lacks it.
  const InspectorStorageWords& Storage() const;
  const InspectorSiteWords& Sites() const;
  const InspectorProcessWords& Processes() const;
  const InspectorLibraryWords& Libraries() const;
  const InspectorSettingWords& Settings() const;
  const InspectorHostWords& Host() const;
  const AgentInspectorWords& Agent() const;

  // Asks the interrupter whether to go on; after a false answer lets it
  // end the evaluation. Called at least once per step of every loop.
  void Yield();
  // Called before each inspection: yields, and between inspections calls
  // the trickle word (every time) and the pause word (every 64th time).
  void BeforeInspection();
  void Record(const WordEntry& word, const Value& first, const Value& second, std::uint64_t state);
  // The result depends on more than its recorded inputs (time, chance).
  void MarkVolatile() { m_volatile = true; }

  bool Volatile() const { return m_volatile; }
  const std::vector<Inspection>& Inspections() const { return m_inspections; }
  std::uint32_t InterrupterCalls() const { return m_interrupterCalls; }

private:
  InspectorContext* m_context;
  InspectorInterrupter* m_interrupter = nullptr;
  const AgentInspectorContext* m_agent = nullptr;
  const EvalContext* m_tool = nullptr;
  bool m_record;
  bool m_volatile = false;
  std::uint32_t m_inspectionCount = 0;
  std::uint32_t m_interrupterCalls = 0;
  std::vector<Inspection> m_inspections;
};

// Throws NoInspectorContext for a null word.
template <class F>
F Need(F word) {
  if (!word) throw NoInspectorContext();
  return word;
}

}  // namespace engine
