// FileUtilities: the one set of operations through which the system deletes,
// copies, moves and creates files and folders.
//
// Each operation tests its preconditions in a fixed order and reports every
// failure by throwing a class of the file family (FileErrors.h), or
// FileItemError where a status read of the source is required; system-call
// failures go through the common errno table. "Empty" below means that the
// location's path text is empty. No operation takes a lock, and an existence
// test and the call that follows it are separate calls, so another process
// acting in between makes the second one fail with its mapped errno.
//
// What is left behind on failure:
// - a copy that fails after creating its target leaves the target, empty or
//   partial; a move across file systems deletes the source only after the
//   copy succeeded;
// - the guarded tree delete never removes anything that does not lie below
//   the registered data folder (see DeleteBelowDataDirectoryTree).
// Every descriptor opened here is close-on-exec. Each operation has a free
// function of the same name and arguments below.
#pragma once

#include <cstdint>

#include "ComputerName.h"
#include "FileErrors.h"
#include "FileLocation.h"
#include "FileUtilitiesPL.h"

// A size that does not fit the 32-bit figure that carries it.
DECLARE_EXCEPTION(FileSizeOverflow, FileIOError);

class FileUtilities {
public:
  // Empty: FileNotFoundError (no system call). Unlinks the path.
  static void DeleteFile(const FileLocation& location);
  // Nothing when the status cannot be read (missing, or a dangling link);
  // a regular file goes with DeleteFile, a folder with DeleteDirectory (so
  // it must be empty); anything else is left alone.
  static void ForceNonexistence(const FileLocation& location);
  // Removes what is at the name itself, never what a link there points to:
  // a file or a link (a dangling one too) is unlinked, a folder removed (it
  // must be empty); nothing when the name is free. For the agent's own files
  // of fixed name, before it writes them.
  static void RemoveEntry(const FileLocation& location);
  // For the agent's own files of fixed name below the data folder: a folder
  // standing where the file goes (a damaged tree) is removed with all it
  // holds, as DeleteBelowDataDirectoryTree does, so that the file can be
  // made again. A file, a link or nothing there is left as it is.
  static void RemoveFolderInPlaceOfFile(const FileLocation& location);

  // Copies a regular file to a new file: source status unreadable:
  // FileItemError; not a regular file: FileNotFoundError; the target exists:
  // FileExistsError (left unchanged). The target is created with mode 0666
  // less the umask and gets the source's modification time (whole seconds).
  static void CopyFile(const FileLocation& source, const FileLocation& target);
  // The same, but an existing target is emptied and overwritten. A target
  // that is the source itself (the same device and inode: the same path, a
  // hard link, a symbolic link to it) throws FileCopyError and is left whole.
  static void ForceCopyFile(const FileLocation& source, const FileLocation& target);

  // Either text empty: FileMoveError; source status unreadable:
  // FileItemError; not a regular file: FileNotFoundError; the target exists:
  // FileExistsError. Renames; across file systems copies (as CopyFile) and
  // then deletes the source.
  static void MoveFile(const FileLocation& source, const FileLocation& target);
  // Source missing: FileNotFoundError; the target exists and is not a
  // regular file: DirectoryFoundError; a target that is the source itself
  // (the same device and inode) is left as it is, and nothing else is done.
  // Then as MoveFile, except that a regular target (or a link there) is
  // replaced by the one rename, never deleted first: at every moment the
  // target's name holds the old file or the new one. Across file systems
  // the source is copied beside the target, forced to the disk and renamed
  // over it, and then deleted.
  static void ForceMoveFile(const FileLocation& source, const FileLocation& target);

  // Empty or not a folder: DirectoryNotFoundError; status unreadable:
  // FileItemError. Removes the folder, which must be empty.
  static void DeleteDirectory(const FileLocation& location);

  // Removes the folder tree at the location, the folder itself included.
  // The location is refused with DirectoryNotFoundError, before anything is
  // removed, when its path is empty, holds "..", does not hold word
  // (cRESERVED_DIRECTORY_DATA when null; compared ignoring ASCII case), is
  // itself a symbolic link or not a folder, or does not resolve (realpath)
  // to a folder strictly below the real path of the data folder registered
  // with SetDataLocation (none registered: every location is refused).
  // A missing location is no error. The walk never follows a symbolic link:
  // a link inside the tree is removed itself, and its target is untouched.
  // An entry that is neither a regular file, a folder nor a link
  // (a device, a pipe, a socket) throws DirectoryNotFoundError, leaving the
  // entries not yet reached.
  static void DeleteBelowDataDirectoryTree(const FileLocation& location, const char* word = nullptr);
  // Registers the data folder below which DeleteBelowDataDirectoryTree may
  // act. The storage layout registers its data folder when it builds it; any
  // thread may call this and the guarded delete at any time.
  static void SetDataLocation(const FileLocation& dataFolder);

