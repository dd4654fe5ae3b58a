/*
 * Fills the tables of function pointers through which inspectors reach storage paths, site maps,
 * the process table and the library list. The location makers work out a folder, hand it with a
 * leaf name to the maker the caller supplied and return its result untouched. The other entries
 * are plain functions or lambdas without captures that forward to process-wide objects, so the
 * tables hold no state of their own.
 */
#include "InspectorStoragePath.h"

#include <cstdint>

#include "CustomSiteName.h"
#include "InspectorLibraryList.h"
#include "ProcessTable.h"
#include "ReservedNames.h"
#include "SiteMap.h"
#include "StoragePath.h"

namespace {

// Maps an empty path to null, so that callers have a single value to test for a location that is
// not set.
const char* PathOrNull(const FileLocation& location) {
  const char* path = location.FullPathName();
  return *path ? path : nullptr;
}

void* MakeIn(InspectorLocationMaker make, const FileLocation& folder, const char* name) {
  return make ? make(folder.FullPathName(), name) : nullptr;
}

// A null site map is not an error here: it gives an empty folder name, which is still passed on to
// StoragePath.
FileLocation SiteFolderOf(const void* siteMap) {
  const SiteMap* map = static_cast<const SiteMap*>(siteMap);
  const char* folderName = map ? map->m_folder.Name() : "";
  return StoragePath::SiteAdviceLocation(folderName);
}

void CustomSiteName(const ConstData& tag, unsigned char* buffer, unsigned long size) {
  LookupCustomSiteName(tag, reinterpret_cast<char*>(buffer), size);
}

ProcessTable& Table() { return ProcessTable::TheProcessTable(); }

}  // namespace

void* InspectorStoragePath::InspectorSiteAdviceLocation(InspectorLocationMaker make, const char* name) {
  return name ? MakeIn(make, StoragePath::GetDataLocation(), name) : nullptr;
}

// The folder comes from the caller as it stands, so no StoragePath lookup takes place; a null
// maker or folder gives null.
void* InspectorStoragePath::InspectorSiteDataLocation(InspectorLocationMaker make, const char* siteFolder) {
  return make && siteFolder ? make(siteFolder, "__Local") : nullptr;
}

void* InspectorStoragePath::InspectorProfileLocation(InspectorLocationMaker make, const void* siteMap) {
  return MakeIn(make, StoragePath::SiteDataLocation(SiteFolderOf(siteMap)), "SiteVars");
}

void* InspectorStoragePath::InspectorProfileFileLocation(InspectorLocationMaker make, const void* siteMap) {
  return MakeIn(make, SiteFolderOf(siteMap), "Profile.htm");
}

const char* InspectorStoragePath::InspectorSettings() { return cRESERVED_SETTINGS_LOCATION; }

void FillStorageWords(InspectorStorageWords& words) {
  words.GetExecutableLocation = [] { return PathOrNull(StoragePath::GetExecutableLocation()); };
  words.GetGlobalLocation = [] { return PathOrNull(StoragePath::GetGlobalLocation()); };
  words.GetLibLocation = [] { return PathOrNull(StoragePath::GetLibLocation()); };
  words.GetInspectLocation = [] { return PathOrNull(StoragePath::GetInspectLocation()); };
  words.InspectorSiteAdviceLocation = InspectorStoragePath::InspectorSiteAdviceLocation;
  words.InspectorSiteDataLocation = InspectorStoragePath::InspectorSiteDataLocation;
  words.InspectorProfileLocation = InspectorStoragePath::InspectorProfileLocation;
  words.InspectorProfileFileLocation = InspectorStoragePath::InspectorProfileFileLocation;
  words.InspectorSettings = InspectorStoragePath::InspectorSettings;
}

void FillSiteWords(InspectorSiteWords& words) {
  words.GetSiteMapList = []() -> const void* { return SiteMapHolder::list; };
  words.GetCurrentSiteMap = []() -> const void* { return SiteMapHolder::currentSite; };
  // The value, not its address: readers compare it between calls to see
  // that the list changed.
  words.GetSiteMapInstance = []() -> const void* {
    // The result is a number in pointer form and must not be dereferenced; an instance of 0 reads
    // as null.
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(SiteMapHolder::instance));
  };
  words.LookupCustomSiteName = CustomSiteName;
}

void FillProcessWords(InspectorProcessWords& words) {
  words.GetProcessName = [](unsigned long index, char* out, bool& first) {
    return Table().GetProcessName(index, out, first);
  };
  words.GetProcessByName = [](const char* name, unsigned long length, char* out) {
    return Table().GetProcessByName(name, length, out);
  };
  words.GetProcessActive = [](unsigned long index) { return Table().GetProcessActive(index); };
  words.GetProcessActiveByName = [](const char* name, unsigned long length, char* out) {
    return Table().GetProcessActiveByName(name, length, out);
  };
  words.FindAppEvent = [](const char* name, unsigned long length, void* stream) {
    return Table().FindAppEvent(name, length, stream);
  };
  words.GetAppUsage = [](const ConstData& name, InspectorAppUsage* out) {
    // A null out gives false before the table is asked, so the errors GetAppUsage can throw do not
    // arise for it.
    return out && Table().GetAppUsage(name, *out);
  };
  words.GetProcessChangeCount = [] { return Table().ChangeCount(); };
}

void FillLibraryWords(InspectorLibraryWords& words) {
  words.GetLibraryByName = [](const char* name, unsigned long length) -> const void* {
    // Lengths that do not fit 32 bits are refused before the cast. Otherwise 0x100000005 would
    // shrink to 5 and could match a five-byte name.
    if (!name || length > UINT32_MAX) return nullptr;
    return InspectorLibraryList::The().Find(name, static_cast<std::uint32_t>(length));
  };
  words.GetLibraryByIndex = [](unsigned long index) -> const void* {
    const InspectorLibraryList& list = InspectorLibraryList::The();
    // The index is checked at full width before it is narrowed. The pointer refers to the list's
    // own entry, so the caller must not free it.
    return index < list.Count() ? &list[static_cast<std::uint32_t>(index)] : nullptr;
  };
}
