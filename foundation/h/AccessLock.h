// AccessLock: a recursive mutex between the threads of one process, and
// AccessLocker, its scoped holder.
//
// The thread that holds an AccessLock may lock it again; it becomes free when
// it has been unlocked as often as it was locked. An AccessLocker locks in its
// constructor and unlocks in its destructor, so the lock is released on every
// way out of the scope, an exception included. Failures of the underlying
// mutex calls are not reported. Neither class is copied.
#pragma once

#include <pthread.h>

class AccessLock {
public:
  AccessLock();
  ~AccessLock();

  AccessLock(const AccessLock&) = delete;
  AccessLock& operator=(const AccessLock&) = delete;

  void Lock();
  void Unlock();

private:
  pthread_mutex_t m_mutex;
};

class AccessLocker {
public:
  explicit AccessLocker(AccessLock& lock) : m_lock(lock) { m_lock.Lock(); }
  ~AccessLocker() { m_lock.Unlock(); }

  AccessLocker(const AccessLocker&) = delete;
  AccessLocker& operator=(const AccessLocker&) = delete;

private:
  AccessLock& m_lock;
};
