// File handles: FileReadingPath and FileWritingPath own one open descriptor.
//
// Guarantees:
// - Every descriptor opened here, and by RETRY_open / RETRY_open3, is opened
//   close-on-exec in the open call itself (O_CLOEXEC), so no child process
//   ever inherits it, not even one forked by another thread meanwhile.
// - Files are created with mode 0666 reduced by the umask; parent folders are
//   never created.
// - Sizes are 64-bit: files over 4 GiB have their true length.
// - A descriptor is closed at most once. Close is never repeated, because on
//   Linux a close that fails has already released the descriptor, and a
//   second close could close a file another thread has just opened. After a
//   failed Close the handle is closed and the failure is thrown.
// - Every failing call throws through the errno tables of FileErrors:
//   the reading handle uses the common table, the writing handle's own
//   operations the writing table.
// A handle takes no lock: one thread uses it at a time. It is not copied.
#pragma once

#include <cstdint>
#include <limits>

#include "FileErrors.h"
#include "FileLocation.h"
#include "FileType.h"

struct flock;

class FileReadingPath {
public:
  // The value Length() gives when the descriptor cannot seek to its end
  // (special files that report no length).
  static constexpr std::uint64_t cUnavailableLength = std::numeric_limits<std::uint64_t>::max();

  // Closed.
  FileReadingPath();
  // Opens an existing file for reading at once.
  explicit FileReadingPath(const FileLocation& location);
  // Closes the descriptor when open; a failure to close is dropped.
  virtual ~FileReadingPath();

  FileReadingPath(const FileReadingPath&) = delete;
  FileReadingPath& operator=(const FileReadingPath&) = delete;

  // Opens an existing file read-only (an open handle is closed first).
  // "/proc/kmsg" is refused with FileIOError: under that name without being
  // touched, under any other name that leads to it ("/proc//kmsg", a link)
  // once opened and before anything is read.
  virtual void OpenExisting(const FileLocation& location);
  // Closes when open; nothing when closed.
  void Close();
  // The length in bytes, or cUnavailableLength once the descriptor has been
  // found unable to seek to its end (remembered for the object's life).
  // Leaves the descriptor's offset where it was. A closed handle throws
  // FileNotOpenError.
  std::uint64_t Length() const;

  // The common errno table: returns for 0, throws otherwise.
  void ThrowError(int error) const;

  // The open descriptor, or -1 while closed.
  int Descriptor() const { return m_descriptor; }

protected:
  int m_descriptor = -1;
  mutable bool m_lengthUnavailable = false;
};

class FileWritingPath : public FileReadingPath {
public:
  // Open-mode tags, selecting a constructor.
  struct OpenExistingFile {};
  struct OpenNewFile {};
  struct OpenExistingFileOrNewFile {};
  struct OpenNewFileOrAsNewFile {};

  // Closed.
  FileWritingPath();
  FileWritingPath(const FileLocation& location, OpenExistingFile);
  FileWritingPath(const FileLocation& location, OpenNewFile, FileType type);
  FileWritingPath(const FileLocation& location, OpenExistingFileOrNewFile, FileType type);
  FileWritingPath(const FileLocation& location, OpenNewFileOrAsNewFile, FileType type);

  // Each closes an open handle first, then opens for reading and writing.
  // The FileType names the kind being created; it does not change the open.
  // The file must exist.
  void OpenExisting(const FileLocation& location) override;
  // Creates the file; FileExistsError when it exists (it is left unchanged).
  void OpenNew(const FileLocation& location, FileType type);
  // Creates a missing file; keeps an existing file's content.
  void OpenExistingOrNew(const FileLocation& location, FileType type);
  // Creates a missing file; empties an existing one.
  void OpenNewOrAsNew(const FileLocation& location, FileType type);
  // As OpenExistingOrNew, but a link at the name is not followed (ELOOP).
  void OpenExistingOrNewNoLink(const FileLocation& location, FileType type);
  // The same without throwing: 0, or the open's error number.
  int TryOpenExistingOrNewNoLink(const FileLocation& location);

  // Forces the file's data to the disk (fsync).
  void Flush() const;
  // Makes the file exactly length bytes long; growth is filled with zeros.
  // The descriptor's offset is left wherever the operation put it.
  void SetLength(std::uint64_t length);

  // The writing errno table: the common one plus ENOSPC and EEXIST.
  void ThrowError(int error) const;

private:
  void Open(const FileLocation& location, int flags);
};

// System calls repeated while they fail with EINTR; each returns what the
// call returns. Both opens add O_CLOEXEC to the flags.
int RETRY_open(const char* path, int flags);
int RETRY_open3(const char* path, int flags, unsigned long mode);
// Closes once and returns what close returns. It is NOT repeated on EINTR:
// Linux has already released the descriptor then (see above).
int RETRY_close(int descriptor);
int RETRY_fcntl(int descriptor, int command, struct flock* lock);

// A record lock request of the given type (F_RDLCK, F_WRLCK or F_UNLCK) for
// the whole file, in the form open-file-description locks take.
struct flock WholeFileLockRequest(short type);
