/*
 * Builds the paths of the program's folders and files below a storage root that must be set first.
 * Fixed locations form a tree: the root holds the library and data folders, data holds the global
 * folder, and that holds the log folder. They are built on first request, kept in a slot of one
 * cache and returned by reference, under a single lock. Paths for single sites and temporary files
 * are built anew on each call and returned by value. Site folders and reserved names share the
 * data folder, so site names are cleaned to stay clear of the reserved ones.
 */
#include "StoragePath.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "FileItem.h"
#include "FileUtilities.h"
#include "FileUtilitiesPL.h"
#include "Numeral.h"
#include "ReservedNames.h"

namespace {

// Indexes into the cache's slots. kSlotCount sizes the array, so it must stay last.
enum Slot {
  kExecutable,
  kStorageRoot,
  kLibrary,
  kNewInspect,
  kInspect,
  kEngine,
  kModuleStage,
  kData,
  kGlobal,
  kGlobalOptions,
  kTemporaryBitmap,
  kLog,
  kSlotCount,
};

// Never destroyed, so an object torn down at exit may still ask for a
// location; the exit clean-up only frees the locations.
struct LocationCache {
  // Recursive, because building a location asks for its parent while the lock is held, and the
  // parent's getter takes the same lock.
  std::recursive_mutex lock;
  FileLocation* slots[kSlotCount] = {};
  bool cleanupRegistered = false;
};

LocationCache& Cache() {
  static LocationCache* cache = new LocationCache;
  return *cache;
}

void ReleaseAtExit() { StoragePath::ReleaseLocations(); }

// Call with the lock held.
const FileLocation& Store(Slot slot, const FileLocation& location) {
  LocationCache& cache = Cache();
  // The copy is made before the old object is deleted, so |location| may be the slot's own object,
  // and a failed allocation leaves the slot as it was. References handed out earlier for a
  // replaced slot are dead afterwards.
  FileLocation* copy = new FileLocation(location);
  delete cache.slots[slot];
  cache.slots[slot] = copy;
  // Registered once per process, even if the slots are released and filled again.
  if (!cache.cleanupRegistered) {
    std::atexit(ReleaseAtExit);
    cache.cleanupRegistered = true;
  }
  return *copy;
}

// A built location: parent / name, kept once built.
template <typename Parent>
const FileLocation& Built(Slot slot, Parent parent, const char* name) {
  LocationCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> hold(cache.lock);
  if (cache.slots[slot]) return *cache.slots[slot];
  // parent() is called only when the slot is empty, so a filled slot is returned even if the root
  // has since been changed or unset. Nothing is created on disk for the new location itself.
  return Store(slot, FileLocation(parent(), name));
}

// A built folder: kept only once it exists, so a failed creation is tried
// again by the next call instead of being reported as done.
template <typename Parent>
const FileLocation& BuiltFolder(Slot slot, Parent parent, const char* name) {
  LocationCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> hold(cache.lock);
  if (cache.slots[slot]) return *cache.slots[slot];
  FileLocation folder(parent(), name);
  // By now parent() has run, so a parent that is itself a built folder has been through its own
  // creation step first.
  FileUtilities::ForceDirectoryExistence(folder);
  return Store(slot, folder);
}

// Atomic, so threads asking at the same time get different numbers. The counters start at 0 in
// each process, so names from an earlier run come up again.
std::atomic<std::uint32_t> temporaryHTMLCounter{0};
std::atomic<std::uint32_t> temporaryDataFileCounter{0};
std::atomic<std::uint32_t> temporaryNameCounter{0};

Stringy Decimal(std::uint32_t value) { return Stringy(static_cast<unsigned long>(value)); }

FileLocation Child(const FileLocation& folder, const char* a, const char* b) {
  return FileLocation(FileLocation(folder, a), b);
}

// Asking for a site's folder creates the data folder if needed, but not the site folder itself. It
// throws when no storage root is set.
FileLocation SiteFolder(const Stringy& siteName) {
  return FileLocation(StoragePath::GetDataLocation(), siteName.Text());
}

// The name is the date as year, month and day padded to 4, 2 and 2 digits, then the extension:
// year 1999, month 3, day 7 gives 19990307. GetDateFromNameInFileLocation relies on this order and
// these widths.
FileLocation LogFile(const DateRecord& date, const char* extension) {
  Numeral year(static_cast<unsigned long>(date.m_year), 10);
  Numeral month(static_cast<unsigned int>(date.m_month), 10);
  Numeral day(static_cast<unsigned int>(date.m_day), 10);
  year.PadTo(4);
  month.PadTo(2);
  day.PadTo(2);
  u8 area[100];
  // The window ends one byte before the array does, which keeps room for the NUL. Each << leaves
  // the window at the unfilled rest, so its start is where the next digits, and at last the NUL,
  // go.
  Data window(area, sizeof area - 1);
  window = window << ConstData(year);
  window = window << ConstData(month);
  window = window << ConstData(day);
  *window.m_start = '\0';
  Stringy name(reinterpret_cast<const char*>(area));
  name += extension;
  return FileLocation(StoragePath::GetLogLocation(), name.Text());
}

bool BeginsWithIgnoringCase(const char* text, const char* prefix) {
  return CompareIgnoreCaseN(text, prefix, static_cast<std::uint32_t>(std::strlen(prefix))) == 0;
}

// The exception prefix takes names out of the reserved set although they also begin with the
// marker.
bool IsReservedName(const char* name) {
  return BeginsWithIgnoringCase(name, cRESERVED_MARKER) && !BeginsWithIgnoringCase(name, cRESERVED_EXCEPTION_PREFIX);
}

bool Allowed(unsigned char c) {
  // Printable ASCII only, so each byte of a non-ASCII UTF-8 character is refused. This test also
  // keeps NUL away from strchr, which would find it as the terminator of the list.
  if (c < 0x20 || c > 0x7E) return false;
  return std::strchr("\\/:*?<>|", c) == nullptr;
}

// The chosen text cut to its last path component before any ".", trimmed and
// cleaned to the allowed characters, and kept out of the agent's own names.
std::string CleanSiteName(const Stringy& text) {
  // For "old/ My:Site .x" the component is " My:Site .x", the cut at the dot leaves " My:Site ",
  // trimming gives "My:Site", and dropping the colon gives "MySite".
  Stringy component = StoragePath::ConditionNameComponent(text);
  std::string name(component.Text(), component.GetLength());
  std::string::size_type dot = name.find('.');
  // A name that begins with a dot becomes empty here and ends up as "Unnamed".
  if (dot != std::string::npos) name.erase(dot);

  std::size_t first = 0;
  while (first < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[first]);
    if (c != ' ' && c != '.' && Allowed(c)) break;
    ++first;
  }
  std::size_t last = name.size();
  while (last > first) {
    unsigned char c = static_cast<unsigned char>(name[last - 1]);
    if (c != ' ' && Allowed(c)) break;
    --last;
  }
  std::string kept;
  // Trimming looked only at the two ends; this pass drops refused characters in the middle.
  for (std::size_t i = first; i < last; ++i) {
    if (Allowed(static_cast<unsigned char>(name[i]))) kept += name[i];
  }
  if (kept.empty()) kept = "Unnamed";
  // A site folder beginning with "__" would share the data folder with the
  // agent's own folders and temporary files under their reserved names.
  while (IsReservedName(kept.c_str())) kept.erase(0, 1);
  if (kept.empty()) kept = "Unnamed";
  return kept;
}

}  // namespace

