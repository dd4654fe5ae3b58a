// The operations on a side-lined content file's fingerprints
// (SideLinedState, kept in the MessageFile): a file stays side-lined while
// every stored fingerprint seems unchanged to the engine.
#pragma once

#include "Exceptions.h"
#include "MessageFile.h"
#include "Site.h"

class InspectorContext;

// An index at or past the count of stored fingerprints.
DECLARE_EXCEPTION(SideLinedStateBadIndex, DebuggableException);

namespace sidelining {

// Appends one; a fourth throws SideLinedStateTooManyFingerprints.
void AddInspectorFingerPrint(SideLinedState& state, const InspectionFingerprint& fingerprint);
const InspectionFingerprint& GetInspectionFingerprint(const SideLinedState& state, unsigned long index);
// False without fingerprints; otherwise true only when the engine finds
// every one unchanged, asked in order up to the first that is not.
bool SeemsUnchanged(const SideLinedState& state, InspectorContext* context);

}  // namespace sidelining
