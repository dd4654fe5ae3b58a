// The classes that travel between threads with their own class, registered
// in this one fixed order before anything else. The search runs from the
// bottom of the list upwards, so a class must come after each of its bases;
// std::exception and ExceptionPL, the catch-alls, come first.
//
// The libraries above the foundation register their own classes in one file
// each (the HTTP client's in the network library's HttpGet.cpp), keeping the
// order of the two lists marked below; a class registered there is always
// tried before every class here, as its place in the lists requires.
#include <exception>

#include "CaughtException.h"
#include "Exceptions.h"
#include "FileErrors.h"

void RegisterBuiltInExceptionCopiers() {
  // Set before the registrations below, which call back into this function.
  // Static initialisation gets here first, while there is one thread only.
  static bool started = false;
  if (started) return;
  started = true;

  RegisterExceptionCopier<std::exception>{};
  RegisterExceptionCopier<ExceptionPL>{};

  // Registered by the network library, in this order:
  // Http_err_AuthenticationFailed, Http_err_PROTOCOL, Http_err_BAD_SERVERNAME,
  // Http_err_SOCKET_START, Http_err_SOCKET_CREATE, Http_err_SOCKET_CONNECT,
  // Http_err_SOCKET_SEND, Http_err_SOCKET_RECEIVE, Http_err_SHORT_RESPONSE,
  // Http_err_SSL1, Http_err_SSL2, Http_err_SSL3, Http_err_PROXY_CONNECT,
  // Http_err_SOCKET_WSOCK, Http_err_BAD_URL, Http_err_MEMORY,
  // DownloadInactivityTimeout.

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

  // Registered by the library of the transfer handlers, in this order:
  // HttpHandlerKilled, HttpHandlerCANCEL, HttpHandlerPAUSE,
  // HttpRestartableHashMismatch, HttpRestartableBadContent,
  // HttpRestartableBadHttpStatus, HttpRestartableSizeMismatch,
  // HttpRestartableBadRangeSpecifier.
}

namespace {

// Makes the registrations during static initialisation, before main. Every
// search also calls the function above, which keeps this file in every
// program that copies exceptions.
const bool cBuiltInCopiersRegistered = (RegisterBuiltInExceptionCopiers(), true);

}  // namespace