void StoragePath::SetExecutableLocation(const FileLocation& location) {
  std::lock_guard<std::recursive_mutex> hold(Cache().lock);
  Store(kExecutable, location);
}

// Call this before the first location is asked for. Locations already built under a former root
// stay in their slots until ReleaseLocations.
void StoragePath::SetStorageLocation(const FileLocation& location) {
  std::lock_guard<std::recursive_mutex> hold(Cache().lock);
  Store(kStorageRoot, location);
}

// Fills the slot that GetLibLocation looks at first, so a library folder set here replaces the
// default one below the storage root.
void StoragePath::SetLibLocation(const FileLocation& location) {
  std::lock_guard<std::recursive_mutex> hold(Cache().lock);
  Store(kLibrary, location);
}

// An unset executable location gives an empty FileLocation instead of throwing. That object is
// never deleted, so the reference stays valid through exit.
const FileLocation& StoragePath::GetExecutableLocation() {
  static const FileLocation* const none = new FileLocation;
  LocationCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> hold(cache.lock);
  return cache.slots[kExecutable] ? *cache.slots[kExecutable] : *none;
}

const FileLocation& StoragePath::GetStorageLocation() {
  LocationCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> hold(cache.lock);
  // There is no default root. The exception passes through the getters that build on it, so they
  // throw as well and leave their slots empty.
  if (!cache.slots[kStorageRoot]) throw UnsetStorageLocation();
  return *cache.slots[kStorageRoot];
}

