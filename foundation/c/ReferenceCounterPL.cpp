/*
 * Counts holders through a heap counter that is made only at the first copy; a null m_counter
 * means a sole holder. The count is not atomic, so threads sharing it need a lock.
 */
#include "ReferenceCounterPL.h"

ReferenceCounterPL::ReferenceCounterPL(const ReferenceCounterPL& other) { ShareWith(other); }

ReferenceCounterPL& ReferenceCounterPL::operator=(const ReferenceCounterPL& other) {
  if (this != &other) {
    ReleaseHolder();
    ShareWith(other);
  }
  return *this;
}

ReferenceCounterPL::~ReferenceCounterPL() { ReleaseHolder(); }

bool ReferenceCounterPL::IsLastHolder() const { return m_counter == nullptr || *m_counter == 1; }

void ReferenceCounterPL::ReleaseHolder() {
  if (!m_counter) return;
  if (--*m_counter == 0) delete m_counter;
  m_counter = nullptr;
}

void ReferenceCounterPL::ShareWith(const ReferenceCounterPL& other) {
  // The source is counted first, so two holders give 2.
  if (!other.m_counter) other.m_counter = new std::uint32_t(1);
  m_counter = other.m_counter;
  ++*m_counter;
}
