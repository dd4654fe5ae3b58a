// ReferenceCounterPL: one count shared by every copy of an object, so that
// the last copy can tell it is the last.
//
// A holder without a counter is the only holder. Copying a holder gives the
// source a heap counter of 1 when it has none, then the copy shares it and
// adds 1. Releasing a holder takes 1 off and frees the counter at 0. The count
// is not locked: all copies of one object belong to one thread at a time.
#pragma once

#include <cstdint>

class ReferenceCounterPL {
public:
  ReferenceCounterPL() = default;
  ReferenceCounterPL(const ReferenceCounterPL& other);
  // Releases this holder, then shares the other's count; self-assignment
  // changes nothing.
  ReferenceCounterPL& operator=(const ReferenceCounterPL& other);
  virtual ~ReferenceCounterPL();

protected:
  // No counter, or a count of 1.
  bool IsLastHolder() const;
  // Takes this holder out of the count; it is then the only holder of
  // nothing shared (no counter).
  void ReleaseHolder();
  // Joins the other's count (creating it with 1 when the other has none).
  // Call only on a holder without a counter.
  void ShareWith(const ReferenceCounterPL& other);

private:
  // Shared by the copies; null until first copied. Copying a const holder
  // creates it, so it is mutable: it is bookkeeping, not the holder's value.
  mutable std::uint32_t* m_counter = nullptr;
};
