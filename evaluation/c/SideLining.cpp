#include "SideLining.h"

#include "RawInspectorEvaluator.h"

namespace sidelining {

void AddInspectorFingerPrint(SideLinedState& state, const InspectionFingerprint& fingerprint) {
  constexpr std::uint32_t capacity = sizeof state.fingerprints / sizeof state.fingerprints[0];
  if (state.count >= capacity) throw SideLinedStateTooManyFingerprints();
  state.fingerprints[state.count++] = fingerprint;
}

const InspectionFingerprint& GetInspectionFingerprint(const SideLinedState& state, unsigned long index) {
  if (index >= state.count) throw SideLinedStateBadIndex();
  return state.fingerprints[index];
}

bool SeemsUnchanged(const SideLinedState& state, InspectorContext* context) {
  if (state.count == 0) return false;
  for (std::uint32_t i = 0; i < state.count; ++i) {
    if (!RawInspectorEvaluator::Fingerprint_Seems_Unchanged(&state.fingerprints[i], context)) return false;
  }
  return true;
}

}  // namespace sidelining
