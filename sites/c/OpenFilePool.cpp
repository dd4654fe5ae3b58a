/*
 * Shares a limited number of open files: one whose last use ends stays open in a free list, ready
 * for reuse, until its place is needed.
 */
#include "OpenFilePool.h"

void PooledFile::Unlink() {
  if (!m_listed) return;
  (m_previousFree ? m_previousFree->m_nextFree : m_pool.freeOpenHead) = m_nextFree;
  (m_nextFree ? m_nextFree->m_previousFree : m_pool.freeOpenTail) = m_previousFree;
  m_nextFree = m_previousFree = nullptr;
  m_listed = false;
}

void PooledFile::PushFront() {
  m_previousFree = nullptr;
  m_nextFree = m_pool.freeOpenHead;
  (m_nextFree ? m_nextFree->m_previousFree : m_pool.freeOpenTail) = this;
  m_pool.freeOpenHead = this;
  m_listed = true;
}

void PooledFile::Open() {
  if (!IsOpen()) {
    // PushFront adds at the head, so the tail has been idle longest. With no free file the count
    // may pass the limit, and Close brings it down again.
    if (m_pool.openCount >= m_pool.maxOpenCount && m_pool.freeOpenTail) m_pool.freeOpenTail->RealClose();
    OpenNow();
    ++m_pool.openCount;
  } else if (m_useCount == 0) {
    Unlink();
  }
  ++m_useCount;
}

void PooledFile::Close() {
  if (m_useCount == 0) return;
  if (--m_useCount > 0 || !IsOpen()) return;
  if (m_pool.openCount > m_pool.maxOpenCount) {
    RealClose();
  } else {
    PushFront();
  }
}

void PooledFile::RealClose() {
  Unlink();
  if (!IsOpen()) return;
  CloseNow();
  --m_pool.openCount;
}
