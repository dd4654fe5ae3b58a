// Locks between processes on a data location: LockingDataLocation names the
// location and its two companion lock files, BaseLock is the interface of a
// lock on one, and FileWriteLock is the writer's lock.
//
// A location L has the companion files "L.write" and "L.read", created empty
// when first needed and never removed. A writer holds an exclusive record
// lock on the whole ".write" file; readers hold a record lock on the ".read"
// file while they read. FileWriteLock::Lock takes the ".write" lock and then
// waits until no reader holds the ".read" file; both waits have no time limit
// and pause a few milliseconds between attempts, so a waiting process does
// not occupy a processor.
//
// Guarantees:
// - The locks are open-file-description record locks: they conflict with the
//   classic fcntl/lockf record locks of every other process, and they are not
//   dropped when this process opens and closes the same file through some
//   other descriptor (the "is it locked?" tests below do exactly that).
// - The lock lasts while its FileWriteLock holds it. It belongs to the open
//   file of its descriptor, and a process forked meanwhile shares that open
//   file: the lock ends when the holder releases it or ends AND every such
//   child has run another program (the descriptor is close-on-exec) or
//   ended. Children made while a lock may be held must leave only by exec
//   or _exit.
// - A FileWriteLock does nothing to the lock in a process other than the
//   one that took it: there IsWriteLocked answers false, Unlock and the
//   destructor only close that process's copy of the descriptor (the
//   taker's lock stays), and Lock takes a lock of that process's own.
// - IsDataWriteLocked and IsDataReadLocked answer about OTHER processes: a
//   location whose writer lock this process holds reads as not write-locked.
// - Inside one process the writer lock also excludes threads: a second
//   FileWriteLock on a location this process holds waits until the first
//   releases it (on the same thread that wait never ends: keep one writer
//   lock object per location).
// Failures: a companion file that cannot be opened goes through
// FileErrors::ThrowOpenError (an empty location gives FileNotFoundError); a
// lock request or query that fails for another reason than contention goes
// through FileErrors::ThrowLockError, and the writer lock then holds nothing.
#pragma once

#include <string>

#include <sys/types.h>

#include "FileErrors.h"
#include "FileLocation.h"

class LockingDataLocation : public FileLocation {
public:
  using FileLocation::FileLocation;
  LockingDataLocation() = default;
  explicit LockingDataLocation(const FileLocation& location) : FileLocation(location) {}

  // The storage root (StoragePath::GetStorageLocation).
  static LockingDataLocation MakeRoot();
  // The file "__DirectoryLock" in the location's folder: the location itself
  // when it is an existing folder, otherwise its parent
  // (FileUtilities::DirectoryName).
  static LockingDataLocation MakeDirectoryLockLocation(const LockingDataLocation& location);

  // Whether the location's status can be read (FileItem::TryToGet).
  bool Exists() const;
  // Whether another process holds a write lock on the ".write" file
  // (creating the file when missing).
  bool IsDataWriteLocked() const;
  // Whether another process holds any lock on the ".read" file (creating
  // the file when missing).
  bool IsDataReadLocked() const;
};

bool operator==(const LockingDataLocation& a, const LockingDataLocation& b);

class BaseLock {
public:
  BaseLock() = default;
  explicit BaseLock(const FileLocation& location) : m_location(location) {}
  virtual ~BaseLock() = default;

  BaseLock(const BaseLock&) = delete;
  BaseLock& operator=(const BaseLock&) = delete;

  virtual bool IsLocked(const LockingDataLocation& location) = 0;
  virtual bool IsWriteLocked(const LockingDataLocation& location) = 0;
  virtual void Lock(const LockingDataLocation& location) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

protected:
  FileLocation m_location;
};

class FileWriteLock : public BaseLock {
public:
  // Holds nothing; empty location.
  FileWriteLock() = default;
  // Takes the location and locks it at once.
  explicit FileWriteLock(const LockingDataLocation& location);
  // Unlocks; a failure to unlock is dropped.
  ~FileWriteLock() override;

  // Answers IsWriteLocked.
  bool IsLocked(const LockingDataLocation& location) override;
  // Whether this object holds its lock and the location equals its own.
  bool IsWriteLocked(const LockingDataLocation& location) override;
  // A location other than the current one: releases the current lock first
  // and takes the new location. Then Lock().
  void Lock(const LockingDataLocation& location) override;
  // Takes the writer lock on the current location and returns only when it
  // is held (or throws); nothing when this object holds it already.
  void Lock() override;
  // Like Lock(location), but when another process or thread holds the
  // ".write" lock it answers false at once, holding nothing. Once the
  // ".write" lock is taken it waits for readers as Lock does.
  bool TryLock(const LockingDataLocation& location);
  // Releases the lock when one is held.
  void Unlock() override;
  // The path of a companion lock file of the location where something other
  // than a file stands (a folder, say), on which no lock can be taken; empty
  // when there is none.
  static std::string BlockedCompanion(const FileLocation& location);

private:
  // Lock's work; without wait, contention on ".write" answers false.
  bool Take(bool wait);
  // Whether the lock is held, by this process.
  bool HeldHere() const;
  // In a process that did not take the lock: forgets it (closing this
  // process's copy of the descriptor) and returns true.
  bool DropInherited();

  int m_descriptor = -1;  // the open ".write" file while the lock is held
  pid_t m_owner = 0;      // the process that took it
};
