#include "AgentPlatform.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DownloadConfiguration.h"
#include "EMsg.h"
#include "FileHandle.h"
#include "FileItem.h"
#include "FileLoop.h"
#include "FileType.h"
#include "FileUtilities.h"
#include "FileWriteLock.h"
#include "InspectorLibraryList.h"
#include "Log.h"
#include "OptionsManager.h"
#include "OptionsState.h"
#include "ReservedNames.h"
#include "StoragePath.h"
#include "Transport.h"

namespace {

constexpr const char kRunningName[] = ".KLDClientRunning";

FileWriteLock& SingleInstanceLock() {
  static FileWriteLock lock;
  return lock;
}

void ThrowMemoryFull() { throw MemoryFullError(); }

// The absolute form of a configured path: relative paths are taken from the
// working folder, as the C library would open them.
FileLocation FullPath(const Stringy& path) {
  std::string text(path.Text(), path.GetLength());
  if (!text.empty() && text[0] != '/') {
    if (char* folder = ::getcwd(nullptr, 0)) {
      text = std::string(folder) + "/" + text;
      ::free(folder);
    }
  }
  return FileLocation(text.c_str());
}

// Whether the agent may read and write the file, creating and removing it
// when it does not exist; an existing file that cannot be opened throws.
// Something other than a file there (a folder) is no question of
// permission: the file's owner treats it as the damaged file it stands for.
bool FileAccessible(const FileLocation& location, FileType type) {
  if (!*location.FullPathName()) return true;
  struct stat status {};
  if (::stat(location.FullPathName(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) return true;
    { FileReadingPath reading(location); }
    { FileWritingPath writing(location, FileWritingPath::OpenExistingFile{}); }
    return true;
  }
  if (errno == EACCES) return false;
  if (errno != ENOENT) return true;
  {
    FileWritingPath created(location, FileWritingPath::OpenNewFile{}, type);
  }
  FileUtilities::DeleteFile(location);
  return true;
}

bool StorageAccessible() {
  const FileLocation data(StoragePath::GetStorageLocation(), cRESERVED_DIRECTORY_DATA);
  struct stat status {};
  if (::stat(data.FullPathName(), &status) != 0) {
    if (errno == EACCES) return false;
    if (errno != ENOENT) return true;
    if (!StoragePath::Create() && errno == EACCES) return false;
  }
  if (!FileAccessible(LogDate(0).PathLocation(), AdviceFileTypes::Log())) return false;
  for (FileLoop loop(data); loop.Unfinished(); ++loop) {
    const char* name = loop.Location().Name();
    if (!loop.Item().IsDirectory() || (name[0] == '_' && name[1] == '_')) continue;
    if (!FileAccessible(StoragePath::GetSiteDataFileLocation(Stringy(name)), AdviceFileTypes::Site())) return false;
  }
  return true;
}

// Both ranges overlap: neither lies wholly above the other.
bool Overlap(const VerRange& a, const VerRange& b) { return !(a.m_high < b.m_low || a.m_low > b.m_high); }

}  // namespace

void SetNewHandler() { std::set_new_handler(&ThrowMemoryFull); }

void PlatformStoragePathSetup() {
  StoragePath::SetStorageLocation(FullPath(options::ReadStateText("StoragePath", "/var/opt/KLDClient")));
  StoragePath::SetLibLocation(FullPath(options::ReadStateText("LibPath", "/opt/KLDClient/KLDLib")));
}

void MakeKLDClientRunningLocation(FileLocation& location) {
  location = FileLocation(LockingDataLocation::MakeRoot(), kRunningName);
}

bool IsOnlyInstance() {
  FileLocation location;
  MakeKLDClientRunningLocation(location);
  if (!SingleInstanceLock().TryLock(LockingDataLocation(location))) {
    std::fputs("KLDClient is already running.\n", stderr);
    std::fflush(stderr);
    return false;
  }
  return true;
}

std::string BlockedInstanceLock() {
  FileLocation location;
  MakeKLDClientRunningLocation(location);
  return FileWriteLock::BlockedCompanion(location);
}

void ReleaseSingleInstanceLock() { SingleInstanceLock().Unlock(); }

bool ReleaseOnlyInstance() {
  SingleInstanceLock().Unlock();
  return true;
}

bool HasMinimumSystemRequirements() {
  if (StorageAccessible()) return true;
  EMsg::HasRequiredPermissions();
  return false;
}

bool IsCompatibleInspector(const FileLocation& library, Stringy& moduleName, const VerRange& engineRange) {
  FileItem item;
  if (!item.TryToGet(library) || !item.IsFile()) return false;
  VerRange context;
  VerRange language;
  if (!VerRange::GetVersionRanges(library.FullPathName(), "ContextRange", context, "LanguageRegistrationRange",
                                  language, moduleName)) {
    return false;
  }
  VerRange own;
  VerRange::TextToVerRange(kProgramContextRange, own);
  return Overlap(language, engineRange) && Overlap(context, own);
}

bool LoadInspectors(const VerRange& engineRange) {
  EMsg::DebugMessage("Loading Inspector Libraries");
  bool loaded = false;
  InspectorLibraryList& list = InspectorLibraryList::The();
  for (TypedFileLoop loop(StoragePath::GetInspectLocation(), AdviceFileTypes::Inspector()); loop.Unfinished();
       ++loop) {
    if (!loop.Item().IsFile()) continue;
    const char* path = loop.Location().FullPathName();
    Stringy moduleName;
    if (!IsCompatibleInspector(loop.Location(), moduleName, engineRange)) {
      EMsg::IncompatibleInspector(path);
      continue;
    }
    if (CompareIgnoreCase(moduleName.Text(), loop.Location().Name()) != 0) continue;
    if (list.Find(moduleName.Text(), moduleName.GetLength())) continue;
    void* handle = ::dlopen(path, RTLD_NOW);
    if (!handle) {
      const char* error = ::dlerror();
      std::fprintf(stderr, "%s\n", error ? error : "");
      EMsg::ErrorLoadingInspector(path);
      continue;
    }
    list.Append(handle, moduleName, loop.Location());
    EMsg::DebugMessage(path);
    loaded = true;
  }
  EMsg::DebugMessage("Done Loading Inspector Libraries");
  return loaded;
}

bool UnloadInspectors() {
  InspectorLibraryList& list = InspectorLibraryList::The();
  for (std::uint32_t i = list.Count(); i > 2; --i) {
    if (::dlclose(list[i - 1].handle) != 0) EMsg::DebugMessage("dlcose error while unloading inspectors");
  }
  list.Truncate(2);
  return true;
}

void SelectDownloadModule() {
  OptionsManager& options = OptionsManager::The();
  const std::uint32_t source = options.GetRedirectionSourcePort();
  const std::uint32_t destination = options.GetRedirectionDestPort();
  Download::SetPortRedirectionTunnel(source, destination);
  DownloadConfiguration::SetPortRedirectionTunnel(source, destination);
}

void FlushWorkingSet() {}

unsigned long AdjustStackLimit(unsigned long) { return 0; }