  // Empty: DirectoryNotFoundError; anything exists there: FileExistsError.
  // Creates the folder with mode 0777 less the umask; a missing parent
  // gives FileNotFoundError.
  static void CreateDirectory(const FileLocation& location);
  // Empty, or something other than a folder there: DirectoryNotFoundError;
  // a folder there: nothing; otherwise creates it. Parents are not created.
  static void ForceDirectoryExistence(const FileLocation& location);
  // The same for a folder of the agent's own that nothing may redirect: a
  // symbolic link in its place (to a folder or not) is removed, never
  // followed, and a real folder is made.
  static void ForceRealDirectoryExistence(const FileLocation& location);

  // The lengths of the regular files directly in the folder (subfolders are
  // neither counted nor entered), summed in 64 bits, in KiB rounded down.
  // Empty or missing: 0. A sum of 2^32 KiB or more: FileSizeOverflow.
  static std::uint32_t DiskUsage(const FileLocation& folder);
  // Empty: false. True removes the three write bits; false adds them less
  // those of the umask. Returns readOnly.
  static bool SetFileReadOnly(const FileLocation& location, bool readOnly);
  // The path text before its last "/"; the empty location for a path
  // directly below the root or without a "/".
  static FileLocation DirectoryName(const FileLocation& location);
  // Forces a folder's entries to the disk: a rename into it survives a
  // crash only after this.
  static void SyncFolder(const FileLocation& folder);
  // Both missing: true; one missing: false; otherwise whether both have the
  // same length and bytes.
  static bool SameFileContent(const FileLocation& a, const FileLocation& b);
  // "__" + prefix + the next value of a process-wide counter, in the storage
  // layout's temporary folder, with anything left there removed. Defined by
  // the storage layout, which owns that folder.
  static bool MakeTemporaryFileLocation(FileLocation& result, const char* prefix);

  // The common errno table: returns for 0, throws otherwise.
  static void ThrowError(int error);

private:
  // MoveFile's rename step, ::rename; tests replace it to reach the
  // cross-file-system path.
  static int (*s_rename)(const char* from, const char* to);
  friend struct FileUtilitiesTestAccess;
};

inline void DeleteFile(const FileLocation& location) { FileUtilities::DeleteFile(location); }
inline void ForceNonexistence(const FileLocation& location) { FileUtilities::ForceNonexistence(location); }
inline void CopyFile(const FileLocation& source, const FileLocation& target) {
  FileUtilities::CopyFile(source, target);
}
inline void ForceCopyFile(const FileLocation& source, const FileLocation& target) {
  FileUtilities::ForceCopyFile(source, target);
}
inline void MoveFile(const FileLocation& source, const FileLocation& target) {
  FileUtilities::MoveFile(source, target);
}
inline void ForceMoveFile(const FileLocation& source, const FileLocation& target) {
  FileUtilities::ForceMoveFile(source, target);
}
inline void DeleteDirectory(const FileLocation& location) { FileUtilities::DeleteDirectory(location); }
inline void DeleteBelowDataDirectoryTree(const FileLocation& location, const char* word = nullptr) {
  FileUtilities::DeleteBelowDataDirectoryTree(location, word);
}
inline void CreateDirectory(const FileLocation& location) { FileUtilities::CreateDirectory(location); }
inline void ForceDirectoryExistence(const FileLocation& location) {
  FileUtilities::ForceDirectoryExistence(location);
}
inline std::uint32_t DiskUsage(const FileLocation& folder) { return FileUtilities::DiskUsage(folder); }
inline bool SetFileReadOnly(const FileLocation& location, bool readOnly) {
  return FileUtilities::SetFileReadOnly(location, readOnly);
}
inline FileLocation DirectoryName(const FileLocation& location) { return FileUtilities::DirectoryName(location); }
inline bool MakeTemporaryFileLocation(FileLocation& result, const char* prefix) {
  return FileUtilities::MakeTemporaryFileLocation(result, prefix);
}
