#include "FileWriteLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "AccessLock.h"
#include "FileHandle.h"
#include "FileItem.h"
#include "FileUtilities.h"
#include "MilliSecondSleep.h"
#include "StoragePath.h"

namespace {

// The pause between two attempts of a lock that another process holds.
constexpr unsigned long cLockRetryMilliseconds = 5;

// The ".write" files whose writer lock this process holds, by device and
// inode, so that the "is it locked?" test can leave this process's own lock
// out. Open-file-description locks of one process conflict with each other,
// so without this record the holder would see its own lock as another's.
// Taking or releasing a lock and changing the record happen together under
// the record's lock, and so does the test: it never sees one without the
// other.
class HeldWriteLocks {
public:
  // Never destroyed: a writer lock held in a static object is released by
  // its destructor at exit, possibly after every function-local static is
  // gone.
  static HeldWriteLocks& The() {
    static HeldWriteLocks* const record = new HeldWriteLocks;
    return *record;
  }

  AccessLock& Lock() { return m_lock; }

  // Call these with Lock() held. A held lock is known by the descriptor
  // that holds it, the file that descriptor has open and the process that
  // took it: a forked child inherits the record but holds none of it.
  void Add(int descriptor, const struct stat& file) {
    m_held.push_back({descriptor, file.st_dev, file.st_ino, ::getpid()});
  }
  void Remove(int descriptor) {
    for (auto it = m_held.begin(); it != m_held.end(); ++it) {
      if (it->descriptor == descriptor) {
        m_held.erase(it);
        return;
      }
    }
  }
  bool Holds(const struct stat& file) const {
    const pid_t self = ::getpid();
    for (const Held& held : m_held) {
      if (held.device == file.st_dev && held.inode == file.st_ino && held.owner == self) return true;
    }
    return false;
  }

private:
  struct Held {
    int descriptor;
    dev_t device;
    ino_t inode;
    pid_t owner;
  };

  AccessLock m_lock;
  std::vector<Held> m_held;
};

std::string CompanionPath(const FileLocation& location, const char* suffix) {
  return std::string(location.FullPathName()) + suffix;
}

bool IsContention(int error) { return error == EAGAIN || error == EACCES; }

// Opens (creating it when missing) a companion lock file; throws through
// ThrowOpenError. An empty location has no companion files.
int OpenCompanion(const FileLocation& location, const char* suffix) {
  if (location.FullPathName()[0] == '\0') {
    errno = ENOENT;
    FileErrors::ThrowOpenError(ENOENT);
  }
  const std::string path = CompanionPath(location, suffix);
  const int descriptor = RETRY_open3(path.c_str(), O_RDWR | O_CREAT, 0666);
  if (descriptor == -1) FileErrors::ThrowOpenError(errno);
  return descriptor;
}

// Closes the descriptors, then reports the error number through
// ThrowLockError (whose message reads errno).
[[noreturn]] void CloseAndThrowLockError(int error, int first, int second = -1) {
  RETRY_close(first);
  if (second != -1) RETRY_close(second);
  errno = error;
  FileErrors::ThrowLockError(error);
}

// Whether another process holds a lock on the open file that conflicts with
// a lock of the given type.
bool IsHeldElsewhere(int descriptor, short type) {
  struct flock query = WholeFileLockRequest(type);
  if (RETRY_fcntl(descriptor, F_OFD_GETLK, &query) == -1) CloseAndThrowLockError(errno, descriptor);
  return query.l_type != F_UNLCK;
}

}  // namespace

LockingDataLocation LockingDataLocation::MakeRoot() {
  return LockingDataLocation(StoragePath::GetStorageLocation());
}

LockingDataLocation LockingDataLocation::MakeDirectoryLockLocation(const LockingDataLocation& location) {
  FileItem item;
  if (item.TryToGet(location) && item.IsDirectory()) return LockingDataLocation(location, "__DirectoryLock");
  return LockingDataLocation(FileUtilities::DirectoryName(location), "__DirectoryLock");
}

bool LockingDataLocation::Exists() const {
  FileItem item;
  return item.TryToGet(*this);
}

bool LockingDataLocation::IsDataWriteLocked() const {
  HeldWriteLocks& held = HeldWriteLocks::The();
  AccessLocker locker(held.Lock());
  const int descriptor = OpenCompanion(*this, ".write");
  struct stat file {};
  if (fstat(descriptor, &file) == -1) CloseAndThrowLockError(errno, descriptor);
  if (held.Holds(file)) {
    // This process is the writer, so no other process holds it.
    RETRY_close(descriptor);
    return false;
  }
  // Only a writer conflicts with a read lock.
  const bool locked = IsHeldElsewhere(descriptor, F_RDLCK);
  RETRY_close(descriptor);
  return locked;
}

bool LockingDataLocation::IsDataReadLocked() const {
  // This process never holds a lock on a ".read" file, so every conflicting
  // lock belongs to another process.
  const int descriptor = OpenCompanion(*this, ".read");
  // Any reader conflicts with a write lock.
  const bool locked = IsHeldElsewhere(descriptor, F_WRLCK);
  RETRY_close(descriptor);
  return locked;
}

