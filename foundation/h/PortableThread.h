// PortableThread: a function and its argument on a detached thread of its
// own, and LaunchThread, the fire-and-forget form that throws on failure.
//
// Every thread started here (and by Threadable) is detached, never joined,
// and has at least 512 KiB of stack: the default size, raised to 524288 bytes
// when the default is smaller. An exception that leaves the function is
// caught and dropped on that thread.
//
// A handle from CreatePortableThread is shared by its owner and its thread
// through two flags, each written by one side only and only ever set:
// complete (the function has returned) and abandoned (the owner is done with
// the handle). The owner polls IsComplete as it likes and calls Abandon
// exactly once, whether or not the function has completed, and then never
// touches the handle again; whichever of the two sets its flag last frees
// the handle, so a finished thread ends at once. The function's argument
// must stay valid until the function returns, also after an abandon.
// Abandoning never stops the thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>

#include "Exceptions.h"

// LaunchThread could not start a thread.
DECLARE_SIGNAL(ThreadPoolError);

class PortableThread {
public:
  // The smallest stack a thread is given.
  static constexpr std::size_t cMinimumStackSize = 524288;

  // Starts fn(arg) on a new thread that cleans up after itself. False when
  // fn is null or no thread could be started (one line on standard error).
  static bool RunPortableThread(void (*fn)(void*), void* arg);
  // Starts fn(arg) on a new thread and returns its handle; null when fn is
  // null or no thread could be started (one line on standard error).
  static PortableThread* CreatePortableThread(void (*fn)(void*), void* arg);

  // The start steps shared by every thread of the system: detached, stack
  // raised to cMinimumStackSize, otherwise default attributes. Returns 0, or
  // the error number of the step that failed; with report set, that step is
  // named in one line on standard error.
  static int StartDetachedThread(void* (*routine)(void*), void* arg, bool report);

  // Owner side: gives the handle up (call exactly once).
  void Abandon() {
    m_abandoned.store(true);
    LetGo();
  }
  // Owner side: whether the function has returned.
  bool IsComplete() const { return m_complete.load(); }

  // Thread side: the function has returned.
  void Complete() {
    m_complete.store(true);
    LetGo();
  }
  bool IsAbandoned() const { return m_abandoned.load(); }

  PortableThread(const PortableThread&) = delete;
  PortableThread& operator=(const PortableThread&) = delete;

private:
  PortableThread() = default;
  ~PortableThread() = default;

  static PortableThread* Start(void (*fn)(void*), void* arg, bool abandoned);
  static void* ThreadMain(void* record);

  // The second of owner and thread to let go frees the handle.
  void LetGo() {
    if (m_holders.fetch_sub(1) == 1) delete this;
  }

  std::atomic<bool> m_abandoned{false};
  std::atomic<bool> m_complete{false};
  std::atomic<int> m_holders{2};
};

// Runs fn(arg) on a new thread (through RunPortableThread); an exception
// that leaves fn ends the thread quietly. ThreadPoolError when no thread
// could be started or fn is null.
void LaunchThread(void (*fn)(void*), void* arg);
