#include "FileUtilitiesPL.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "FileItem.h"
#include "FileLoop.h"
#include "FileUtilities.h"

bool FileUtilitiesPL::randInitialized = false;

namespace {

struct FolderEntry {
  std::string name;
  unsigned char type;
};

// The names of the open folder's entries other than "." and "..", in the
// loops' order. The listing goes through a second descriptor of its own, so
// the caller's descriptor is neither moved nor closed.
std::vector<FolderEntry> ListFolder(int folder) {
  int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) FileUtilities::ThrowError(errno);
  DIR* stream = ::fdopendir(listing);
  if (!stream) {
    int error = errno;
    ::close(listing);
    FileUtilities::ThrowError(error);
  }
  std::vector<FolderEntry> entries;
  try {
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        entries.push_back(FolderEntry{entry->d_name, entry->d_type});
      }
      errno = 0;
    }
  } catch (...) {
    ::closedir(stream);
    throw;
  }
  int error = errno;
  ::closedir(stream);
  if (error != 0) FileUtilities::ThrowError(error);
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    int order = std::strcoll(a.name.c_str(), b.name.c_str());
    if (order == 0) order = std::strcmp(a.name.c_str(), b.name.c_str());
    return order < 0;
  });
  return entries;
}

unsigned char KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return DT_REG;
  if (S_ISDIR(mode)) return DT_DIR;
  if (S_ISLNK(mode)) return DT_LNK;
  return DT_UNKNOWN;
}

Stringy PathText(const FileLocation& folder, const char* name) {
  Stringy path(folder.FullPathName());
  path += '/';
  path += name;
  return path;
}

}  // namespace

void FileUtilitiesPL::EmptyOpenFolder(int folder, bool refuseOtherKinds) {
  for (const FolderEntry& entry : ListFolder(folder)) {
    const char* name = entry.name.c_str();
    unsigned char kind = entry.type;
    if (kind == DT_UNKNOWN) {
      struct stat status;
      if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        FileUtilities::ThrowError(errno);
      }
      kind = KindOfMode(status.st_mode);
    }
    if (kind == DT_REG || kind == DT_LNK) {
      if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) FileUtilities::ThrowError(errno);
    } else if (kind == DT_DIR) {
      int sub = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        int error = errno;
        if (error == ENOENT) continue;
        // Swapped for something else since the listing: not followed.
        if (error == ELOOP || error == ENOTDIR) throw DirectoryNotFoundError();
        FileUtilities::ThrowError(error);
      }
      try {
        EmptyOpenFolder(sub, refuseOtherKinds);
      } catch (...) {
        ::close(sub);
        throw;
      }
      ::close(sub);
      if (::unlinkat(folder, name, AT_REMOVEDIR) != 0 && errno != ENOENT) FileUtilities::ThrowError(errno);
    } else if (refuseOtherKinds) {
      throw DirectoryNotFoundError();
    }
  }
}

