// Threadable: a reference-counted object whose Main runs on a thread of its
// own, and ThreadableRef, the counted handle that keeps it alive.
//
// Run starts Main once on a detached thread (stack of at least 512 KiB, as
// PortableThread gives); later calls, and a start that fails, do nothing
// (silently: a failed start leaves the object unstarted). The thread holds
// its own reference until Main has returned, so the owner may drop its
// handles at any time; the last reference to go deletes the object through
// its virtual destructor. An exception that leaves Main is caught on the
// thread and recorded; the finished flag is set in either case. The flags
// are set by the thread and read by the owner without a lock; the count
// changes only under the object's own lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "AccessLock.h"

class Threadable {
public:
  Threadable() = default;
  Threadable(const Threadable&) = delete;
  Threadable& operator=(const Threadable&) = delete;

  // The thread's body.
  virtual void Main() = 0;
  virtual ~Threadable() = default;

  // Starts Main on a new thread unless one was started before.
  void Run();

  void ThreadFinished() { m_finished.store(true); }
  void UnhandledException() { m_unhandledException.store(true); }
  bool GetFinished() const { return m_finished.load(); }
  bool GetUnhandledException() const { return m_unhandledException.load(); }
  // Set by nothing in this class; reported to the owner of a download job.
  bool GetTimeoutAbort() const { return m_timeoutAbort.load(); }

  // Change the count under the lock and return the new count; removing
  // leaves a count of 0 at 0.
  std::int32_t AddReference();
  std::int32_t RemoveReference();

private:
  static void* ThreadMain(void* reference);

  AccessLock m_lock;                // guards the count and the started flag
  std::int32_t m_referenceCount = 0;
  bool m_started = false;
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_unhandledException{false};
  std::atomic<bool> m_timeoutAbort{false};
};

class ThreadableRef {
public:
  // Adds a reference when the pointer is not null.
  explicit ThreadableRef(Threadable* threadable = nullptr);
  ThreadableRef(const ThreadableRef& other);
  // Takes the other's object (adding a reference), then gives up its own.
  ThreadableRef& operator=(const ThreadableRef& other);
  // Gives up the reference; the last one deletes the object. An exception
  // from that release is dropped.
  ~ThreadableRef();

  // Forwarders; each does nothing for a null pointer.
  void Main();
  void Run();
  void ThreadFinished();
  void UnhandledException();
  // True for a null pointer.
  bool GetFinished() const;
  bool GetTimeoutAbort() const;

  Threadable* GetThreadable() const { return m_threadable; }

private:
  void Release();

  Threadable* m_threadable;
};
