#include "FileUtilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FileHandle.h"
#include "FileItem.h"
#include "FileLoop.h"
#include "FileReader.h"
#include "FileWriter.h"
#include "ReservedNames.h"

namespace {

bool IsEmpty(const FileLocation& location) { return location.FullPathName()[0] == '\0'; }

// Copies are made through one block of this size, so a file of any length
// is copied in bounded memory.
constexpr std::size_t cCopyBlock = 1 << 20;

enum class Creation { New, NewOrAsNew };

// Whether both locations name one file (links followed).
bool SameFile(const FileLocation& a, const FileLocation& b) {
  struct stat first;
  struct stat second;
  return ::stat(a.FullPathName(), &first) == 0 && ::stat(b.FullPathName(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// durable: the copy is forced to the disk before it is closed, so that a
// rename of it over another file survives a crash.
void Copy(const FileLocation& source, const FileLocation& target, Creation creation, bool durable = false) {
  FileItem sourceItem(source);
  if (!sourceItem.IsFile()) throw FileNotFoundError();
  // Emptying the target would empty the source before it is read.
  if (creation == Creation::NewOrAsNew && SameFile(source, target)) throw FileCopyError();
  {
    FileWritingPath out;
    if (creation == Creation::New) {
      out.OpenNew(target, sourceItem.Type());
    } else {
      out.OpenNewOrAsNew(target, sourceItem.Type());
    }
    FileReadingPath in(source);
    std::uint64_t length = sourceItem.Length();
    std::unique_ptr<u8[]> block(new u8[length < cCopyBlock ? static_cast<std::size_t>(length) + 1 : cCopyBlock]);
    FileReader reader(in, 0);
    FileWriter writer(out, 0);
    for (std::uint64_t done = 0; done < length;) {
      std::uint64_t left = length - done;
      std::size_t count = left < cCopyBlock ? static_cast<std::size_t>(left) : cCopyBlock;
      Data bytes(block.get(), count);
      reader >> bytes;
      writer << ConstData(bytes);
      done += count;
    }
    if (durable) out.Flush();
    in.Close();
    out.Close();
  }
  FileItem targetItem(target);
  targetItem.SetModificationTime(sourceItem.ModificationTime());
  targetItem.Set();
}

// The registered data folder; empty until the storage layout registers it.
std::mutex& DataLocationLock() {
  static std::mutex lock;
  return lock;
}

std::string& DataLocationText() {
  static std::string text;
  return text;
}

std::string RegisteredDataLocation() {
  std::lock_guard<std::mutex> hold(DataLocationLock());
  return DataLocationText();
}

bool ContainsIgnoringCase(const char* text, const char* word) {
  std::size_t wordLength = std::strlen(word);
  std::size_t textLength = std::strlen(text);
  if (wordLength > textLength) return false;
  for (std::size_t at = 0; at + wordLength <= textLength; ++at) {
    if (CompareIgnoreCaseN(text + at, word, static_cast<std::uint32_t>(wordLength)) == 0) return true;
  }
  return false;
}

std::string RealPath(const char* path) {
  char* resolved = ::realpath(path, nullptr);
  if (!resolved) return std::string();
  std::string text(resolved);
  std::free(resolved);
  return text;
}

// Owns one descriptor; closes it once (close is never repeated).
class OpenFolder {
public:
  explicit OpenFolder(int descriptor) : m_descriptor(descriptor) {}
  ~OpenFolder() {
    if (m_descriptor >= 0) ::close(m_descriptor);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  int Get() const { return m_descriptor; }
  void Reset(int descriptor) {
    if (m_descriptor >= 0) ::close(m_descriptor);
    m_descriptor = descriptor;
  }

private:
  int m_descriptor;
};

constexpr int cFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder that holds the entry: the text before the last "/" ("/" for an
// entry of the root, "." for a name without a folder).
FileLocation FolderOf(const FileLocation& location) {
  const char* path = location.FullPathName();
  const char* slash = std::strrchr(path, '/');
  if (!slash) return FileLocation(".");
  if (slash == path) return FileLocation("/");
  return FileLocation(std::string(path, static_cast<std::size_t>(slash - path)).c_str());
}

}  // namespace

int (*FileUtilities::s_rename)(const char*, const char*) = &::rename;

void FileUtilities::ThrowError(int error) { FileErrors::Throw(FileErrors::Mapping::Common, error); }

void FileUtilities::DeleteFile(const FileLocation& location) {
  if (IsEmpty(location)) throw FileNotFoundError();
  if (::unlink(location.FullPathName()) != 0) ThrowError(errno);
}

void FileUtilities::ForceNonexistence(const FileLocation& location) {
  FileItem item;
  if (!item.TryToGet(location)) return;
  if (item.IsFile()) {
    DeleteFile(location);
  } else if (item.IsDirectory()) {
    DeleteDirectory(location);
  }
}

void FileUtilities::RemoveEntry(const FileLocation& location) {
  if (IsEmpty(location)) throw FileNotFoundError();
  // A file, a link or a free name, the common cases, take one call; only a
  // refused unlink asks what the name is.
  if (::unlink(location.FullPathName()) == 0 || errno == ENOENT) return;
  const int error = errno;
  struct stat status;
  if (::lstat(location.FullPathName(), &status) == 0 && S_ISDIR(status.st_mode)) {
    DeleteDirectory(location);
    return;
  }
  ThrowError(error);
}

void FileUtilities::RemoveFolderInPlaceOfFile(const FileLocation& location) {
  struct stat status;
  if (IsEmpty(location) || ::lstat(location.FullPathName(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
  DeleteBelowDataDirectoryTree(location);
}

void FileUtilities::CopyFile(const FileLocation& source, const FileLocation& target) {
  Copy(source, target, Creation::New);
}

void FileUtilities::ForceCopyFile(const FileLocation& source, const FileLocation& target) {
  Copy(source, target, Creation::NewOrAsNew);
}

void FileUtilities::MoveFile(const FileLocation& source, const FileLocation& target) {
  if (IsEmpty(source) || IsEmpty(target)) throw FileMoveError();
  FileItem sourceItem(source);
  if (!sourceItem.IsFile()) throw FileNotFoundError();
  FileItem targetItem;
  if (targetItem.TryToGet(target)) throw FileExistsError();
  if (s_rename(source.FullPathName(), target.FullPathName()) == 0) return;
  int error = errno;
  if (error != EXDEV) ThrowError(error);
  CopyFile(source, target);
  DeleteFile(source);
}

// One rename replaces the target: a crash at any moment leaves the old file
// or the new one under the target's name, never neither.
void FileUtilities::ForceMoveFile(const FileLocation& source, const FileLocation& target) {
  FileItem sourceItem;
  if (!sourceItem.TryToGet(source)) throw FileNotFoundError();
  FileItem targetItem;
  if (targetItem.TryToGet(target)) {
    if (!targetItem.IsFile()) throw DirectoryFoundError();
    if (SameFile(source, target)) return;
  }
  if (IsEmpty(target)) throw FileMoveError();
  if (!sourceItem.IsFile()) throw FileNotFoundError();
  if (s_rename(source.FullPathName(), target.FullPathName()) == 0) return;
  const int error = errno;
  if (error != EXDEV) ThrowError(error);
  // Across file systems: a copy beside the target, renamed over it.
  const FileLocation copy = FileUtilitiesPL::GetTemporaryFileLocation(FolderOf(target));
  try {
    Copy(source, copy, Creation::New, true);
    if (::rename(copy.FullPathName(), target.FullPathName()) != 0) ThrowError(errno);
  } catch (...) {
    ::unlink(copy.FullPathName());
    throw;
  }
  DeleteFile(source);
}

void FileUtilities::DeleteDirectory(const FileLocation& location) {
  if (IsEmpty(location)) throw DirectoryNotFoundError();
  FileItem item(location);
  if (!item.IsDirectory()) throw DirectoryNotFoundError();
  if (::rmdir(location.FullPathName()) != 0) ThrowError(errno);
}

void FileUtilities::SetDataLocation(const FileLocation& dataFolder) {
  std::lock_guard<std::mutex> hold(DataLocationLock());
  DataLocationText() = dataFolder.FullPathName();
}

// The textual guards come first, so a refused path is refused before the
// disk is looked at. Then the location itself must be a real folder (not a
// link), and its real path must lie strictly below the real path of the data
// folder. The walk then opens the data folder and descends to the target one
// component at a time with O_NOFOLLOW, so no link on the way, planted or
// swapped in, can lead the delete outside the data folder.
void FileUtilities::DeleteBelowDataDirectoryTree(const FileLocation& location, const char* word) {
  const char* guard = word ? word : cRESERVED_DIRECTORY_DATA;
  const char* path = location.FullPathName();
  if (path[0] == '\0' || std::strstr(path, "..") != nullptr || !ContainsIgnoringCase(path, guard)) {
    throw DirectoryNotFoundError();
  }
  struct stat status;
  if (::lstat(path, &status) != 0) return;
  if (!S_ISDIR(status.st_mode)) throw DirectoryNotFoundError();

  std::string dataFolder = RegisteredDataLocation();
  if (dataFolder.empty()) throw DirectoryNotFoundError();
  std::string realData = RealPath(dataFolder.c_str());
  if (realData.empty()) throw DirectoryNotFoundError();
  std::string realTarget = RealPath(path);
  if (realTarget.empty()) {
    if (errno == ENOENT) return;
    throw DirectoryNotFoundError();
  }
  std::string prefix = realData == "/" ? realData : realData + "/";
  if (realTarget.size() <= prefix.size() || realTarget.compare(0, prefix.size(), prefix) != 0) {
    throw DirectoryNotFoundError();
  }

  OpenFolder parent(::open(realData.c_str(), cFolderFlags));
  if (parent.Get() < 0) ThrowError(errno);
  std::string rest = realTarget.substr(prefix.size());
  std::size_t slash;
  while ((slash = rest.find('/')) != std::string::npos) {
    std::string component = rest.substr(0, slash);
    rest.erase(0, slash + 1);
    int next = ::openat(parent.Get(), component.c_str(), cFolderFlags);
    if (next < 0) {
      int error = errno;
      if (error == ENOENT) return;
      if (error == ELOOP || error == ENOTDIR) throw DirectoryNotFoundError();
      ThrowError(error);
    }
    parent.Reset(next);
  }
  OpenFolder target(::openat(parent.Get(), rest.c_str(), cFolderFlags));
  if (target.Get() < 0) {
    int error = errno;
    if (error == ENOENT) return;
    if (error == ELOOP || error == ENOTDIR) throw DirectoryNotFoundError();
    ThrowError(error);
  }
  FileUtilitiesPL::EmptyOpenFolder(target.Get(), true);
  target.Reset(-1);
  if (::unlinkat(parent.Get(), rest.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ThrowError(errno);
}

void FileUtilities::CreateDirectory(const FileLocation& location) {
  if (IsEmpty(location)) throw DirectoryNotFoundError();
  FileItem item;
  if (item.TryToGet(location)) throw FileExistsError();
  if (::mkdir(location.FullPathName(), 0777) != 0) ThrowError(errno);
}

void FileUtilities::ForceDirectoryExistence(const FileLocation& location) {
  if (IsEmpty(location)) throw DirectoryNotFoundError();
  FileItem item;
  if (item.TryToGet(location)) {
    if (item.IsDirectory()) return;
    throw DirectoryNotFoundError();
  }
  if (::mkdir(location.FullPathName(), 0777) != 0) ThrowError(errno);
}

void FileUtilities::ForceRealDirectoryExistence(const FileLocation& location) {
  struct stat status;
  if (!IsEmpty(location) && ::lstat(location.FullPathName(), &status) == 0 && S_ISLNK(status.st_mode)) {
    RemoveEntry(location);
  }
  ForceDirectoryExistence(location);
}

// An entry that vanishes between the folder scan and its status read is no
// longer a file of the folder and is not counted.
std::uint32_t FileUtilities::DiskUsage(const FileLocation& folder) {
  if (IsEmpty(folder)) return 0;
  std::uint64_t total = 0;
  FileLoop loop;
  bool loaded = false;
  try {
    loop.Start(folder);
    loaded = true;
  } catch (const FileItemError&) {
  }
  while (loop.Unfinished()) {
    if (loaded && loop.Item().IsFile()) total += loop.Item().Length();
    try {
      ++loop;
      loaded = true;
    } catch (const FileItemError&) {
      loaded = false;
    }
  }
  std::uint64_t kibibytes = total >> 10;
  if (kibibytes > 0xFFFFFFFFu) throw FileSizeOverflow();
  return static_cast<std::uint32_t>(kibibytes);
}

namespace {

// The process umask, read without changing it where the system can tell it
// (a set-and-restore would give files created meanwhile by another thread
// the wrong mode).
mode_t CurrentUmask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      unsigned int mask;
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        std::fclose(status);
        return static_cast<mode_t>(mask);
      }
    }
    std::fclose(status);
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

bool FileUtilities::SetFileReadOnly(const FileLocation& location, bool readOnly) {
  if (IsEmpty(location)) return false;
  struct stat status;
  if (::stat(location.FullPathName(), &status) != 0) ThrowError(errno);
  mode_t mode = status.st_mode & 07777;
  if (readOnly) {
    mode &= ~static_cast<mode_t>(0222);
  } else {
    mode |= static_cast<mode_t>(0222) & ~CurrentUmask();
  }
  if (::chmod(location.FullPathName(), mode) != 0) ThrowError(errno);
  return readOnly;
}

FileLocation FileUtilities::DirectoryName(const FileLocation& location) {
  const char* path = location.FullPathName();
  const char* slash = std::strrchr(path, '/');
  if (!slash || slash == path) return FileLocation();
  std::string folder(path, static_cast<std::size_t>(slash - path));
  return MakeFileLocation(folder.c_str());
}

void FileUtilities::SyncFolder(const FileLocation& folder) {
  const int descriptor = ::open(folder.FullPathName(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor == -1) ThrowError(errno);
  const int result = ::fsync(descriptor);
  const int error = errno;
  ::close(descriptor);
  if (result == -1) ThrowError(error);
}

bool FileUtilities::SameFileContent(const FileLocation& a, const FileLocation& b) {
  FileItem itemA;
  FileItem itemB;
  bool hasA = itemA.TryToGet(a);
  bool hasB = itemB.TryToGet(b);
  if (!hasA && !hasB) return true;
  if (hasA != hasB) return false;
  if (itemA.Length() != itemB.Length()) return false;
  FileReadingPath pathA(a);
  FileReadingPath pathB(b);
  u8 bufferA[2048];
  u8 bufferB[2048];
  FileReadingLoop loopA(Data(bufferA, sizeof bufferA), pathA, 0);
  FileReadingLoop loopB(Data(bufferB, sizeof bufferB), pathB, 0);
  while (loopA.Unfinished() && loopB.Unfinished()) {
    if (loopA.Chunk() != loopB.Chunk()) return false;
    ++loopA;
    ++loopB;
  }
  return loopA.Finished() && loopB.Finished();
}