// Only the path is built; unlike the data, global and log folders, this one is not created here.
const FileLocation& StoragePath::GetLibLocation() {
  return Built(kLibrary, GetStorageLocation, cRESERVED_DIRECTORY_LIB);
}

const FileLocation& StoragePath::GetNewInspectLocation() {
  return Built(kNewInspect, GetLibLocation, cRESERVED_DIRECTORY_NEW_INSPECT);
}

const FileLocation& StoragePath::GetInspectLocation() {
  return Built(kInspect, GetLibLocation, cRESERVED_DIRECTORY_INSPECT);
}

const FileLocation& StoragePath::GetEngineLocation() {
  return Built(kEngine, GetLibLocation, cRESERVED_FILENAME_ENGINE);
}

const FileLocation& StoragePath::GetModuleStageLocation() {
  return Built(kModuleStage, GetDataLocation, cRESERVED_DIRECTORY_MODULE_STAGE);
}

const FileLocation& StoragePath::GetDataLocation() {
  LocationCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> hold(cache.lock);
  if (cache.slots[kData]) return *cache.slots[kData];
  const FileLocation& data = BuiltFolder(kData, GetStorageLocation, cRESERVED_DIRECTORY_DATA);
  // FileUtilities is told of the folder when the slot is filled, not on later calls. After
  // ReleaseLocations the next call builds the folder and tells it again.
  FileUtilities::SetDataLocation(data);
  return data;
}

// Temporary files go straight into the data folder; the reserved marker in their names keeps them
// apart from site folders.
const FileLocation& StoragePath::GetTemporaryLocation() { return GetDataLocation(); }

const FileLocation& StoragePath::GetGlobalLocation() {
  return BuiltFolder(kGlobal, GetDataLocation, cRESERVED_DIRECTORY_GLOBAL);
}

// Creates the global folder on the way, but not the options file.
const FileLocation& StoragePath::GetGlobalOptionsFileLocation() {
  return Built(kGlobalOptions, GetGlobalLocation, cRESERVED_FILENAME_GLOBAL_OPTIONS);
}

const FileLocation& StoragePath::GetTemporaryBitmapFileLocation() {
  return Built(kTemporaryBitmap, GetGlobalLocation, cRESERVED_FILENAME_TEMPORARY_BITMAP);
}

const FileLocation& StoragePath::GetLogLocation() {
  return BuiltFolder(kLog, GetGlobalLocation, cRESERVED_DIRECTORY_LOGGING);
}

// The getters do the work by forcing their folders to exist; the log getter already brings in the
// global one. A failure, including an unset root, becomes false, and folders made before it stay.
bool StoragePath::Create() {
  try {
    GetDataLocation();
    GetLogLocation();
    GetGlobalLocation();
    return true;
  } catch (...) {
    return false;
  }
}

// Asks without creating anything, which GetDataLocation would do. A filled slot counts as existing
// without a look at the disk, and an unset storage root still throws.
bool StoragePath::ExistsDataLocation() {
  LocationCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> hold(cache.lock);
  if (cache.slots[kData]) return true;
  FileItem item;
  return item.TryToGet(FileLocation(GetStorageLocation(), cRESERVED_DIRECTORY_DATA));
}

