/*
 * Turns errno values into typed exceptions, and the exception being handled into a name. The
 * mappings for writing are layered: the writer's handles its own case and passes the rest to the
 * writing path's, which does the same towards the common one. The reader's mapping stands apart
 * and tells fewer kinds of error.
 */
#include "FileErrors.h"

#include <cerrno>
#include <cstdio>

namespace {

[[noreturn]] void ThrowCommon(int error) {
  switch (error) {
    case EPERM:
    case EACCES:
      throw FilePermissionError();
    case ENOENT:
      throw FileNotFoundError();
    case EAGAIN:
      throw FileLockError();
    case ENOMEM:
    case ENFILE:
    case EMFILE:
      throw FileResourceError();
    case ENOTDIR:
    case ENAMETOOLONG:
      throw DirectoryNotFoundError();
    default:
      throw FileIOError();
  }
}

[[noreturn]] void ThrowWritingPath(int error) {
  if (error == ENOSPC) throw FileDiskFullError();
  if (error == EEXIST) throw FileExistsError();
  ThrowCommon(error);
}

// EINVAL becomes a seek error here, ENOSPC becomes disk full one step on, and EACCES travels to
// the common mapping to become a permission error.
[[noreturn]] void ThrowWriter(int error) {
  if (error == EINVAL) throw FileSeekError();
  ThrowWritingPath(error);
}

[[noreturn]] void ThrowReader(int error) {
  switch (error) {
    case EPERM:
    case EACCES:
      throw FilePermissionError();
    case EINVAL:
      throw FileSeekError();
    case FileErrors::cShortRead:
      throw EndOfFileError();
    default:
      throw FileIOError();
  }
}

}  // namespace

// Returns normally for 0, so callers cannot count on it to leave. The cases need no break because
// the helpers are noreturn; the last throw serves a mapping value without a case.
void FileErrors::Throw(Mapping mapping, int error) {
  if (error == 0) return;
  switch (mapping) {
    case Mapping::Common:
      ThrowCommon(error);
    case Mapping::WritingPath:
      ThrowWritingPath(error);
    case Mapping::Writer:
      ThrowWriter(error);
    case Mapping::Reader:
      ThrowReader(error);
  }
  throw FileIOError();
}

void FileErrors::ThrowOpenError(int error) {
  std::perror("OpenError");
  // Unlike in Throw, 0 still counts as a failure, so this function does not return.
  if (error == 0) throw FileIOError();
  ThrowCommon(error);
}

void FileErrors::ThrowLockError(int) {
  std::perror("LockError");
  throw FileIOError();
}

const char* FileErrorMessage::GetErrorMessage() {
  try {
    // Rethrows the exception being handled, so call this only from within a handler; with none
    // active the program terminates. Clauses are tried in order, so a base class must stay below
    // classes derived from it. A type that matches no clause leaves the function as an exception.
    throw;
  } catch (const BadFileNameError&) {
    return "BadFileNameError";
  } catch (const DirectoryFoundError&) {
    return "DirectoryFoundError";
  } catch (const DirectoryNotFoundError&) {
    return "DirectoryNotFoundError";
  } catch (const DiskFullError&) {
    return "DiskFullError";
  } catch (const EndOfFileError&) {
    return "EndOfFileError";
  } catch (const FileBusyError&) {
    return "FileBusyError";
  } catch (const FileCopyError&) {
    return "FileCopyError";
  } catch (const FileFoundError&) {
    return "FileFoundError";
  } catch (const FileLockError&) {
    return "FileLockError";
  } catch (const FileMoveError&) {
    return "FileMoveError";
  } catch (const FileNotFoundError&) {
    return "FileNotFoundError";
  } catch (const FilePermissionError&) {
    return "FilePermissionError";
  } catch (const FileSeekError&) {
    return "FileSeekError";
  } catch (const FormatError&) {
    return "FormatError";
  } catch (const FileIOError&) {
    return "FileIOError";
  }
}
