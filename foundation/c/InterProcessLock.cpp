#include "InterProcessLock.h"

#include <fcntl.h>
#include <unistd.h>

#include "FileHandle.h"

namespace {

bool SetWholeFileLock(int descriptor, short type) {
  struct flock request = WholeFileLockRequest(type);
  return RETRY_fcntl(descriptor, F_OFD_SETLK, &request) == 0;
}

}  // namespace

InterProcessLock::InterProcessLock(const char* path) : m_descriptor(-1), m_owner(::getpid()) {
  if (path) m_descriptor = RETRY_open3(path, O_RDWR | O_CREAT, 0666);  // close-on-exec
  if (m_descriptor == -1) throw InterProcessLockCreateError();
}

InterProcessLock::~InterProcessLock() {
  Unlock();
  RETRY_close(m_descriptor);
}

// A forked child shares the open file, and with it the lock: there the
// object must neither take nor release anything.
bool InterProcessLock::Lock() {
  if (::getpid() != m_owner) return false;
  m_locked = SetWholeFileLock(m_descriptor, F_WRLCK);
  return m_locked;
}

void InterProcessLock::Unlock() {
  if (::getpid() != m_owner) return;
  if (m_locked) m_locked = !SetWholeFileLock(m_descriptor, F_UNLCK);
}