// Ends the life of every cached location, so references returned earlier must not be used
// afterwards. The root and the other set locations go too and must be set again before anything
// new is built.
void StoragePath::ReleaseLocations() {
  LocationCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> hold(cache.lock);
  // Taken by reference, so that the null reaches the array and a second release deletes nothing
  // twice.
  for (FileLocation*& slot : cache.slots) {
    delete slot;
    slot = nullptr;
  }
}

// The name is joined as given; it is not cleaned here.
FileLocation StoragePath::SiteAdviceLocation(const char* siteName) { return FileLocation(GetDataLocation(), siteName); }

// The versions that take a site name start from the data folder, and so may create it or throw.
FileLocation StoragePath::GetSiteDataFileLocation(const Stringy& siteName) {
  return Child(SiteFolder(siteName), cRESERVED_DIRECTORY_LOCAL, cRESERVED_SITE_SITEDATA);
}

FileLocation StoragePath::GetSiteDataTempFileLocation(const Stringy& siteName) {
  return Child(SiteFolder(siteName), cRESERVED_DIRECTORY_LOCAL, cRESERVED_SITE_SITEDATATEMP);
}

FileLocation StoragePath::GetSiteMastheadLocation(const Stringy& siteName) {
  return Child(SiteFolder(siteName), cRESERVED_DIRECTORY_LOCAL, cRESERVED_SITE_MASTHEAD);
}

FileLocation StoragePath::GetSiteDeletedStoreLocation(const Stringy& siteName) {
  return Child(SiteFolder(siteName), cRESERVED_DIRECTORY_LOCAL, cRESERVED_SITE_DELETED_STORE);
}

FileLocation StoragePath::GetUIImageLocation(const Stringy& siteName) {
  return FileLocation(SiteFolder(siteName), cRESERVED_UIIMAGE_FILENAME);
}

FileLocation StoragePath::SiteProfileLocation(const Stringy& entryName) {
  return Child(SiteFolder(entryName), cRESERVED_DIRECTORY_LOCAL, cRESERVED_SITE_PROFILE);
}

// This file lies directly in the site folder, while the profile above lies in its local subfolder.
FileLocation StoragePath::SiteProfileFileLocation(const Stringy& entryName) {
  return FileLocation(SiteFolder(entryName), cRESERVED_PROFILE_FILENAME);
}

// From here on, the functions that take a folder only join names below it: they use no cache and
// no lock and create nothing.
FileLocation StoragePath::SiteDataLocation(const FileLocation& folder) {
  return FileLocation(folder, cRESERVED_DIRECTORY_LOCAL);
}

FileLocation StoragePath::SiteNotationLocation(const FileLocation& folder) {
  return FileLocation(folder, cRESERVED_DIRECTORY_NOTATIONS);
}

FileLocation StoragePath::SiteGatherLocation(const FileLocation& folder) {
  return FileLocation(folder, cRESERVED_DIRECTORY_GATHERING);
}

FileLocation StoragePath::SiteDownloadLocation(const FileLocation& folder) {
  return FileLocation(folder, cRESERVED_DIRECTORY_DOWNLOAD);
}

FileLocation StoragePath::SiteFileList(const FileLocation& folder) { return FileLocation(folder, cRESERVED_SITE_FILELIST); }

FileLocation StoragePath::SiteFileListNew(const FileLocation& folder) {
  return FileLocation(folder, cRESERVED_SITE_FILELIST_NEW);
}

FileLocation StoragePath::SiteMastheadLocation(const FileLocation& folder) {
  return FileLocation(folder, cRESERVED_SITE_MASTHEAD);
}

FileLocation StoragePath::SiteAlternateMastheadLocation(const FileLocation& folder) {
  return FileLocation(folder, cRESERVED_SITE_ALTERNATE_MASTHEAD);
}

FileLocation StoragePath::SiteIconLocation(const FileLocation& folder) {
  return FileLocation(folder, cRESERVED_SITE_ICONFILENAME);
}

FileLocation StoragePath::SiteSmallIconLocation(const FileLocation& folder) {
  return FileLocation(folder, cRESERVED_SITE_ICONFILENAME_SMALL);
}

FileLocation StoragePath::SiteLargeIconLocation(const FileLocation& folder) {
  return FileLocation(folder, cRESERVED_SITE_ICONFILENAME_LARGE);
}

