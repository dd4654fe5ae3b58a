// AdviceEntries: the advice list's entries by index, kept with one gap of
// unused slots, so that taking a run out next to where the last one was
// taken out (the background walk side-lines one file after another) moves
// only the entries between the two runs instead of every later entry.
//
// An index counts the entries before it, the gap left out. Entries move in
// memory (MessageLocation::Transfer) only when a run is taken out. Slots in
// the gap hold emptied locations, without cache entries; once the gap holds
// more slots than there are entries it is given back. Main thread only.
#pragma once

#include <cstdint>
#include <utility>

#include "ExtensibleArray.h"
#include "MessageLocation.h"

class AdviceEntries {
public:
  AdviceEntries() = default;
  ~AdviceEntries() { Release(Count()); }
  AdviceEntries(const AdviceEntries&) = delete;
  AdviceEntries& operator=(const AdviceEntries&) = delete;

  std::uint32_t Count() const { return m_slots.Length() - m_gapLength; }
  MessageLocation& operator[](std::size_t i) { return m_slots[Slot(i)]; }
  const MessageLocation& operator[](std::size_t i) const { return m_slots[Slot(i)]; }

  // A new last entry built from the arguments; nothing changes when the
  // constructor throws.
  template <typename... Args>
  MessageLocation* Append(Args&&... args) {
    return m_slots.Allocate(std::forward<Args>(args)...);
  }
  // Takes out the entries [first, last), whose cache entries are gone; the
  // later ones come down by the run's length.
  void TakeOut(std::uint32_t first, std::uint32_t last);
  // Destroys the last count entries.
  void Release(std::uint32_t count);

private:
  std::size_t Slot(std::size_t i) const { return i < m_gapStart ? i : i + m_gapLength; }
  // The gap to lie before the entry at the index (or the end).
  void MoveGapTo(std::uint32_t index);
  void CloseGap();

  ExtensibleArray<MessageLocation, 20> m_slots;
  std::uint32_t m_gapStart = 0;
  std::uint32_t m_gapLength = 0;
};
