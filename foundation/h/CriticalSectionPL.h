// CriticalSectionPL: a recursive mutex that hands out copyable tokens.
//
// GetToken locks the section and returns a CriticalSectionTokenPL; copies of
// that token share one count, and the section stays locked until the last of
// them is destroyed. The holding thread may take further tokens (the mutex is
// recursive). The shared count is not atomic: all copies of one token stay on
// the thread that took it. A section must outlive its tokens.
#pragma once

#include "AccessLock.h"
#include "ReferenceCounterPL.h"

class CriticalSectionTokenPL : public ReferenceCounterPL {
public:
  // Locks the lock; the new token is the only holder.
  explicit CriticalSectionTokenPL(AccessLock& lock);
  // Shares the other's hold on the lock (no second lock is taken).
  CriticalSectionTokenPL(const CriticalSectionTokenPL& other) = default;
  // Unlocks when this is the last holder; then leaves the count.
  ~CriticalSectionTokenPL() override;

  // A token keeps the lock it was made for.
  CriticalSectionTokenPL& operator=(const CriticalSectionTokenPL&) = delete;

private:
  AccessLock* m_lock;
};

class CriticalSectionPL {
public:
  CriticalSectionPL() = default;
  ~CriticalSectionPL() = default;

  CriticalSectionPL(const CriticalSectionPL&) = delete;
  CriticalSectionPL& operator=(const CriticalSectionPL&) = delete;

  // Locks the section and returns a token that refers to it. The mutex is
  // changed by a const section too: locking is not part of its value.
  CriticalSectionTokenPL GetToken() const { return CriticalSectionTokenPL(m_lock); }

private:
  mutable AccessLock m_lock;
};