FileLocation StoragePath::SiteProfileLocation(const FileLocation& folder) {
  return FileLocation(folder, cRESERVED_SITE_PROFILE);
}

FileLocation StoragePath::SiteProfileFileLocation(const FileLocation& folder) {
  return FileLocation(folder, cRESERVED_PROFILE_FILENAME);
}

FileLocation StoragePath::TempProfileFileLocation(const FileLocation& folder) {
  return FileLocation(folder, cRESERVED_PROFILE_TEMPNAME);
}

FileLocation StoragePath::SiteComplianceDoc(const FileLocation& folder, const char* name) {
  return Child(folder, cRESERVED_DIRECTORY_COMPLIANCE_DOCS, name);
}

FileLocation StoragePath::LocalSiteFile(const FileLocation& folder, const char* name) { return FileLocation(folder, name); }

FileLocation StoragePath::StageLocation(const FileLocation& folder, const char* name) { return FileLocation(folder, name); }

// This and the temporary variant below differ only in the extension, so both files can lie side by
// side in one folder.
FileLocation StoragePath::GetNotationFileLocation(const FileLocation& folder, const FileLocation& file) {
  Stringy name = SimpleName::Make(file);
  name += cRESERVED_FILE_EXTENSION_NOTATION;
  return FileLocation(folder, name.Text());
}

FileLocation StoragePath::GetTempNotationFileLocation(const FileLocation& folder, const FileLocation& file) {
  Stringy name = SimpleName::Make(file);
  name += cRESERVED_FILE_EXTENSION_NOTATION_TEMP;
  return FileLocation(folder, name.Text());
}

// The number passed in is not used; the process-wide counter makes the name. Only the path is
// built, so a file left there under the same name is not removed.
FileLocation StoragePath::SiteTempHTMLFileLocation(const FileLocation& folder, unsigned long) {
  Stringy name(cRESERVED_MARKER);
  name += Decimal(temporaryHTMLCounter.fetch_add(1));
  name += cRESERVED_EXTENSION;
  return FileLocation(folder, name.Text());
}

FileLocation StoragePath::GetLogFileLocation(const DateRecord& date) {
  return LogFile(date, cRESERVED_FILE_EXTENSION_SITE_LOG_FILE);
}

FileLocation StoragePath::GetBackupLogFileLocation(const DateRecord& date) {
  return LogFile(date, cRESERVED_FILE_EXTENSION_SITE_BACKUP_LOG_FILE);
}

// Leading digits only, and no value beyond what a 32-bit int holds: the
// names are ours, and a foreign name must not overflow the arithmetic.
void StoragePath::GetDateFromNameInFileLocation(const FileLocation& location, unsigned long& year,
                                                unsigned long& month, unsigned long& day) {
  std::uint64_t n = 0;
  // Stops at the first character that is not a digit, so an extension does no harm. 19990307
  // splits into 1999, 3 and 7. A name without leading digits gives three zeros, and so does one
  // whose number passes 2147483647. Month and day are not checked for range: 123 gives year 0,
  // month 1, day 23.
  for (const char* p = location.Name(); *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<std::uint64_t>(*p - '0');
    // Tested after every digit, so the 64-bit value cannot overflow before the loop stops.
    if (n > static_cast<std::uint64_t>(INT_MAX)) {
      n = 0;
      break;
    }
  }
  year = static_cast<unsigned long>(n / 10000);
  month = static_cast<unsigned long>((n % 10000) / 100);
  day = static_cast<unsigned long>(n % 100);
}

bool StoragePath::IsReservedFileLocation(const FileLocation& location) { return IsReservedName(location.Name()); }

bool StoragePath::IsSiteIconFile(const FileLocation& location) {
  const char* name = location.Name();
  return CompareIgnoreCase(name, cRESERVED_SITE_ICONFILENAME) == 0 ||
         CompareIgnoreCase(name, cRESERVED_SITE_ICONFILENAME_LARGE) == 0 ||
         CompareIgnoreCase(name, cRESERVED_SITE_ICONFILENAME_SMALL) == 0;
}