void FileUtilitiesPL::RemovePlainFiles(const FileLocation& folder, const std::function<bool(const char*)>& keep) {
  const int descriptor = ::open(folder.FullPathName(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    const int error = errno;
    // A link in the folder's place fails the open (ELOOP, or ENOTDIR beside
    // O_DIRECTORY).
    struct stat status;
    if ((error == ELOOP || error == ENOTDIR) && ::lstat(folder.FullPathName(), &status) == 0 &&
        S_ISLNK(status.st_mode)) {
      FileUtilities::RemoveEntry(folder);
      return;
    }
    if (error == ENOENT || error == ENOTDIR) return;
    FileUtilities::ThrowError(error);
  }
  try {
    for (const FolderEntry& entry : ListFolder(descriptor)) {
      const char* name = entry.name.c_str();
      unsigned char kind = entry.type;
      if (kind == DT_UNKNOWN) {
        struct stat status;
        if (::fstatat(descriptor, name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = KindOfMode(status.st_mode);
      }
      if (kind == DT_LNK || (kind == DT_REG && !(keep && keep(name)))) {
        if (::unlinkat(descriptor, name, 0) != 0 && errno != ENOENT) FileUtilities::ThrowError(errno);
      }
    }
  } catch (...) {
    ::close(descriptor);
    throw;
  }
  ::close(descriptor);
}

bool FileUtilitiesPL::SetCurrentDirectory(const FileLocation& folder) {
  return ::chdir(folder.FullPathName()) == 0;
}

FileLocation FileUtilitiesPL::GetCurrentDirectory() {
  char path[1024];
  if (!::getcwd(path, sizeof path)) return FileLocation();
  return FileLocation(path);
}

FileLocation FileUtilitiesPL::GetParentDirectory(const FileLocation& location) {
  FileItem item(location);
  return FileUtilities::DirectoryName(location);
}

FileLocation FileUtilitiesPL::GetNamedFileAtLocation(Stringy name, const FileLocation& folder) {
  if (name[0] == '/') return FileLocation(name.Text());
  return FileLocation(PathText(folder, name.Text()).Text());
}

// The folder named by the caller is opened as named (a link there is the
// caller's choice); nothing found inside it is followed. A folder that
// cannot be opened has nothing to remove.
void FileUtilitiesPL::MakeDirectoryEmpty(const FileLocation& folder) {
  int descriptor = ::open(folder.FullPathName(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  try {
    EmptyOpenFolder(descriptor, false);
  } catch (...) {
    ::close(descriptor);
    throw;
  }
  ::close(descriptor);
}

void FileUtilitiesPL::RecursivelyDeleteDirectory(const FileLocation& folder) {
  MakeDirectoryEmpty(folder);
  FileUtilities::DeleteDirectory(folder);
}

void FileUtilitiesPL::RecursivelyCopyDirectoryContents(const FileLocation& source, const FileLocation& target) {
  for (FileLoop loop(source); loop.Unfinished(); ++loop) {
    FileLocation destination(PathText(target, loop.Item().Name()).Text());
    if (loop.Item().IsDirectory()) {
      FileUtilities::CreateDirectory(destination);
      RecursivelyCopyDirectoryContents(loop.Location(), destination);
    } else {
      FileUtilities::CopyFile(loop.Location(), destination);
    }
  }
}

void FileUtilitiesPL::MoveToUnusedLocationInDirectory(const FileLocation& file, const FileLocation& folder) {
  FileItem item;
  if (!item.TryToGet(folder)) throw FileIOError();
  FileUtilities::MoveFile(file, GetTemporaryFileLocation(folder));
}

namespace {

std::mutex& DrawLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// A name is in use when anything holds it, a dangling link included, so a
// caller that creates the file never writes through a link planted there.
FileLocation FileUtilitiesPL::GetTemporaryFileLocation(const FileLocation& folder) {
  std::lock_guard<std::mutex> hold(DrawLock());
  if (!randInitialized) {
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    std::srand(static_cast<unsigned int>(now.tv_usec));
    randInitialized = true;
  }
  for (;;) {
    char name[12] = "tmp";
    for (int i = 3; i < 11; ++i) name[i] = static_cast<char>('A' + std::rand() % 26);
    name[11] = '\0';
    Stringy path = PathText(folder, name);
    struct stat status;
    if (::lstat(path.Text(), &status) != 0) return FileLocation(path.Text());
  }
}

// close_range is one system call, safe between fork and exec in a threaded
// process. Kernels without it get a plain loop of close calls up to the
// descriptor limit; both are async-signal-safe.
void CloseFileDescriptors(long first) {
  if (first < 0) first = 0;
  if (static_cast<unsigned long>(first) > UINT_MAX) return;
  unsigned int low = static_cast<unsigned int>(first);
  if (::close_range(low, UINT_MAX, 0) == 0) return;
  struct rlimit limit;
  rlim_t highest = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) highest = limit.rlim_cur;
  for (rlim_t descriptor = low; descriptor < highest && descriptor <= INT_MAX; ++descriptor) {
    ::close(static_cast<int>(descriptor));
  }
}
