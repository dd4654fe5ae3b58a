// The file exception family and the one place where errno values become
// exceptions.
//
// Every class below FileIOError is thrown by value and carries nothing; its
// what() is its own name. FileErrors::Throw maps an errno value to a class
// through one of four tables (the common one, the writing path's, the
// positioned writer's and the positioned reader's); it returns for 0 and
// throws for every other value. The handle, reader and writer classes, the
// file utilities and the file locks all report system-call failures through
// these tables, so one errno value always gives the same class through the
// same kind of operation.
#pragma once

#include "Exceptions.h"

DECLARE_EXCEPTION(FileIOError, DebuggableException);

DECLARE_EXCEPTION(FilePermissionError, FileIOError);     // EPERM, EACCES
DECLARE_EXCEPTION(FileNotFoundError, FileIOError);       // ENOENT; empty name; missing source
DECLARE_EXCEPTION(FileLockError, FileIOError);           // EAGAIN
DECLARE_EXCEPTION(FileResourceError, FileIOError);       // ENOMEM, ENFILE, EMFILE
DECLARE_EXCEPTION(DirectoryNotFoundError, FileIOError);  // ENOTDIR, ENAMETOOLONG; not a folder
DECLARE_EXCEPTION(FileExistsError, FileIOError);         // EEXIST when writing; move target exists
DECLARE_EXCEPTION(FileSeekError, FileIOError);           // EINVAL in positioned reads and writes
DECLARE_EXCEPTION(FileDiskFullError, FileIOError);       // ENOSPC when writing
DECLARE_EXCEPTION(EndOfFileError, FileIOError);          // an exact read found fewer bytes
DECLARE_EXCEPTION(FileNotOpenError, FileIOError);        // length of a closed handle
DECLARE_EXCEPTION(FileMoveError, FileIOError);           // move with an empty name
DECLARE_EXCEPTION(DirectoryFoundError, FileIOError);     // a folder where a file is expected
DECLARE_EXCEPTION(FileCopyError, FileIOError);           // a forced copy onto its own source
// Members of the family that no file operation throws; kept so that they can
// be named and copied across threads.
DECLARE_EXCEPTION(DiskFullError, FileIOError);
DECLARE_EXCEPTION(FileBusyError, FileIOError);
DECLARE_EXCEPTION(FileFoundError, FileIOError);

// Related failures outside the family.
DECLARE_EXCEPTION(FileReadingLoopEndOfFileError, DebuggableException);
DECLARE_EXCEPTION(UnexpectedEndOfSection, FormatError);
DECLARE_EXCEPTION(PushBackBufferOverflow, DebuggableException);
DECLARE_SIGNAL(FileItemError);
// Thrown by nothing; its one virtual operation is the destructor.
class BadFileNameError {
public:
  virtual ~BadFileNameError() = default;
};

class FileErrors {
public:
  // The four errno tables.
  enum class Mapping {
    Common,       // reading handles, file utilities, open errors
    WritingPath,  // Common, plus ENOSPC and EEXIST
    Writer,       // WritingPath, plus EINVAL as FileSeekError
    Reader,       // its own short table, plus the short-read code
  };

  // The code a positioned reader passes for a read that returned fewer bytes
  // than it had to; no errno value is negative. It gives EndOfFileError
  // through the Reader table and FileIOError through the others.
  static constexpr int cShortRead = -1;

  // Returns for 0; otherwise throws the class that the table gives.
  static void Throw(Mapping mapping, int error);

  // Writes perror("OpenError") and throws the common table's class; throws
  // FileIOError for 0 as well.
  [[noreturn]] static void ThrowOpenError(int error);
  // Writes perror("LockError") and throws FileIOError whatever the value.
  [[noreturn]] static void ThrowLockError(int error);
};

class FileErrorMessage {
public:
  // Call only inside a handler. Rethrows the exception being handled and
  // returns the name of the first of these it matches: BadFileNameError,
  // DirectoryFoundError, DirectoryNotFoundError, DiskFullError,
  // EndOfFileError, FileBusyError, FileCopyError, FileFoundError,
  // FileLockError, FileMoveError, FileNotFoundError, FilePermissionError,
  // FileSeekError, FormatError, FileIOError. Any other exception propagates
  // unchanged to the caller.
  static const char* GetErrorMessage();
};
