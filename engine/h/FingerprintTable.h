// FingerprintTable: what the engine remembers of each fingerprint it handed
// out: the expression's text hash, its result hash and the inspections the
// evaluation made.
//
// Process-wide and locked. Bounded both in entries and in the bytes of the
// arguments kept; the oldest entries go first, and a fingerprint whose entry
// is gone (or was never handed out) is unknown, which the Seems_Unchanged
// functions answer with false. Equal evaluations (same text, results and
// inspected states) share one entry, so re-evaluating unchanged content does
// not grow the table.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "EvaluationScope.h"
#include "InspectionFingerprint.h"

namespace engine {

class FingerprintTable {
public:
  static FingerprintTable& The();

  // A fingerprint for this evaluation; a volatile one gets a fingerprint
  // that is never known.
  InspectionFingerprint Store(std::uint64_t textHash, std::uint64_t resultHash, bool isVolatile,
                              const std::vector<Inspection>& inspections);
  // False for an unknown fingerprint; else its text hash and inspections.
  bool Find(const InspectionFingerprint& fingerprint, std::uint64_t& textHash, std::vector<Inspection>& inspections);
  // Forgets everything (tests of the bounds).
  void Clear();

  static constexpr std::size_t kMaxEntries = 32768;
  static constexpr std::size_t kMaxBytes = 32u << 20;

private:
  struct Entry {
    std::uint64_t m_key;
    std::uint64_t m_textHash;
    std::uint64_t m_resultHash;
    std::size_t m_bytes;
    std::vector<Inspection> m_inspections;
  };

  void EvictOldest();

  std::mutex m_lock;
  std::uint32_t m_nextGeneration = 1;
  std::unordered_map<std::uint32_t, Entry> m_entries;
  std::unordered_map<std::uint64_t, std::uint32_t> m_byKey;
  std::deque<std::uint32_t> m_order;
  std::size_t m_bytes = 0;
};

// Runs the inspections again on the context; true when each sees what it saw.
bool InspectionsUnchanged(InspectorContext* context, const std::vector<Inspection>& inspections);

}  // namespace engine