// Picks the name, and so the folder, for a site. A URL already in the directory keeps its known
// name, whatever |name| says now. Otherwise the cleaned name is used, or the cleaned URL when the
// name is empty. An empty result means that no free name was found.
Stringy StoragePath::CreateSiteNameFromMasthead(ConstData urlText, const Stringy& name,
                                                const SiteNameDirectory& siteMap) {
  Stringy existing;
  if (!urlText.Empty() && siteMap.SiteNameForURL(urlText, existing)) return existing;

  Stringy candidate(CleanSiteName(name.GetLength() > 0 ? name : Stringy(urlText)).c_str());
  if (!siteMap.HasSiteName(candidate)) return candidate;
  // If "News" is taken, "News.0" is tried, then "News.1", up to "News.1000". A cleaned name holds
  // no dot, so a numbered name cannot equal another site's plain one.
  for (std::uint32_t i = 0; i <= 1000; ++i) {
    Stringy numbered = candidate;
    numbered += '.';
    numbered += Decimal(i);
    if (!siteMap.HasSiteName(numbered)) return numbered;
  }
  return Stringy();
}

// Returns what follows the last slash or backslash: "a/b" gives "b", and a name ending in a slash
// gives an empty text.
Stringy StoragePath::ConditionNameComponent(const Stringy& name) {
  const char* text = name.Text();
  std::uint32_t length = name.GetLength();
  std::uint32_t start = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (text[i] == '/' || text[i] == '\\') start = i + 1;
  }
  if (start == 0) return name;
  return Stringy(text + start, static_cast<unsigned long>(length - start));
}

ConstData StoragePath::GetTechSupportSiteName() { return ConstData(cRESERVED_TECH_SUPPRT_SITE_NAME); }

// No counter here: the same folder and name always give the same path. A null name leaves the
// marker alone.
FileLocation StoragePath::MakeTempFileLocation(const char* folder, const char* name) {
  Stringy text(cRESERVED_MARKER);
  if (name) text += name;
  return FileLocation(MakeFileLocation(folder), text.Text());
}

Stringy StoragePath::SiblingLocator(const FileLocation& location, const char* name) {
  FileItem item(location);
  // The text is copied at once, because DirectoryName's buffer is overwritten by the next call on
  // this thread.
  Stringy result(DirectoryName(location.FullPathName()));
  result += '/';
  // Without a name the result is the folder with a slash at its end.
  if (name) result += name;
  return result;
}

void TemporaryClientDataFileLocation(FileLocation& result, const char* prefix) {
  Stringy name(cRESERVED_MARKER);
  if (prefix) name += prefix;
  name += Decimal(temporaryDataFileCounter.fetch_add(1));
  result = FileLocation(StoragePath::GetDataLocation(), name.Text());
  // Clears away a file left by an earlier run, whose counter also began at 0.
  FileUtilities::ForceNonexistence(result);
}

// Works like the function above with a counter of its own; a null prefix leaves just the marker
// and the number.
bool FileUtilities::MakeTemporaryFileLocation(FileLocation& result, const char* prefix) {
  Stringy name(cRESERVED_MARKER);
  if (prefix) name += prefix;
  name += Decimal(temporaryNameCounter.fetch_add(1));
  result = FileLocation(StoragePath::GetTemporaryLocation(), name.Text());
  ForceNonexistence(result);
  return true;
}

FileLocation LocationForTemporaryFile() {
  FileLocation location;
  if (!FileUtilities::MakeTemporaryFileLocation(location, nullptr)) throw FileIOError();
  FileUtilities::ForceNonexistence(location);
  return location;
}

FileLocation FileUtilitiesPL::GetTempDirectory() { return StoragePath::GetTemporaryLocation(); }

// Gives the part before the last slash: "/a/b" gives "/a", while "/a", a path without a slash and
// null all give "". The result lives in a buffer of the calling thread and lasts until its next
// call. |path| must not be an earlier result, because clear() would empty it before it is read.
const char* DirectoryName(const char* path) {
  thread_local std::string buffer;
  buffer.clear();
  if (path) {
    const char* slash = std::strrchr(path, '/');
    if (slash) buffer.assign(path, static_cast<std::size_t>(slash - path));
  }
  return buffer.c_str();
}
