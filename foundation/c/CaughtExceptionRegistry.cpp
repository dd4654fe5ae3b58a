// The foundation's classes that travel between threads with their own
// class, registered in this fixed order before anything else. The classes of
// the HTTP client, the transfer handlers and the download code (the
// Http_err_ family, HttpHandlerKilled, HttpHandlerCANCEL, HttpHandlerPAUSE,
// the HttpRestartable errors, DownloadInactivityTimeout) are registered by
// their own subsystems, as CaughtException.h shows; none of them derives from
// a class registered here other than std::exception, so coming after this
// list is all their order needs.
#include "CaughtException.h"

#include <exception>

#include "Exceptions.h"
#include "FileErrors.h"

void RegisterFoundationExceptionCopiers() {
  // Set before the registrations below, which call back into this function.
  // Only static initialisation gets here first, on the one thread there is.
  static bool started = false;
  if (started) return;
  started = true;

  // The catch-alls, tried last.
  RegisterExceptionCopier<std::exception>{};
  RegisterExceptionCopier<ExceptionPL>{};

  RegisterExceptionCopier<FileIOError>{};
  RegisterExceptionCopier<FormatError>{};
  RegisterExceptionCopier<BadFileNameError>{};
  RegisterExceptionCopier<DirectoryFoundError>{};
  RegisterExceptionCopier<DirectoryNotFoundError>{};
  RegisterExceptionCopier<DiskFullError>{};
  RegisterExceptionCopier<EndOfFileError>{};
  RegisterExceptionCopier<FileBusyError>{};
  RegisterExceptionCopier<FileCopyError>{};
  RegisterExceptionCopier<FileFoundError>{};
  RegisterExceptionCopier<FileLockError>{};
  RegisterExceptionCopier<FileMoveError>{};
  RegisterExceptionCopier<FileNotFoundError>{};
  RegisterExceptionCopier<FilePermissionError>{};
  RegisterExceptionCopier<FileSeekError>{};
}

namespace {

// Makes the registrations during static initialisation, before main.
const bool cFoundationCopiersRegistered = (RegisterFoundationExceptionCopiers(), true);

}  // namespace
