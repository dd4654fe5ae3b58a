/*
 * Locks on construction and unlocks when the last holder is destroyed.
 */
#include "CriticalSectionPL.h"

CriticalSectionTokenPL::CriticalSectionTokenPL(AccessLock& lock) : m_lock(&lock) { m_lock->Lock(); }

CriticalSectionTokenPL::~CriticalSectionTokenPL() {
  if (IsLastHolder()) m_lock->Unlock();
  ReleaseHolder();
}
