// InspectionFingerprint: what the engine hands back with a boolean result so
// that a later test can ask whether the result still stands.
//
// Four unsigned 32-bit words whose meaning only the engine knows. The empty
// fingerprint is 0, 1, 1, 1; the engine never returns it, so a result kept
// with it is always evaluated afresh.
#pragma once

#include <cstdint>

struct InspectionFingerprint {
  std::uint32_t m_words[4] = {0, 1, 1, 1};

  static InspectionFingerprint Zero() {
    InspectionFingerprint zero;
    zero.m_words[1] = zero.m_words[2] = zero.m_words[3] = 0;
    return zero;
  }
  bool IsEmpty() const { return m_words[0] == 0 && m_words[1] == 1 && m_words[2] == 1 && m_words[3] == 1; }
};

inline bool operator==(const InspectionFingerprint& a, const InspectionFingerprint& b) {
  return a.m_words[0] == b.m_words[0] && a.m_words[1] == b.m_words[1] && a.m_words[2] == b.m_words[2] &&
         a.m_words[3] == b.m_words[3];
}
inline bool operator!=(const InspectionFingerprint& a, const InspectionFingerprint& b) { return !(a == b); }

static_assert(sizeof(InspectionFingerprint) == 16, "the engine reads and writes 16 bytes");
