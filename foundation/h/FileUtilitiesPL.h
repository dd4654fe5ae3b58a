// FileUtilitiesPL: the portable layer's folder and temporary-name operations,
// and CloseFileDescriptors for a child about to run another program.
//
// The folder operations fail with the exceptions of FileUtilities. The
// recursive delete never follows a symbolic link found inside the folder: the
// link itself is removed and its target is left alone. Temporary names are
// drawn from a pseudo-random generator seeded once per process; drawing is
// serialised, so any thread may draw. A name is free when nothing, not even a
// dangling link, holds it at the time of the call; nothing is created, so
// another process may take it before the caller does.
#pragma once

#include <functional>

#include "FileLocation.h"
#include "Stringy.h"

class FileUtilitiesPL {
public:
  // chdir; true on success.
  static bool SetCurrentDirectory(const FileLocation& folder);
  // getcwd; the empty location when it fails.
  static FileLocation GetCurrentDirectory();
  // Status unreadable: FileItemError; otherwise the path text before its
  // last "/" (for a file and for a folder alike).
  static FileLocation GetParentDirectory(const FileLocation& location);
  // A name starting with "/" is a full path; otherwise folder + "/" + name.
  static FileLocation GetNamedFileAtLocation(Stringy name, const FileLocation& folder);

  // Removes every entry of the folder: a subfolder with everything below
  // it, a symbolic link itself, a regular file with ForceNonexistence;
  // other kinds (devices, pipes, sockets) are left alone.
  static void MakeDirectoryEmpty(const FileLocation& folder);
  // Removes the plain files of the folder but those keep names (keep may be
  // empty: none is kept), and every symbolic link in it, never followed;
  // subfolders and other kinds stay. The folder is opened without following
  // a link in its own place, and every removal is relative to that open
  // folder: a link where the folder should be is itself removed, and
  // nothing outside the folder is reached. A missing folder has nothing to
  // remove.
  static void RemovePlainFiles(const FileLocation& folder, const std::function<bool(const char* name)>& keep);
  // MakeDirectoryEmpty, then FileUtilities::DeleteDirectory.
  static void RecursivelyDeleteDirectory(const FileLocation& folder);
  // Copies every entry of the source folder below the target folder under
  // the same name: a subfolder is created (it must not exist yet) and copied
  // recursively, anything else is copied with FileUtilities::CopyFile.
  static void RecursivelyCopyDirectoryContents(const FileLocation& source, const FileLocation& target);
  // Folder status unreadable: FileIOError; otherwise moves the file to a
  // fresh temporary name in the folder.
  static void MoveToUnusedLocationInDirectory(const FileLocation& file, const FileLocation& folder);
  // folder + "/tmp" + 8 random capital letters, a name not in use.
  static FileLocation GetTemporaryFileLocation(const FileLocation& folder);
  // A copy of the storage layout's temporary folder. Defined by the storage
  // layout, which owns that folder.
  static FileLocation GetTempDirectory();

private:
  friend class FileUtilities;

  // Empties the folder open as the descriptor folder (which stays open and
  // the caller's): subfolders are emptied and removed, regular files and
  // symbolic links unlinked. Every step is relative to an open folder and
  // never follows a link, so nothing outside the tree is reached even when a
  // folder is swapped for a link meanwhile. Other kinds throw
  // DirectoryNotFoundError when refuseOtherKinds, else stay. Entries go in
  // collation order; one that vanishes meanwhile is skipped.
  static void EmptyOpenFolder(int folder, bool refuseOtherKinds);

  // Whether the generator has been seeded; guarded by the draw's lock.
  static bool randInitialized;
};

// Closes every descriptor numbered first and above. Async-signal-safe: it is
// meant for a freshly forked child of a threaded process, just before exec.
// Such a child shares the parent's open files and their locks (FileWriteLock,
// InterProcessLock): it must leave only by exec or by _exit, never by exit or
// a return from main, which would run the parent's static destructors in it.
void CloseFileDescriptors(long first);
