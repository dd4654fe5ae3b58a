#include "FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace {

// Paths whose mere reading changes the system (reading the kernel's message
// ring consumes it).
const char* const cRefusedPaths[] = {"/proc/kmsg"};

constexpr std::size_t cRefusedCount = std::size(cRefusedPaths);

struct FileIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// What the refused paths are on this system, read once. Only the kernel's
// own file counts: in a container "/proc/kmsg" is often a device such as
// /dev/null mounted over it, which any program may read.
const std::array<FileIdentity, cRefusedCount>& RefusedIdentities() {
  static const std::array<FileIdentity, cRefusedCount> identities = [] {
    std::array<FileIdentity, cRefusedCount> found{};
    for (std::size_t i = 0; i < cRefusedCount; ++i) {
      struct stat status {};
      if (::stat(cRefusedPaths[i], &status) == 0 && S_ISREG(status.st_mode)) {
        found[i] = {true, status.st_dev, status.st_ino};
      }
    }
    return found;
  }();
  return identities;
}

// A refused path by its text: never opened under that name.
bool IsRefusedText(const char* path) {
  for (const char* refused : cRefusedPaths) {
    if (std::strcmp(path, refused) == 0) return true;
  }
  return false;
}

// A refused file under any other name ("/proc//kmsg", "/proc/./kmsg", a
// link), told by the identity of the descriptor just opened: no second walk
// of the path, and no gap between the look and the open. Opening reads
// nothing; only a read would consume the ring.
bool IsRefusedIdentity(const struct stat& status) {
  for (const FileIdentity& refused : RefusedIdentities()) {
    if (refused.known && refused.device == status.st_dev && refused.inode == status.st_ino) return true;
  }
  return false;
}

bool IsRefusedFile(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && IsRefusedIdentity(status);
}

// After a failed open (a process that may not open it): the same answer by
// the path, so that the refusal does not depend on the permission.
bool IsRefusedPath(const char* path) {
  struct stat status {};
  return ::stat(path, &status) == 0 && IsRefusedIdentity(status);
}

// errno after a failed call; a call that failed without saying why still
// counts as a failure.
int LastError() { return errno != 0 ? errno : EIO; }

constexpr std::uint64_t cLargestOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

}  // namespace

// --- FileReadingPath ---------------------------------------------------------

FileReadingPath::FileReadingPath() = default;

FileReadingPath::FileReadingPath(const FileLocation& location) { FileReadingPath::OpenExisting(location); }

FileReadingPath::~FileReadingPath() {
  if (m_descriptor != -1) ::close(m_descriptor);  // never repeated; result dropped
}

void FileReadingPath::OpenExisting(const FileLocation& location) {
  const char* path = location.FullPathName();
  if (IsRefusedText(path)) throw FileIOError();
  // A handle that is still open would otherwise leak its descriptor.
  Close();
  const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor == -1) {
    const int error = LastError();
    if (IsRefusedPath(path)) throw FileIOError();
    FileReadingPath::ThrowError(error);
  }
  if (IsRefusedFile(descriptor)) {
    ::close(descriptor);
    throw FileIOError();
  }
  m_descriptor = descriptor;
}

void FileReadingPath::Close() {
  if (m_descriptor == -1) return;
  // The descriptor is released even when close fails, so forget it first:
  // closing the number again could close another thread's new file.
  const int descriptor = m_descriptor;
  m_descriptor = -1;
  if (::close(descriptor) == -1) FileReadingPath::ThrowError(LastError());
}

