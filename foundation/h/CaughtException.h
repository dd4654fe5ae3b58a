// Copying a caught exception on one thread and throwing an equal one on
// another.
//
// Inside a catch block, CopyCurrentException() returns a holder with a copy
// of the exception being handled; the holder may be handed to another
// thread, where ConsumeAndThrowACopy() throws a fresh copy of it. A copy keeps
// the concrete class (and fields, and message) of the caught object only for
// registered classes; every other class comes back as its nearest registered
// base, because the search tries the registered classes from the last
// registered to the first, and a class is registered after its bases:
// - under ExceptionPL, as an ExceptionPL with the same message;
// - under std::exception, as a CopiedStdException whose message is the
//   caught object's what() text (for a DebuggableException its class name);
// - an unregistered FileIOError as a FileIOError;
// - anything else (a plain signal class, an int) as an ExceptionCannotBeCopied.
//
// The built-in registrations live in one list, in one fixed order, in
// CaughtExceptionRegistry.cpp; a subsystem whose classes are to travel adds
// them there, at the place marked for them. They are always made before any
// RegisterExceptionCopier<T> object elsewhere registers its class, whatever
// order the translation units of a program are initialised in, so a class
// registered elsewhere is always tried before the built-in ones.
//
// Registration happens only during static initialisation, before any thread
// exists; the registry is read without a lock afterwards, so copying is safe
// on any thread. A holder belongs to one thread at a time: the catching
// thread fills it and passes it on (through whatever hand-over publishes it
// to the other thread); the receiving thread throws from it.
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

// Appends a copier to the registry (after the built-in entries). No check
// for duplicates: a function registered twice stands twice.
void RegisterExceptionCopierFunction(ExceptionCopierFunction copier);

// Makes the built-in registrations, in their fixed order, unless they are
// made already. Every registration and every search calls it first.
void RegisterBuiltInExceptionCopiers();

// Registers ExceptionCopier<T> the first time an object of this class is
// constructed; later constructions do nothing.
template <class T>
class RegisterExceptionCopier {
public:
  RegisterExceptionCopier() {
    RegisterBuiltInExceptionCopiers();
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
