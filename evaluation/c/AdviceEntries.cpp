#include "AdviceEntries.h"

void AdviceEntries::TakeOut(std::uint32_t first, std::uint32_t last) {
  if (first >= last) return;
  MoveGapTo(last);
  m_gapStart = first;
  m_gapLength += last - first;
  // Moving the gap to the end costs at most the entries there are, which
  // is fewer than the slots taken out since it was last given back.
  if (m_gapLength > Count()) CloseGap();
}

void AdviceEntries::Release(std::uint32_t count) {
  CloseGap();
  m_slots.Release(count);
}

void AdviceEntries::MoveGapTo(std::uint32_t index) {
  if (m_gapLength != 0) {
    // Entries between the two places cross the gap, the nearer end first
    // so that none is overwritten.
    for (std::uint32_t i = m_gapStart; i > index; --i)
      MessageLocation::Transfer(&m_slots[i - 1], &m_slots[i - 1 + m_gapLength]);
    for (std::uint32_t i = m_gapStart; i < index; ++i)
      MessageLocation::Transfer(&m_slots[i + m_gapLength], &m_slots[i]);
  }
  m_gapStart = index;
}

void AdviceEntries::CloseGap() {
  if (m_gapLength == 0) return;
  MoveGapTo(Count());
  m_slots.Release(m_gapLength);
  m_gapLength = 0;
  m_gapStart = Count();
}
