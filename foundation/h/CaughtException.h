// Copying a caught exception on one thread and throwing an equal one on
// another.
//
// Inside a catch block, CopyCurrentException() returns a holder with a copy
// of the exception being handled; the holder may be handed to another
// thread, where ConsumeAndThrowACopy() throws a fresh copy of it. A copy keeps
// the concrete class (and fields) of the caught object only for classes that
// are registered, so every class meant to travel is registered once, during
// static initialisation, with a RegisterExceptionCopier<T> object.
//
// The search tries the registered classes from the last registered to the
// first, so a class registered after its base is found before that base.
// An exception that matches no registered class comes back as an
// ExceptionCannotBeCopied. The foundation's own registrations (its file
// errors, FormatError, BadFileNameError, ExceptionPL and std::exception: the
// catch-alls below every other class) are always made before anything else
// is registered, whatever order the translation units of a program are
// initialised in, so the classes of later subsystems are always tried first.
// Under std::exception, any unregistered class comes back as a
// CopiedStdException carrying its what() text; under ExceptionPL, as an
// ExceptionPL with the same message; an unregistered FileIOError as a
// FileIOError.
//
// Where to register: each subsystem registers the classes it declares from
// one translation unit of its own that every program throwing them links
// (the one that throws them is the natural place), as namespace-scope
// objects in a fixed order, a base before the classes derived from it:
//
//   namespace {
//   RegisterExceptionCopier<Http_err_PROTOCOL> registerHttpErrProtocol;
//   ...
//   }
//
// Registration happens only during static initialisation, before any thread
// exists; the registry is read without a lock afterwards. A holder belongs to
// one thread at a time.
#pragma once

#include <exception>

#include "AutoPtr.h"
#include "Exceptions.h"

// The copy of a caught std::exception of a class that is not registered: its
// message is the what() text of the caught object.
DECLARE_MESSAGE_EXCEPTION(CopiedStdException, ExceptionPL);
// Stands for a caught exception that no registered class matched.
DECLARE_EXCEPTION(ExceptionCannotBeCopied, DebuggableException);

// The holder of one copied exception.
class CaughtException {
public:
  virtual ~CaughtException() = default;
  // Throws a fresh copy of the held exception; the held copy stays.
  virtual void Rethrow() = 0;
};

// The holder for one class: a copy made with T's copy constructor, thrown
// again as a T, so a handler for T or for any base of T catches it.
template <class T>
class CaughtExceptionOfType : public CaughtException {
public:
  explicit CaughtExceptionOfType(const T& caught) : m_caught(caught) {}
  void Rethrow() override { throw m_caught; }

private:
  T m_caught;
};

// The catch-all holder below std::exception keeps the what() text as a
// CopiedStdException and throws that.
template <>
class CaughtExceptionOfType<std::exception> : public CaughtException {
public:
  explicit CaughtExceptionOfType(const std::exception& caught) : m_caught(caught.what()) {}
  void Rethrow() override { throw m_caught; }

private:
  CopiedStdException m_caught;
};

typedef AutoPtr<CaughtException> (*ExceptionCopierFunction)();

// Call only while an exception is being handled. Returns a holder of a copy
// when that exception is a T (or derived from T); otherwise the exception
// leaves the copier unchanged.
template <class T>
AutoPtr<CaughtException> ExceptionCopier() {
  try {
    throw;
  } catch (const T& caught) {
    return AutoPtr<CaughtException>(new CaughtExceptionOfType<T>(caught));
  }
}

// Appends a copier to the registry (after the foundation's own entries). No
// check for duplicates: a function registered twice stands twice.
void RegisterExceptionCopierFunction(ExceptionCopierFunction copier);

// Makes the foundation's registrations, in their fixed order, unless they
// are made already. Every registration calls it first.
void RegisterFoundationExceptionCopiers();

// Registers ExceptionCopier<T> the first time an object of this class is
// constructed; later constructions do nothing.
template <class T>
class RegisterExceptionCopier {
public:
  RegisterExceptionCopier() {
    RegisterFoundationExceptionCopiers();
    static const bool registered = (RegisterExceptionCopierFunction(&ExceptionCopier<T>), true);
    (void)registered;
  }
};

// Call only inside a catch block. Returns a holder that is never empty and
// leaves the exception being handled as it was. A copier that fails while
// copying (for lack of memory, say) counts as not matching.
AutoPtr<CaughtException> CopyCurrentException();

// Throws the held copy; the holder is destroyed as that exception leaves.
// Returns normally for an empty holder.
void ConsumeAndThrowACopy(AutoPtr<CaughtException> holder);