bool operator==(const LockingDataLocation& a, const LockingDataLocation& b) {
  return static_cast<const FileLocation&>(a) == static_cast<const FileLocation&>(b);
}

FileWriteLock::FileWriteLock(const LockingDataLocation& location) : BaseLock(location) { Lock(); }

FileWriteLock::~FileWriteLock() {
  try {
    Unlock();
  } catch (...) {
  }
}

bool FileWriteLock::IsLocked(const LockingDataLocation& location) { return IsWriteLocked(location); }

bool FileWriteLock::IsWriteLocked(const LockingDataLocation& location) {
  return HeldHere() && static_cast<const FileLocation&>(location) == m_location;
}

bool FileWriteLock::HeldHere() const { return m_descriptor != -1 && m_owner == ::getpid(); }

bool FileWriteLock::DropInherited() {
  if (m_descriptor == -1 || m_owner == ::getpid()) return false;
  // The taker's lock stays: it ends only with the last descriptor of its
  // open file description, and the taker still has one.
  RETRY_close(m_descriptor);
  m_descriptor = -1;
  return true;
}

void FileWriteLock::Lock(const LockingDataLocation& location) {
  if (!(static_cast<const FileLocation&>(location) == m_location)) {
    Unlock();
    m_location = location;
  }
  Lock();
}

void FileWriteLock::Lock() { Take(true); }

std::string FileWriteLock::BlockedCompanion(const FileLocation& location) {
  if (location.FullPathName()[0] == '\0') return std::string();
  for (const char* suffix : {".write", ".read"}) {
    const std::string path = CompanionPath(location, suffix);
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return path;
  }
  return std::string();
}

bool FileWriteLock::TryLock(const LockingDataLocation& location) {
  if (!(static_cast<const FileLocation&>(location) == m_location)) {
    Unlock();
    m_location = location;
  }
  return Take(false);
}

bool FileWriteLock::Take(bool wait) {
  DropInherited();
  if (m_descriptor != -1) return true;

  const int writeFile = OpenCompanion(m_location, ".write");
  int readFile = -1;
  try {
    readFile = OpenCompanion(m_location, ".read");
  } catch (...) {
    RETRY_close(writeFile);
    throw;
  }
  struct stat written {};
  if (fstat(writeFile, &written) == -1) CloseAndThrowLockError(errno, writeFile, readFile);

  HeldWriteLocks& held = HeldWriteLocks::The();

  // Step one: the ".write" lock, which keeps every other writer out.
  for (;;) {
    int error = 0;
    {
      AccessLocker locker(held.Lock());
      struct flock request = WholeFileLockRequest(F_WRLCK);
      if (RETRY_fcntl(writeFile, F_OFD_SETLK, &request) == 0) {
        try {
          held.Add(writeFile, written);
        } catch (...) {
          RETRY_close(writeFile);  // ends the lock just taken
          RETRY_close(readFile);
          throw;
        }
        break;
      }
      error = errno;
    }
    if (!IsContention(error)) CloseAndThrowLockError(error, writeFile, readFile);
    if (!wait) {
      RETRY_close(writeFile);
      RETRY_close(readFile);
      return false;
    }
    MilliSecondSleep(cLockRetryMilliseconds);
  }

  // Step two: wait until no reader holds the ".read" file.
  for (;;) {
    struct flock query = WholeFileLockRequest(F_WRLCK);
    if (RETRY_fcntl(readFile, F_OFD_GETLK, &query) == -1) {
      const int error = errno;
      if (!IsContention(error)) {
        // Closing the ".write" file ends its lock; the record goes with it.
        AccessLocker locker(held.Lock());
        held.Remove(writeFile);
        CloseAndThrowLockError(error, writeFile, readFile);
      }
    } else if (query.l_type == F_UNLCK) {
      break;
    }
    MilliSecondSleep(cLockRetryMilliseconds);
  }

  RETRY_close(readFile);
  m_descriptor = writeFile;  // opened close-on-exec
  m_owner = ::getpid();
  return true;
}

void FileWriteLock::Unlock() {
  if (DropInherited() || m_descriptor == -1) return;

  HeldWriteLocks& held = HeldWriteLocks::The();
  for (;;) {
    int error = 0;
    {
      AccessLocker locker(held.Lock());
      struct flock request = WholeFileLockRequest(F_UNLCK);
      if (RETRY_fcntl(m_descriptor, F_OFD_SETLK, &request) == 0) {
        held.Remove(m_descriptor);
        break;
      }
      error = errno;
      if (!IsContention(error)) {
        // Closing the descriptor ends the lock all the same.
        held.Remove(m_descriptor);
        const int descriptor = m_descriptor;
        m_descriptor = -1;
        CloseAndThrowLockError(error, descriptor);
      }
    }
    MilliSecondSleep(cLockRetryMilliseconds);
  }
  RETRY_close(m_descriptor);
  m_descriptor = -1;
}