std::uint64_t FileReadingPath::Length() const {
  if (m_lengthUnavailable) return cUnavailableLength;
  if (m_descriptor == -1) throw FileNotOpenError();
  // A regular file's size is its length, in one call. An empty size may
  // be a special file that reports none (as under /proc): the seek tells.
  struct stat status {};
  if (::fstat(m_descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    return static_cast<std::uint64_t>(status.st_size);
  const off_t here = ::lseek(m_descriptor, 0, SEEK_CUR);
  if (here == -1) FileReadingPath::ThrowError(LastError());
  const off_t end = ::lseek(m_descriptor, 0, SEEK_END);
  if (end == -1) {
    const int error = LastError();
    if (error == EINVAL) {
      m_lengthUnavailable = true;
      return cUnavailableLength;
    }
    FileReadingPath::ThrowError(error);
  }
  if (::lseek(m_descriptor, here, SEEK_SET) == -1) FileReadingPath::ThrowError(LastError());
  return static_cast<std::uint64_t>(end);
}

void FileReadingPath::ThrowError(int error) const { FileErrors::Throw(FileErrors::Mapping::Common, error); }

// --- FileWritingPath ---------------------------------------------------------

FileWritingPath::FileWritingPath() = default;

FileWritingPath::FileWritingPath(const FileLocation& location, OpenExistingFile) {
  FileWritingPath::OpenExisting(location);
}

FileWritingPath::FileWritingPath(const FileLocation& location, OpenNewFile, FileType type) { OpenNew(location, type); }

FileWritingPath::FileWritingPath(const FileLocation& location, OpenExistingFileOrNewFile, FileType type) {
  OpenExistingOrNew(location, type);
}

FileWritingPath::FileWritingPath(const FileLocation& location, OpenNewFileOrAsNewFile, FileType type) {
  OpenNewOrAsNew(location, type);
}

void FileWritingPath::Open(const FileLocation& location, int flags) {
  Close();
  const int descriptor = ::open(location.FullPathName(), flags | O_CLOEXEC, 0666);
  if (descriptor == -1) ThrowError(LastError());
  m_descriptor = descriptor;
}

void FileWritingPath::OpenExisting(const FileLocation& location) { Open(location, O_RDWR); }

void FileWritingPath::OpenNew(const FileLocation& location, FileType) { Open(location, O_RDWR | O_CREAT | O_EXCL); }

void FileWritingPath::OpenExistingOrNew(const FileLocation& location, FileType) { Open(location, O_RDWR | O_CREAT); }

void FileWritingPath::OpenExistingOrNewNoLink(const FileLocation& location, FileType) {
  Open(location, O_RDWR | O_CREAT | O_NOFOLLOW);
}

int FileWritingPath::TryOpenExistingOrNewNoLink(const FileLocation& location) {
  Close();
  const int descriptor = ::open(location.FullPathName(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor == -1) return errno;
  m_descriptor = descriptor;
  return 0;
}

void FileWritingPath::OpenNewOrAsNew(const FileLocation& location, FileType) {
  Open(location, O_RDWR | O_CREAT | O_TRUNC);
}

void FileWritingPath::Flush() const {
  if (::fsync(m_descriptor) == -1) ThrowError(LastError());
}

void FileWritingPath::SetLength(std::uint64_t length) {
  // A length beyond the largest file offset cannot be reached.
  if (length > cLargestOffset) ThrowError(EFBIG);
  if (length > Length()) {
    if (::lseek(m_descriptor, static_cast<off_t>(length - 1), SEEK_SET) == -1) ThrowError(LastError());
    const unsigned char zero = 0;
    for (;;) {
      const ssize_t written = ::write(m_descriptor, &zero, 1);
      if (written == -1) ThrowError(LastError());
      if (written == 1) break;
    }
    return;
  }
  if (::ftruncate(m_descriptor, static_cast<off_t>(length)) == -1) ThrowError(LastError());
}

void FileWritingPath::ThrowError(int error) const { FileErrors::Throw(FileErrors::Mapping::WritingPath, error); }

// --- retrying system calls ---------------------------------------------------

int RETRY_open(const char* path, int flags) {
  int result;
  do {
    result = ::open(path, flags | O_CLOEXEC);
  } while (result == -1 && errno == EINTR);
  return result;
}

int RETRY_open3(const char* path, int flags, unsigned long mode) {
  int result;
  do {
    result = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (result == -1 && errno == EINTR);
  return result;
}

int RETRY_close(int descriptor) { return ::close(descriptor); }

int RETRY_fcntl(int descriptor, int command, struct flock* lock) {
  int result;
  do {
    result = ::fcntl(descriptor, command, lock);
  } while (result == -1 && errno == EINTR);
  return result;
}

struct flock WholeFileLockRequest(short type) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;
  request.l_pid = 0;  // must be 0 for open-file-description requests
  return request;
}
