/*
 * Checks three groups of plain functions, mostly through tables: the mapping between file types
 * and extensions, the conversion between file times and instants, and the choice of exception for
 * an errno value. The error cases turn each outcome into text, either the name of the thrown class
 * or a marker for none, so that one table can compare them all. The message function is tested
 * inside a running handler, because it works on the exception being handled at that moment.
 */
#include "FileType.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <type_traits>

#include "FileErrors.h"
#include "TimeObject.h"

namespace {

const FileType kMiscellany = AdviceFileTypes::Miscellany();

TEST(FileType, TypeOfExtension) {
  struct Row {
    const char* extension;
    std::uint32_t type;
  };
  // Letter case is ignored, but the rest must fit exactly: without the dot, or with a blank after
  // it, "log" counts as unknown and gives 11. No extension at all, empty or null, is a case of its
  // own and gives 8.
  const Row rows[] = {
      {".HTML", 3},  {".htm", 3},   {".html", 3}, {".HtM", 3},   {".Log", 5},   {".so", 6},
      {".rmm", 0},   {".RMG", 1},   {".rmf", 2},  {".txt", 4},   {".bkg", 12},  {".dat", 7},
      {"", 8},       {nullptr, 8},  {".tmp", 11}, {".querio", 11}, {".exe", 11}, {"log", 11},
      {".log ", 11}, {".", 11},
  };
  for (const Row& row : rows) {
    // Compares the numbers, because FileType's own equality can be false for two values of the
    // same type. The null row needs its own text, since a null pointer may not be streamed as a
    // string.
    EXPECT_EQ(AdviceFileTypes::TypeOfExtension(row.extension).Value(), row.type)
        << (row.extension ? row.extension : "(null)");
  }
}

TEST(FileType, ExtensionOfType) {
  struct Row {
    FileType type;
    const char* extension;
  };
  // This is no exact inverse of the mapping above: ".html" and ".htm" both give type 3, but that
  // type gives back ".htm" alone. A type without an extension yields an empty string and not null,
  // which the string comparison tells apart.
  const Row rows[] = {
      {AdviceFileTypes::Masthead(), ".rmm"}, {AdviceFileTypes::Pool(), ".rmg"},
      {AdviceFileTypes::Advice(), ".rmf"},   {AdviceFileTypes::HTML(), ".htm"},
      {AdviceFileTypes::Text(), ".txt"},     {AdviceFileTypes::Log(), ".log"},
      {AdviceFileTypes::Inspector(), ".so"}, {AdviceFileTypes::Notation(), ".dat"},
      {AdviceFileTypes::Site(), ""},         {AdviceFileTypes::Profile(), ""},
      {AdviceFileTypes::Preferences(), ""},  {AdviceFileTypes::BackLog(), ".bkg"},
      {kMiscellany, ""},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(AdviceFileTypes::ExtensionOfType(row.type), row.extension) << row.type.Value();
  }
}

// Calls both operators directly in each case, since they are separate functions that must stay
// each other's opposite even for the value that is unequal to itself.
TEST(FileType, MiscellanyEqualsNothingNotEvenItself) {
  EXPECT_FALSE(kMiscellany == kMiscellany);
  EXPECT_TRUE(kMiscellany != kMiscellany);
  EXPECT_FALSE(kMiscellany == AdviceFileTypes::Text());
  EXPECT_TRUE(AdviceFileTypes::Text() != kMiscellany);
  EXPECT_TRUE(AdviceFileTypes::Text() == AdviceFileTypes::Text());
  EXPECT_FALSE(AdviceFileTypes::Text() != AdviceFileTypes::Text());
  EXPECT_TRUE(AdviceFileTypes::Text() != AdviceFileTypes::Log());
}

TEST(FileType, FileExtension) {
  struct Row {
    const char* path;
    const char* extension;
  };
  // Only a dot after the last slash counts, so the one in "/var/a.d/b" is ignored, and of
  // "b.tar.gz" just the last part is taken. A hidden name such as ".profile" is an extension as a
  // whole, and a dot at the end is returned alone.
  const Row rows[] = {
      {"/var/a/b.log", ".log"},     {"/var/a.d/b", ""},   {"/var/a/b.tar.gz", ".gz"},
      {"/var/a/.profile", ".profile"}, {"", ""},        {"b.txt", ".txt"},
      {"noext", ""},                {"/var/a/b.", "."},   {"/", ""},
      {"/var/a.d/", ""},
  };
  for (const Row& row : rows) EXPECT_STREQ(FileExtension(row.path), row.extension) << row.path;
  const char* path = "/x/y.rmf";
  // Compares addresses, not text: in "/x/y.rmf" the dot has index 4. The result is thus valid only
  // as long as the path it was taken from.
  EXPECT_EQ(FileExtension(path), path + 4);  // points into the given text
  EXPECT_STREQ(FileExtension(nullptr), "");
}

TEST(FileType, FileTimesAreInstantMicroseconds) {
  EXPECT_EQ(FileTimeToInstant(1000000).Microseconds(), 1000000);
  // The values cover both sides of the epoch, and one has a fraction of a second that is not
  // round, so rounding to milliseconds or seconds on the way there or back would show.
  const long long samples[] = {0, 1, -1, 1000000, 1700000000123456LL, -62135596800000000LL};
  for (long long t : samples) {
    EXPECT_EQ(FileTimeToInstant(t).Microseconds(), t);
    EXPECT_EQ(InstantToFileTime(FileTimeToInstant(t)), t);
  }
}

TEST(FileType, FileTimeOfOneSecondIsOneSecondAfterTheEpoch) {
  const Instant oneSecond = FileTimeToInstant(1000000);
  EXPECT_EQ(oneSecond - Instant(), TimeInterval(1000000));
}

// --- file errors ---------------------------------------------------------

std::string ThrownName(FileErrors::Mapping mapping, int error) {
  // Throw returns normally when there is nothing to report, as for error 0, and the marker at the
  // end stands for that. The catch takes the base class, so what() reveals which member of the
  // family was thrown.
  try {
    FileErrors::Throw(mapping, error);
  } catch (const FileIOError& e) {
    return e.what();
  }
  return "(none)";
}

TEST(FileErrors, ErrnoTables) {
  using M = FileErrors::Mapping;
  struct Row {
    int error;
    const char* common;
    const char* writingPath;
    const char* writer;
    const char* reader;
  };
  // The columns differ where an error means something only to one side. A full disk and an
  // existing file have their own classes when writing, a short read means end of file only to a
  // reader, and EINVAL is a seek error for reader and writer but not for a path. The reader
  // reports a missing file as the plain base class.
  const Row rows[] = {
      {0, "(none)", "(none)", "(none)", "(none)"},
      {EPERM, "FilePermissionError", "FilePermissionError", "FilePermissionError", "FilePermissionError"},
      {EACCES, "FilePermissionError", "FilePermissionError", "FilePermissionError", "FilePermissionError"},
      {ENOENT, "FileNotFoundError", "FileNotFoundError", "FileNotFoundError", "FileIOError"},
      {EAGAIN, "FileLockError", "FileLockError", "FileLockError", "FileIOError"},
      {ENOMEM, "FileResourceError", "FileResourceError", "FileResourceError", "FileIOError"},
      {ENFILE, "FileResourceError", "FileResourceError", "FileResourceError", "FileIOError"},
      {EMFILE, "FileResourceError", "FileResourceError", "FileResourceError", "FileIOError"},
      {ENOTDIR, "DirectoryNotFoundError", "DirectoryNotFoundError", "DirectoryNotFoundError", "FileIOError"},
      {ENAMETOOLONG, "DirectoryNotFoundError", "DirectoryNotFoundError", "DirectoryNotFoundError", "FileIOError"},
      {ENOSPC, "FileIOError", "FileDiskFullError", "FileDiskFullError", "FileIOError"},
      {EEXIST, "FileIOError", "FileExistsError", "FileExistsError", "FileIOError"},
      {EINVAL, "FileIOError", "FileIOError", "FileSeekError", "FileSeekError"},
      {FileErrors::cShortRead, "FileIOError", "FileIOError", "FileIOError", "EndOfFileError"},
      {EINTR, "FileIOError", "FileIOError", "FileIOError", "FileIOError"},
      {EIO, "FileIOError", "FileIOError", "FileIOError", "FileIOError"},
      {EBADF, "FileIOError", "FileIOError", "FileIOError", "FileIOError"},
      {EISDIR, "FileIOError", "FileIOError", "FileIOError", "FileIOError"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ThrownName(M::Common, row.error), row.common) << row.error;
    EXPECT_EQ(ThrownName(M::WritingPath, row.error), row.writingPath) << row.error;
    EXPECT_EQ(ThrownName(M::Writer, row.error), row.writer) << row.error;
    EXPECT_EQ(ThrownName(M::Reader, row.error), row.reader) << row.error;
  }
}

TEST(FileErrors, OpenErrorPrintsAndThrowsEvenForZero) {
  struct Row {
    int error;
    const char* thrown;
  };
  // The classes are those of the common column above, with one difference: here 0 throws the base
  // class, where the common mapping does not throw at all. A caller can rely on this function not
  // returning.
  const Row rows[] = {{0, "FileIOError"}, {ENOENT, "FileNotFoundError"}, {EACCES, "FilePermissionError"},
                      {EEXIST, "FileIOError"}, {EMFILE, "FileResourceError"}};
  for (const Row& row : rows) {
    testing::internal::CaptureStderr();
    std::string thrown = "(none)";
    // Sets errno to the same value as the argument, so the case holds whichever of the two the
    // printed text is taken from.
    errno = row.error;
    try {
      FileErrors::ThrowOpenError(row.error);
    } catch (const FileIOError& e) {
      thrown = e.what();
    }
    // Ends the capture, which has to happen in every round: googletest allows only one capture of
    // stderr at a time.
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(thrown, row.thrown) << row.error;
    EXPECT_EQ(printed.rfind("OpenError: ", 0), 0u) << printed;
    EXPECT_EQ(printed.back(), '\n');
  }
}

TEST(FileErrors, LockErrorAlwaysThrowsFileIOError) {
  // EAGAIN and EACCES have classes of their own in the common table, but a failed lock is reported
  // as the plain base class whatever the error.
  for (int error : {0, EAGAIN, EACCES, ENOLCK}) {
    testing::internal::CaptureStderr();
    std::string thrown = "(none)";
    try {
      FileErrors::ThrowLockError(error);
    } catch (const FileIOError& e) {
      thrown = e.what();
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(thrown, "FileIOError") << error;
    EXPECT_EQ(printed.rfind("LockError: ", 0), 0u) << printed;
  }
}

template <typename E>
std::string MessageInHandlerOf(E thrown) {
  // GetErrorMessage takes no argument and looks at the exception in flight, so it must be called
  // from within a handler. The inner try catches what it throws again for a class it does not
  // name, and turns that into a marker.
  try {
    throw thrown;
  } catch (...) {
    try {
      return FileErrorMessage::GetErrorMessage();
    } catch (...) {
      return "(rethrown)";
    }
  }
}

TEST(FileErrors, GetErrorMessageNamesTheFirstListedClass) {
  EXPECT_EQ(MessageInHandlerOf(BadFileNameError()), "BadFileNameError");
  EXPECT_EQ(MessageInHandlerOf(DirectoryFoundError()), "DirectoryFoundError");
  EXPECT_EQ(MessageInHandlerOf(DirectoryNotFoundError()), "DirectoryNotFoundError");
  EXPECT_EQ(MessageInHandlerOf(DiskFullError()), "DiskFullError");
  EXPECT_EQ(MessageInHandlerOf(EndOfFileError()), "EndOfFileError");
  EXPECT_EQ(MessageInHandlerOf(FileBusyError()), "FileBusyError");
  EXPECT_EQ(MessageInHandlerOf(FileCopyError()), "FileCopyError");
  EXPECT_EQ(MessageInHandlerOf(FileFoundError()), "FileFoundError");
  EXPECT_EQ(MessageInHandlerOf(FileLockError()), "FileLockError");
  EXPECT_EQ(MessageInHandlerOf(FileMoveError()), "FileMoveError");
  EXPECT_EQ(MessageInHandlerOf(FileNotFoundError()), "FileNotFoundError");
  EXPECT_EQ(MessageInHandlerOf(FilePermissionError()), "FilePermissionError");
  EXPECT_EQ(MessageInHandlerOf(FileSeekError()), "FileSeekError");
  EXPECT_EQ(MessageInHandlerOf(FormatError()), "FormatError");
  // A class derived from a listed one is reported under the listed name, as UnexpectedEndOfSection
  // is a FormatError.
  EXPECT_EQ(MessageInHandlerOf(UnexpectedEndOfSection()), "FormatError");
  EXPECT_EQ(MessageInHandlerOf(FileIOError()), "FileIOError");
  // Family members without a name of their own in the list.
  EXPECT_EQ(MessageInHandlerOf(FileResourceError()), "FileIOError");
  EXPECT_EQ(MessageInHandlerOf(FileDiskFullError()), "FileIOError");
  EXPECT_EQ(MessageInHandlerOf(FileExistsError()), "FileIOError");
  EXPECT_EQ(MessageInHandlerOf(FileNotOpenError()), "FileIOError");
}

TEST(FileErrors, GetErrorMessageRethrowsWhatItDoesNotName) {
  EXPECT_EQ(MessageInHandlerOf(FileReadingLoopEndOfFileError()), "(rethrown)");
  EXPECT_EQ(MessageInHandlerOf(PushBackBufferOverflow()), "(rethrown)");
  EXPECT_EQ(MessageInHandlerOf(FileItemError()), "(rethrown)");
  EXPECT_EQ(MessageInHandlerOf(DebuggableException()), "(rethrown)");
  // Even an exception that is not a class object passes through, so a caller must be ready for any
  // type to leave the function.
  EXPECT_EQ(MessageInHandlerOf(42), "(rethrown)");
  // The very object comes back, unchanged.
  try {
    try {
      throw FileReadingLoopEndOfFileError();
    } catch (...) {
      FileErrorMessage::GetErrorMessage();
    }
    // Reached only if GetErrorMessage returned; its result would otherwise be dropped unnoticed.
    FAIL() << "not rethrown";
  } catch (const FileReadingLoopEndOfFileError& e) {
    EXPECT_STREQ(e.what(), "FileReadingLoopEndOfFileError");
  }
}

TEST(FileErrors, FamilyShape) {
  EXPECT_STREQ(FileIOError().what(), "FileIOError");
  EXPECT_TRUE((std::is_base_of<DebuggableException, FileIOError>::value));
  EXPECT_TRUE((std::is_base_of<FileIOError, EndOfFileError>::value));
  EXPECT_FALSE((std::is_base_of<FileIOError, FileReadingLoopEndOfFileError>::value));
  EXPECT_TRUE((std::is_base_of<FormatError, UnexpectedEndOfSection>::value));
  // Having no virtual function, FileItemError cannot derive from std::exception, so a handler for
  // that class misses it and callers must name it. The second pair of parentheses in the checks
  // above keeps the comma between template arguments from splitting the macro's argument.
  EXPECT_FALSE((std::is_polymorphic<FileItemError>::value));
  EXPECT_TRUE((std::is_polymorphic<BadFileNameError>::value));
}

}  // namespace
