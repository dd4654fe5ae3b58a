/*
 * Runs an object's Main on a detached thread and keeps the object alive by counted references. Run
 * gives the new thread a reference of its own; ThreadMain calls Main, then ThreadFinished, and
 * drops that reference last, which may delete the object. m_lock guards both the count and
 * m_started.
 */
#include "Threadable.h"

#include "PortableThread.h"

void Threadable::Run() {
  ThreadableRef* reference = nullptr;
  {
    // The lock must allow a second entry by the same thread, because creating the reference below
    // calls AddReference, which takes it again.
    AccessLocker locker(m_lock);
    if (m_started) return;
    m_started = true;
    // The thread's own reference. The lock is held until the start is over,
    // so the thread cannot drop that reference (and delete the object) while
    // this function still uses the object.
    reference = new ThreadableRef(this);
    if (PortableThread::StartDetachedThread(&Threadable::ThreadMain, reference, false) == 0) return;
    // The start failed, so a later Run may try again.
    m_started = false;
  }
  // Outside the lock: when nothing else refers to the object, this deletes it.
  delete reference;
}

void* Threadable::ThreadMain(void* startReference) {
  ThreadableRef* reference = static_cast<ThreadableRef*>(startReference);
  Threadable* threadable = reference->GetThreadable();
  try {
    threadable->Main();
  } catch (...) {
    threadable->UnhandledException();
  }
  threadable->ThreadFinished();
  delete reference;
  return nullptr;
}

std::int32_t Threadable::AddReference() {
  AccessLocker locker(m_lock);
  return ++m_referenceCount;
}

std::int32_t Threadable::RemoveReference() {
  AccessLocker locker(m_lock);
  // The count stops at 0, so an object with no references also reports 0.
  if (m_referenceCount > 0) --m_referenceCount;
  return m_referenceCount;
}

ThreadableRef::ThreadableRef(Threadable* threadable) : m_threadable(threadable) {
  if (m_threadable) m_threadable->AddReference();
}

ThreadableRef::ThreadableRef(const ThreadableRef& other) : m_threadable(other.m_threadable) {
  if (m_threadable) m_threadable->AddReference();
}

ThreadableRef& ThreadableRef::operator=(const ThreadableRef& other) {
  Threadable* taken = other.m_threadable;
  // The new object is taken before the old one is released, so assigning a reference to itself
  // cannot delete the object in between.
  if (taken) taken->AddReference();
  Release();
  m_threadable = taken;
  return *this;
}

ThreadableRef::~ThreadableRef() { Release(); }

void ThreadableRef::Release() {
  Threadable* threadable = m_threadable;
  m_threadable = nullptr;
  if (!threadable) return;
  try {
    // RemoveReference has let go of m_lock by the time it returns, so the object is not deleted
    // with its own lock held.
    if (threadable->RemoveReference() == 0) delete threadable;
  } catch (...) {
  }
}

void ThreadableRef::Main() {
  if (m_threadable) m_threadable->Main();
}

void ThreadableRef::Run() {
  if (m_threadable) m_threadable->Run();
}

void ThreadableRef::ThreadFinished() {
  if (m_threadable) m_threadable->ThreadFinished();
}

void ThreadableRef::UnhandledException() {
  if (m_threadable) m_threadable->UnhandledException();
}

// A reference without an object counts as finished, and below as told to abort.
bool ThreadableRef::GetFinished() const { return !m_threadable || m_threadable->GetFinished(); }

bool ThreadableRef::GetTimeoutAbort() const { return !m_threadable || m_threadable->GetTimeoutAbort(); }
