// InterProcessLock: a try-lock between processes on one named file.
//
// The file is opened (created when missing, mode 0666 less the umask,
// close-on-exec) when the object is built and stays open until it is
// destroyed. Lock takes an exclusive record lock on the whole file without
// waiting. The lock is an open-file-description lock: it conflicts with the
// classic fcntl/lockf record locks of other processes, is not dropped when
// this process opens and closes the same file elsewhere, and also refuses a
// second InterProcessLock of this process on the same file. It belongs to
// the open file, which a forked child shares: in any process but the one
// that built the object, Lock answers false and Unlock does nothing, and the
// lock ends only when every child forked while it was held has run another
// program (the descriptor is close-on-exec) or ended.
#pragma once

#include <sys/types.h>

#include "Exceptions.h"

// The lock file could not be opened.
DECLARE_SIGNAL(InterProcessLockCreateError);

class InterProcessLock {
public:
  // Throws InterProcessLockCreateError when the file cannot be opened.
  explicit InterProcessLock(const char* path);
  // Unlocks and closes the file.
  ~InterProcessLock();

  InterProcessLock(const InterProcessLock&) = delete;
  InterProcessLock& operator=(const InterProcessLock&) = delete;

  // True, and locked, when the lock was obtained at once; otherwise false
  // and not locked.
  bool Lock();
  // When locked, releases the lock; the object stays locked only when the
  // release fails.
  void Unlock();

private:
  int m_descriptor;
  pid_t m_owner;  // the process that built the object
  bool m_locked = false;
};
