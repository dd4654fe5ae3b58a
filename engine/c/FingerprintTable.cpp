/*
 * Remembers what non-volatile evaluations inspected, under generation numbers, and packs such a
 * number into a fingerprint that can be looked up later. Store hashes the whole evaluation to one
 * key, then reuses the number that key already has or evicts old entries to make room for a new
 * one. Find copies the remembered inspections out, and InspectionsUnchanged runs them again. The
 * two maps, the eviction queue and the byte total change only under m_lock.
 */
#include "FingerprintTable.h"

#include "EngineWords.h"

namespace engine {

namespace {

constexpr std::uint32_t kCheckMark = 0x6B6C6421;

std::size_t BytesOf(const std::vector<Inspection>& inspections) {
  std::size_t bytes = 128;
  for (const Inspection& inspection : inspections)
    bytes += sizeof(Inspection) + inspection.m_first.m_text.size() + inspection.m_second.m_text.size();
  return bytes;
}

}  // namespace

FingerprintTable& FingerprintTable::The() {
  static FingerprintTable* table = new FingerprintTable();  // lives as long as the library
  return *table;
}

InspectionFingerprint FingerprintTable::Store(std::uint64_t textHash, std::uint64_t resultHash, bool isVolatile,
                                              const std::vector<Inspection>& inspections) {
  InspectionFingerprint fingerprint;
  fingerprint.m_words[2] = static_cast<std::uint32_t>(textHash);
  fingerprint.m_words[3] = static_cast<std::uint32_t>(resultHash);
  if (isVolatile) {
    // Generation 0 is never stored, and the second word 0 keeps it apart
    // from the empty fingerprint.
    fingerprint.m_words[0] = fingerprint.m_words[1] = 0;
    return fingerprint;
  }
  std::uint64_t key = Hash(&textHash, sizeof textHash, Hash(&resultHash, sizeof resultHash));
  for (const Inspection& inspection : inspections) {
    // Hashes the pointer itself, so keys have meaning only within this process.
    key = Hash(&inspection.m_word, sizeof inspection.m_word, key);
    key = HashValue(inspection.m_second, HashValue(inspection.m_first, key));
    key = Hash(&inspection.m_state, sizeof inspection.m_state, key);
  }
  std::lock_guard<std::mutex> hold(m_lock);
  auto known = m_byKey.find(key);
  std::uint32_t generation;
  if (known != m_byKey.end()) {
    generation = known->second;
  } else {
    // At 32768 entries one eviction leaves 32767, and the new entry fills the table again. The
    // empty test ends the loop when nothing is left to evict.
    const std::size_t bytes = BytesOf(inspections);
    while (!m_order.empty() && (m_entries.size() >= kMaxEntries || m_bytes + bytes > kMaxBytes)) EvictOldest();
    generation = m_nextGeneration++;
    // Number 4294967295 is followed by 1, because Find rejects 0.
    if (m_nextGeneration == 0) m_nextGeneration = 1;
    m_entries.erase(generation);  // after a wrap, the oldest holder of the number
    m_entries[generation] = Entry{key, textHash, resultHash, bytes, inspections};
    m_byKey[key] = generation;
    m_order.push_back(generation);
    m_bytes += bytes;
  }
  fingerprint.m_words[0] = generation;
  // Generation 1 gives 0x6B6C6420 here; Find repeats the XOR to reject words that do not belong
  // together.
  fingerprint.m_words[1] = generation ^ kCheckMark;
  return fingerprint;
}

bool FingerprintTable::Find(const InspectionFingerprint& fingerprint, std::uint64_t& textHash,
                            std::vector<Inspection>& inspections) {
  const std::uint32_t generation = fingerprint.m_words[0];
  if (generation == 0 || fingerprint.m_words[1] != (generation ^ kCheckMark)) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  auto entry = m_entries.find(generation);
  if (entry == m_entries.end()) return false;
  if (fingerprint.m_words[2] != static_cast<std::uint32_t>(entry->second.m_textHash) ||
      fingerprint.m_words[3] != static_cast<std::uint32_t>(entry->second.m_resultHash))
    return false;
  // The outputs are written only on success. Copying the inspections lets callers run them again
  // after the lock is released.
  textHash = entry->second.m_textHash;
  inspections = entry->second.m_inspections;
  return true;
}

// m_nextGeneration keeps counting, so a new entry does not take over the number of a fingerprint
// handed out just before.
void FingerprintTable::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_entries.clear();
  m_byKey.clear();
  m_order.clear();
  m_bytes = 0;
}

// The caller holds m_lock and has checked that m_order is not empty.
void FingerprintTable::EvictOldest() {
  const std::uint32_t generation = m_order.front();
  m_order.pop_front();
  auto entry = m_entries.find(generation);
  if (entry == m_entries.end()) return;
  m_bytes -= entry->second.m_bytes;
  auto key = m_byKey.find(entry->second.m_key);
  if (key != m_byKey.end() && key->second == generation) m_byKey.erase(key);
  m_entries.erase(entry);
}

// Stops at the first difference; an empty list counts as unchanged.
bool InspectionsUnchanged(InspectorContext* context, const std::vector<Inspection>& inspections) {
  EvaluationScope scope(context, false);
  for (const Inspection& inspection : inspections)
    if (!SeesSameState(scope, inspection)) return false;
  return true;
}

}  // namespace engine
