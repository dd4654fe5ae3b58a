/*
 * Throws exceptions of many classes, has the copier registry turn each into a heap-held copy, and
 * checks what class and text come out when the holder throws again. Registrar objects at file
 * scope add their copiers during static initialisation, so the entries are in place before a test
 * runs and stay for the whole run. Helpers split the path in two: one side throws and copies
 * inside a handler, on this thread or a worker, and Observe then catches what the holder throws.
 * Some tests share static state (a live count, a failure flag, a call counter), which they reset
 * or check before relying on it.
 */
#include "CaughtException.h"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "Data.h"
#include "FileErrors.h"
#include "MilliSecondSleep.h"
#include "PortableThread.h"

namespace {

// --- Classes registered here, outside the built-in list ----------------------

// A FileIOError child registered in another translation unit: it must be
// found before the built-in FileIOError entry, whichever translation unit is
// initialised first.
DECLARE_EXCEPTION(ArchiveTruncated, FileIOError);
// An unregistered child of a registered file error.
DECLARE_EXCEPTION(SeekPastArchiveEnd, FileSeekError);
// An ExceptionPL child nobody registers, like a URL error.
DECLARE_MESSAGE_EXCEPTION(PortOutOfRange, ExceptionPL);

// Counts its live objects, to see the held copy go.
class Counted : public DebuggableException {
public:
  Counted() { ++live; }
  // Has to count as well: an implicit copy constructor would skip the increment while the
  // destructor still decrements, and live would fall below zero.
  Counted(const Counted&) : DebuggableException() { ++live; }
  ~Counted() override { --live; }
  const char* what() const noexcept override { return "Counted"; }
  // Atomic because copies are made on a worker thread and destroyed on the test's thread.
  static std::atomic<int> live;
};
std::atomic<int> Counted::live{0};

// Its copy fails while failCopies is set, as a copy short of memory would.
class FlakyCopy : public ExceptionPL {
public:
  explicit FlakyCopy(const char* text) : ExceptionPL(text) {}
  FlakyCopy(const FlakyCopy& other) : ExceptionPL(other) {
    // The ExceptionPL part is already built here; the throw unwinds it, so no half-made copy is
    // left behind.
    if (failCopies) throw std::bad_alloc();
  }
  static bool failCopies;
};
bool FlakyCopy::failCopies = false;

// A plain signal matched only by the counting copier below.
DECLARE_SIGNAL(Marker);

int g_countingCalls = 0;

// Must be called while an exception is being handled, since a bare throw without one ends the
// program. A class other than Marker is not caught, so it leaves through this function, and that
// is how a copier says it does not match.
AutoPtr<CaughtException> CountingCopier() {
  // Counted before the rethrow, so calls that end without a match show up too.
  ++g_countingCalls;
  try {
    throw;
  } catch (const Marker& caught) {
    return AutoPtr<CaughtException>(new CaughtExceptionOfType<Marker>(caught));
  }
}

RegisterExceptionCopier<ArchiveTruncated> registerArchiveTruncated;
RegisterExceptionCopier<Counted> registerCounted;
RegisterExceptionCopier<Counted> registerCountedAgain;  // does nothing more
RegisterExceptionCopier<FlakyCopy> registerFlakyCopy;
// Registered twice through the function: both entries stand.
const bool g_countingRegistered =
    (RegisterExceptionCopierFunction(&CountingCopier), RegisterExceptionCopierFunction(&CountingCopier), true);

// --- Helpers -----------------------------------------------------------------

// What a handler sees of the exception being thrown by throwing().
struct Seen {
  // Stays null if nothing was thrown. The pointer may outlive the exception, because type_info
  // objects last as long as the program.
  const std::type_info* type = nullptr;  // the class of the thrown object
  std::string what;                      // its what(), or "-" outside std::exception
};

// Catches everything, asks the C++ runtime for the exact class, then rethrows inside the handler
// to read the text. The class cannot come from a typed catch clause, as that would also accept
// derived classes and knows nothing of an int.
Seen Observe(const std::function<void()>& throwing) {
  Seen seen;
  try {
    throwing();
    ADD_FAILURE() << "nothing was thrown";
  } catch (...) {
    seen.type = abi::__cxa_current_exception_type();
    try {
      throw;
    } catch (const std::exception& e) {
      // Copied into a string because the exception object, and the text it may own, is gone once
      // the outer handler ends.
      seen.what = e.what();
    } catch (...) {
      seen.what = "-";
    }
  }
  return seen;
}

// Shared by the waiting caller and the worker: the worker reads throwing and writes holder, and
// the caller touches holder again only after the worker is complete.
struct Job {
  std::function<void()> throwing;
  AutoPtr<CaughtException> holder;
};

void CatchAndCopy(void* argument) {
  Job* job = static_cast<Job*>(argument);
  try {
    job->throwing();
  } catch (...) {
    // The copy has to be made inside the handler; after it there is no current exception to copy.
    job->holder = CopyCurrentException();
  }
}

// Throws on a thread of its own, copies there, and hands the holder back.
AutoPtr<CaughtException> CopyOnAnotherThread(std::function<void()> throwing) {
  // Lives on this stack and is handed to the thread by address, so this function must not return
  // before the worker is complete.
  Job job{std::move(throwing), AutoPtr<CaughtException>()};
  PortableThread* thread = PortableThread::CreatePortableThread(&CatchAndCopy, &job);
  if (thread == nullptr) {
    ADD_FAILURE() << "no thread";
    return AutoPtr<CaughtException>();
  }
  while (!thread->IsComplete()) MilliSecondSleep(1);
  thread->Abandon();
  // Copying an AutoPtr takes the object out of its source, so destroying job afterwards does not
  // delete what the caller receives.
  return AutoPtr<CaughtException>(job.holder);
}

// The same copy without a thread. By the time the caller has the holder, the handler has ended and
// the thrown object is destroyed, so the holder can only work from its own copy.
AutoPtr<CaughtException> CopyHere(const std::function<void()>& throwing) {
  try {
    throwing();
  } catch (...) {
    return CopyCurrentException();
  }
  ADD_FAILURE() << "nothing was thrown";
  return AutoPtr<CaughtException>();
}

std::string Name(const std::type_info* type) {
  if (type == nullptr) return "(none)";
  int status = 0;
  // Returns a malloc'ed string, or null with a nonzero status. The mangled name then stands in,
  // and free accepts the null.
  char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : type->name();
  std::free(readable);
  return name;
}

// The lambda throws by the deduced type T, so the thrown class is exactly the class of the
// argument. It keeps its own copy of the object, which lives as long as the std::function does.
template <class T>
std::function<void()> Throws(T object) {
  return [object]() { throw object; };
}

// --- Tests -------------------------------------------------------------------

struct CopyCase {
  const char* label;
  std::function<void()> throwing;
  // A reference, because std::type_info cannot be copied.
  const std::type_info& comesBackAs;
  const char* what;
};

// A copier that catches by a base class copies only the base part. FileExistsError has no entry of
// its own, so the FileIOError entry takes it, and both its class and its text come back as
// FileIOError. The rows therefore pin the order in which entries are tried as well as the classes
// they know.
TEST(CaughtException, ACopyMadeOnAWorkerIsThrownOnTheMainThreadAsTheTableSays) {
  const CopyCase cases[] = {
      // The registered file errors keep their own class.
      {"DirectoryFoundError", Throws(DirectoryFoundError()), typeid(DirectoryFoundError), "DirectoryFoundError"},
      {"DirectoryNotFoundError", Throws(DirectoryNotFoundError()), typeid(DirectoryNotFoundError),
       "DirectoryNotFoundError"},
      {"DiskFullError", Throws(DiskFullError()), typeid(DiskFullError), "DiskFullError"},
      {"EndOfFileError", Throws(EndOfFileError()), typeid(EndOfFileError), "EndOfFileError"},
      {"FileBusyError", Throws(FileBusyError()), typeid(FileBusyError), "FileBusyError"},
      {"FileCopyError", Throws(FileCopyError()), typeid(FileCopyError), "FileCopyError"},
      {"FileFoundError", Throws(FileFoundError()), typeid(FileFoundError), "FileFoundError"},
      {"FileLockError", Throws(FileLockError()), typeid(FileLockError), "FileLockError"},
      {"FileMoveError", Throws(FileMoveError()), typeid(FileMoveError), "FileMoveError"},
      {"FileNotFoundError", Throws(FileNotFoundError()), typeid(FileNotFoundError), "FileNotFoundError"},
      {"FilePermissionError", Throws(FilePermissionError()), typeid(FilePermissionError), "FilePermissionError"},
      {"FileSeekError", Throws(FileSeekError()), typeid(FileSeekError), "FileSeekError"},
      {"FileIOError", Throws(FileIOError()), typeid(FileIOError), "FileIOError"},
      // Unregistered file errors come back as FileIOError.
      {"FileExistsError", Throws(FileExistsError()), typeid(FileIOError), "FileIOError"},
      {"FileDiskFullError", Throws(FileDiskFullError()), typeid(FileIOError), "FileIOError"},
      {"FileNotOpenError", Throws(FileNotOpenError()), typeid(FileIOError), "FileIOError"},
      {"FileResourceError", Throws(FileResourceError()), typeid(FileIOError), "FileIOError"},
      {"child of FileSeekError", Throws(SeekPastArchiveEnd()), typeid(FileSeekError), "FileSeekError"},
      // Registered in another translation unit: tried before FileIOError.
      {"ArchiveTruncated", Throws(ArchiveTruncated()), typeid(ArchiveTruncated), "ArchiveTruncated"},
      {"FormatError", Throws(FormatError()), typeid(FormatError), "FormatError"},
      {"UnexpectedEndOfSection", Throws(UnexpectedEndOfSection()), typeid(FormatError), "FormatError"},
      {"BadFileNameError", Throws(BadFileNameError()), typeid(BadFileNameError), "-"},
      // ExceptionPL children come back as ExceptionPL with their message.
      {"ExceptionPL", Throws(ExceptionPL("settings file unreadable")), typeid(ExceptionPL),
       "settings file unreadable"},
      {"PortOutOfRange", Throws(PortOutOfRange("port 99999 is out of range")), typeid(ExceptionPL),
       "port 99999 is out of range"},
      {"CopiedStdException", Throws(CopiedStdException("copied once")), typeid(ExceptionPL), "copied once"},
      // Other std::exception classes: a CopiedStdException with their what().
      {"DataOverflow", Throws(DataOverflow()), typeid(CopiedStdException), "DataOverflow"},
      {"ExceptionCannotBeCopied", Throws(ExceptionCannotBeCopied()), typeid(CopiedStdException),
       "ExceptionCannotBeCopied"},
      {"std::runtime_error", Throws(std::runtime_error("disk on fire")), typeid(CopiedStdException),
       "disk on fire"},
      {"std::bad_alloc", Throws(std::bad_alloc()), typeid(CopiedStdException), "std::bad_alloc"},
      // Anything else cannot be copied.
      {"ThreadPoolError", Throws(ThreadPoolError()), typeid(ExceptionCannotBeCopied), "ExceptionCannotBeCopied"},
      {"FileItemError", Throws(FileItemError()), typeid(ExceptionCannotBeCopied), "ExceptionCannotBeCopied"},
      {"int", Throws(7), typeid(ExceptionCannotBeCopied), "ExceptionCannotBeCopied"},
  };
  for (const CopyCase& row : cases) {
    SCOPED_TRACE(row.label);
    AutoPtr<CaughtException> holder = CopyOnAnotherThread(row.throwing);
    ASSERT_TRUE(holder);
    // The holder is captured by reference so that the check below sees what the call did to it.
    Seen seen = Observe([&holder]() { ConsumeAndThrowACopy(holder); });
    EXPECT_FALSE(holder) << "the holder passed on is given up";
    ASSERT_NE(seen.type, nullptr);
    // Compared with ==, not by address, since one class may have several type_info objects when
    // shared libraries are involved.
    EXPECT_TRUE(*seen.type == row.comesBackAs) << Name(seen.type) << " instead of " << Name(&row.comesBackAs);
    EXPECT_EQ(seen.what, row.what);
  }
}

TEST(CaughtException, CopyingLeavesTheHandledExceptionAsItWas) {
  try {
    throw FileSeekError();
  } catch (const FileSeekError& original) {
    // Finding the class means rethrowing inside copiers such as CountingCopier. Those nested
    // handlers are all left again when this returns, so the bare throw below must find the very
    // same object, which the address comparison proves.
    AutoPtr<CaughtException> holder = CopyCurrentException();
    try {
      throw;
    } catch (const FileSeekError& again) {
      EXPECT_EQ(&again, &original);
    }
  }
}

TEST(CaughtException, RethrowThrowsAFreshCopyEachTimeAndTheHolderKeepsIt) {
  AutoPtr<CaughtException> holder = CopyHere(Throws(ExceptionPL("kept message")));
  ASSERT_TRUE(holder);
  // The second round would fail if the first throw had used up the held object;
  // ConsumeAndThrowACopy, by contrast, empties its holder.
  for (int round = 0; round < 2; ++round) {
    Seen seen = Observe([&holder]() { holder->Rethrow(); });
    EXPECT_TRUE(*seen.type == typeid(ExceptionPL));
    EXPECT_EQ(seen.what, "kept message");
  }
  EXPECT_TRUE(holder);
}

// An empty holder means that nothing was caught, so a caller can pass its holder on without
// testing it first. Both a named holder and a temporary are accepted.
TEST(CaughtException, ConsumeAndThrowACopyWithAnEmptyHolderReturns) {
  AutoPtr<CaughtException> empty;
  EXPECT_NO_THROW(ConsumeAndThrowACopy(empty));
  EXPECT_NO_THROW(ConsumeAndThrowACopy(AutoPtr<CaughtException>()));
}

TEST(CaughtException, TheKeptCopyGoesAsTheThrownCopyLeaves) {
  // The counts below only mean something from a zero start.
  ASSERT_EQ(Counted::live.load(), 0);
  {
    // The argument, the lambda's copies and the object thrown on the worker are all destroyed by
    // the end of this statement, which leaves one live object.
    AutoPtr<CaughtException> holder = CopyOnAnotherThread(Throws(Counted()));
    EXPECT_EQ(Counted::live.load(), 1);  // the held copy
    Seen seen = Observe([&holder]() { ConsumeAndThrowACopy(holder); });
    EXPECT_TRUE(*seen.type == typeid(Counted));
  }
  EXPECT_EQ(Counted::live.load(), 0);
}

TEST(CaughtException, AFailedCopyCountsAsNoMatchAndAnEarlierEntryIsTried) {
  // Set explicitly so that the result does not depend on what ran before.
  FlakyCopy::failCopies = false;
  AutoPtr<CaughtException> whole = CopyHere([]() { throw FlakyCopy("relay list damaged"); });
  Seen seen = Observe([&whole]() { ConsumeAndThrowACopy(whole); });
  EXPECT_TRUE(*seen.type == typeid(FlakyCopy)) << Name(seen.type);

  // Throws() cannot be used here: it copies its argument into the lambda, and with the flag set a
  // std::bad_alloc would replace the intended exception. The FlakyCopy entry matches but its copy
  // fails; the ExceptionPL entry then catches the same object by its base and copies just that
  // part, which never runs the failing constructor.
  AutoPtr<CaughtException> fallback = CopyHere([]() {
    FlakyCopy::failCopies = true;
    throw FlakyCopy("relay list damaged");  // built in place: no copy
  });
  // Cleared before the holder throws, and so that later copies of FlakyCopy work again.
  FlakyCopy::failCopies = false;
  seen = Observe([&fallback]() { ConsumeAndThrowACopy(fallback); });
  EXPECT_TRUE(*seen.type == typeid(ExceptionPL)) << Name(seen.type);
  EXPECT_EQ(seen.what, "relay list damaged");
}

TEST(CaughtException, ACopierRegisteredTwiceIsCalledTwiceWhenItDoesNotMatch) {
  g_countingCalls = 0;
  AutoPtr<CaughtException> holder = CopyHere(Throws(ThreadPoolError()));
  // Neither entry matches ThreadPoolError, so both are asked before the search ends in
  // ExceptionCannotBeCopied.
  EXPECT_EQ(g_countingCalls, 2);
  Seen seen = Observe([&holder]() { ConsumeAndThrowACopy(holder); });
  EXPECT_TRUE(*seen.type == typeid(ExceptionCannotBeCopied));

  g_countingCalls = 0;
  holder = CopyHere(Throws(Marker()));
  // The first match ends the search, so the second entry is not called.
  EXPECT_EQ(g_countingCalls, 1);
  seen = Observe([&holder]() { ConsumeAndThrowACopy(holder); });
  EXPECT_TRUE(*seen.type == typeid(Marker));
}

// Copies the exception that its own index selects, many times over, keeping
// the last holder.
struct Worker {
  int index = 0;
  AutoPtr<CaughtException> holder;
};

void ThrowAndCopyRepeatedly(void* argument) {
  Worker* worker = static_cast<Worker*>(argument);
  for (int round = 0; round < 200; ++round) {
    try {
      switch (worker->index % 3) {
        case 0:
          // The temporary string lives until the whole throw expression has been evaluated, so the
          // pointer is valid while the exception is built.
          throw ExceptionPL(("worker " + std::to_string(worker->index)).c_str());
        case 1:
          throw FileSeekError();
        default:
          throw std::runtime_error("worker " + std::to_string(worker->index));
      }
    } catch (...) {
      // Replaces the holder of the round before, so what the test finally checks is the copy from
      // the last of the 200 rounds.
      worker->holder = CopyCurrentException();
    }
  }
}

TEST(CaughtException, ThreadsCopyingAtTheSameTimeEachKeepTheirOwnException) {
  // Six workers give two of each kind: 0 and 3 throw ExceptionPL, 1 and 4 FileSeekError, 2 and 5
  // std::runtime_error. Equal classes with different texts show whether copies were mixed up
  // between threads.
  constexpr int kWorkers = 6;
  Worker workers[kWorkers];
  PortableThread* threads[kWorkers];
  for (int i = 0; i < kWorkers; ++i) {
    workers[i].index = i;
    threads[i] = PortableThread::CreatePortableThread(&ThrowAndCopyRepeatedly, &workers[i]);
    ASSERT_NE(threads[i], nullptr);
  }
  // Each worker must be complete before its holder is read below, as the holders carry no lock of
  // their own.
  for (int i = 0; i < kWorkers; ++i) {
    while (!threads[i]->IsComplete()) MilliSecondSleep(1);
    threads[i]->Abandon();
  }
  for (int i = 0; i < kWorkers; ++i) {
    SCOPED_TRACE(i);
    Seen seen = Observe([&workers, i]() { ConsumeAndThrowACopy(workers[i].holder); });
    const std::type_info& expected =
        i % 3 == 0 ? typeid(ExceptionPL) : i % 3 == 1 ? typeid(FileSeekError) : typeid(CopiedStdException);
    EXPECT_TRUE(*seen.type == expected) << Name(seen.type);
    // Worker 4 must give "FileSeekError" and worker 5 "worker 5", the text kept by its
    // CopiedStdException.
    EXPECT_EQ(seen.what, i % 3 == 1 ? std::string("FileSeekError") : "worker " + std::to_string(i));
  }
}

TEST(AutoPtr, CopyingAndAssigningMoveTheObject) {
  AutoPtr<int> a(new int(5));
  AutoPtr<int> b(a);
  EXPECT_FALSE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, 5);
  AutoPtr<int> c;
  c = b;
  EXPECT_FALSE(b);
  EXPECT_EQ(*c, 5);
  AutoPtr<int>& alias = c;
  // Assigns c to itself through the reference. An assignment that deleted its old object before
  // taking the new one would lose the 5.
  c = alias;
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, 5);
}

}  // namespace
