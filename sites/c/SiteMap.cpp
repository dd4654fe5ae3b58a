/*
 * Keeps an in-memory linked list of the sites found in the data folder, sorted by order number and
 * then by name. FindAll empties the list and rebuilds it from disk, reading the head of each
 * folder's site data file and passing it to SiteAdded; later calls add, remove or update single
 * entries. The list owns its entries, so a pointer obtained from a search is good only until that
 * entry is removed. The instance counter goes up whenever an entry is linked or unlinked, but not
 * when a field changes.
 */
#include "SiteMap.h"

#include "FileHandle.h"
#include "FileLoop.h"
#include "FileUtilities.h"
#include "PercentEncoding.h"
#include "Site.h"
#include "SiteDataFile.h"

SiteMap* SiteMapHolder::list = nullptr;
std::uint32_t SiteMapHolder::instance = 0;
SiteMap* SiteMapHolder::currentSite = nullptr;

SiteMap::SiteMap(const FileLocation& folder, const Stringy& name, const URL& url, const SiteType& type,
                 unsigned long orderNumber, const Instant& startDate, const Instant& lastGather,
                 ScheduleOption option, unsigned long version, unsigned long publisherRepeat,
                 unsigned long userRepeat)
    : m_folder(folder.FullPathName()),
      m_name(name),
      m_url(url.TextWithFragment()),
      m_type(type),
      m_orderNumber(static_cast<std::uint32_t>(orderNumber)),
      m_startDate(startDate),
      m_lastGather(lastGather),
      m_scheduleOption(option),
      m_version(static_cast<std::uint32_t>(version)),
      m_publisherRepeat(static_cast<std::uint32_t>(publisherRepeat)),
      m_userRepeat(static_cast<std::uint32_t>(userRepeat)),
      m_decodedURL(URLToStringy(m_url.TextWithFragment())) {}

// The decoded text is a cache. An empty value means it is not computed yet, so it is rebuilt here
// on demand.
const Stringy& SiteMap::SiteLocatorDecoded() const {
  if (m_decodedURL.GetLength() == 0) m_decodedURL = URLToStringy(m_url.TextWithFragment());
  return m_decodedURL;
}

void SiteMap::SetSiteLocator(const URL& url) {
  m_url = url.TextWithFragment();
  // Clearing the cache first means that, if the decoding throws, no text of the former URL remains
  // and SiteLocatorDecoded computes it afresh.
  m_decodedURL = Stringy();
  m_decodedURL = URLToStringy(m_url.TextWithFragment());
}

bool SiteMapHolder::GetSiteLocatorFromSiteDataFile(const Stringy& name, URL& url, SiteType& type,
                                                   unsigned long& orderNumber, Instant& startDate,
                                                   Instant& lastGather, ScheduleOption& option,
                                                   unsigned long& version, unsigned long& publisherRepeat,
                                                   unsigned long& userRepeat) {
  try {
    FileReadingPath file(StoragePath::GetSiteDataFileLocation(name));
    FileReader reader(file, 0);
    SiteDataFileHead head;
    // The head is read into a local first, so a file that is short or malformed throws before any
    // output argument has been changed.
    sitedatafile::ReadHead(reader, head);
    type = SiteType(head.typeText.Text());
    url = ConstData(head.urlText.Text(), head.urlText.GetLength());
    orderNumber = head.orderNumber;
    startDate = head.startDate;
    lastGather = head.lastGather;
    option = head.scheduleOption;
    userRepeat = head.userRepeat;
    publisherRepeat = head.publisherRepeat;
    version = head.siteVersion;
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

void DeleteSiteFolder(const Stringy& name) {
  try {
    FileUtilities::DeleteBelowDataDirectoryTree(FileLocation(StoragePath::GetDataLocation(), name.Text()));
  } catch (...) {
    // A folder that cannot be removed stays; the loop goes on.
  }
}

}  // namespace

// Returns false when at least one folder had no readable site data file; a missing data location
// counts as success with an empty list. With deleteBad set, unreadable folders are deleted, and so
// is the losing folder of two that share a URL.
bool SiteMapHolder::FindAll(bool deleteBad, void (*found)(const URL&, const Stringy&),
                            void (*bad)(const Stringy&, const URL&)) {
  ReleaseAll();
  if (!StoragePath::ExistsDataLocation()) return true;
  bool result = true;
  FileLoop loop;
  try {
    loop.Start(StoragePath::GetDataLocation());
  } catch (...) {
    // The first entry vanished; the loop stands on it and moves on below.
  }
  while (loop.Unfinished()) {
    bool isFolder = false;
    Stringy name;
    try {
      isFolder = loop.Item().IsDirectory() && !StoragePath::IsReservedFileLocation(loop.Location());
      name = loop.Location().Name();
    } catch (...) {
      // An entry that cannot be examined is treated as something other than a folder and skipped,
      // so it does not affect the result.
      isFolder = false;
    }
    if (isFolder) {
      // This must come before the head is read, so that a site whose data file was missing is
      // listed in this same pass.
      if (sitedatafile::TakeWholeTemporary(name) && Site::debugLog) {
        Site::debugLog("Site data file missing; taken from its whole temporary copy",
                       StoragePath::GetSiteDataFileLocation(name).FullPathName());
      }
      URL url;
      SiteType type;
      unsigned long orderNumber = 0, version = 0, publisherRepeat = 0, userRepeat = 0;
      Instant startDate, lastGather;
      ScheduleOption option = 0;
      if (GetSiteLocatorFromSiteDataFile(name, url, type, orderNumber, startDate, lastGather, option, version,
                                         publisherRepeat, userRepeat)) {
        // The callback runs before the duplicate check, so it also hears of folders that are then
        // dropped.
        if (found) found(url, name);
        SiteMap* listed = InternalSearchForSiteLocator(url);
        bool add = true;
        if (listed) {
          // Of two folders with the same URL, the one gathered later wins, and a tie keeps the one
          // already listed. If the listed site was gathered at 500 and this one at 400, this one
          // is dropped; with 400 and 500, the listed one gives way.
          if (listed->m_lastGather.Microseconds() >= lastGather.Microseconds()) {
            if (deleteBad) DeleteSiteFolder(name);
            add = false;
          } else {
            // The folder goes first because its name is read from the entry, which the next call
            // frees.
            if (deleteBad) DeleteSiteFolder(listed->m_name);
            DeleteSiteMapFromList(listed);
          }
        }
        if (add) {
          SiteAdded(FileLocation(StoragePath::GetDataLocation(), name.Text()), name, url, type, orderNumber,
                    startDate, lastGather, option, version, publisherRepeat, userRepeat);
        }
      } else {
        result = false;
        if (deleteBad) {
          // If reading the head failed, url is still as constructed here, so the name is what
          // identifies the folder.
          if (bad) bad(name, url);
          DeleteSiteFolder(name);
        }
      }
    }
    try {
      ++loop;
    } catch (...) {
      // An entry that vanished meanwhile; the next step passes it.
    }
  }
  return result;
}

const SiteMap* SiteMapHolder::SiteAdded(const FileLocation& folder, const Stringy& name, const URL& url,
                                        const SiteType& type, unsigned long orderNumber, const Instant& startDate,
                                        const Instant& lastGather, ScheduleOption option, unsigned long version,
                                        unsigned long publisherRepeat, unsigned long userRepeat) {
  // An entry with the same name, URL and type is returned unchanged: the times, order number and
  // repeats passed in are not applied to it. If the URL or type differs, the old entry is freed
  // and a new one takes its place, which invalidates pointers to the old one.
  if (SiteMap* existing = InternalSearchForSiteName(name)) {
    if (existing->m_url == url && existing->m_type == type) return existing;
    DeleteSiteMapFromList(existing);
  }
  SiteMap* entry = new SiteMap(folder, name, url, type, orderNumber, startDate, lastGather, option, version,
                               publisherRepeat, userRepeat);
  AddSiteMapToList(entry);
  return entry;
}

void SiteMapHolder::SiteDeleted(const Stringy& name) {
  if (SiteMap* entry = InternalSearchForSiteName(name)) DeleteSiteMapFromList(entry);
}

// Like the setters below, this does nothing for an unknown name. None of them touches the order
// number or the name, so the entry keeps its place in the list.
void SiteMapHolder::SetGatherState(const Stringy& name, const Instant& lastGather, unsigned long version) {
  if (SiteMap* entry = InternalSearchForSiteName(name)) {
    entry->m_lastGather = lastGather;
    entry->m_version = static_cast<std::uint32_t>(version);
  }
}

void SiteMapHolder::SetStartDate(const Stringy& name, const Instant& startDate) {
  if (SiteMap* entry = InternalSearchForSiteName(name)) entry->m_startDate = startDate;
}

void SiteMapHolder::SetPublisherRepeat(const Stringy& name, unsigned long seconds) {
  if (SiteMap* entry = InternalSearchForSiteName(name)) entry->m_publisherRepeat = static_cast<std::uint32_t>(seconds);
}

void SiteMapHolder::SetUserRepeat(const Stringy& name, unsigned long seconds) {
  if (SiteMap* entry = InternalSearchForSiteName(name)) entry->m_userRepeat = static_cast<std::uint32_t>(seconds);
}

void SiteMapHolder::SetScheduleOption(const Stringy& name, ScheduleOption option) {
  if (SiteMap* entry = InternalSearchForSiteName(name)) entry->m_scheduleOption = option;
}

// Changes the URL in place; the entry keeps its name and folder.
void SiteMapHolder::SetSiteLocator(const URL& oldURL, const URL& newURL) {
  if (SiteMap* entry = InternalSearchForSiteLocator(oldURL)) entry->SetSiteLocator(newURL);
}

// An empty URL matches nothing, on either side of the comparison, so two sites without a URL are
// not taken for duplicates in FindAll.
SiteMap* SiteMapHolder::InternalSearchForSiteLocator(const URL& url) {
  if (url.TextWithFragment().Length() == 0) return nullptr;
  for (SiteMap* entry = list; entry; entry = entry->m_next) {
    if (entry->m_url.TextWithFragment().Length() != 0 && entry->m_url == url) return entry;
  }
  return nullptr;
}

// Names are compared without regard to case, so names that differ only in case denote one site
// here.
SiteMap* SiteMapHolder::InternalSearchForSiteName(const Stringy& name) {
  for (SiteMap* entry = list; entry; entry = entry->m_next) {
    if (entry->m_name.CompareNoCase(name) == 0) return entry;
  }
  return nullptr;
}

void SiteMapHolder::AddSiteMapToList(SiteMap* entry) {
  // link points at the pointer to be changed, so inserting at the head needs no special case. With
  // (1,b), (2,a), (2,c) listed, adding (2,b) passes (1,b) and then (2,a), and stops before (2,c).
  SiteMap** link = &list;
  while (*link && (*link)->m_orderNumber < entry->m_orderNumber) link = &(*link)->m_next;
  while (*link && (*link)->m_orderNumber == entry->m_orderNumber && !(entry->m_name < (*link)->m_name)) {
    link = &(*link)->m_next;
  }
  entry->m_next = *link;
  *link = entry;
  ++instance;
}

void SiteMapHolder::DeleteSiteMapFromList(SiteMap* entry) {
  // Cleared before the entry is freed, so that currentSite does not dangle.
  if (currentSite == entry) currentSite = nullptr;
  for (SiteMap** link = &list; *link; link = &(*link)->m_next) {
    if (*link == entry) {
      *link = entry->m_next;
      delete entry;
      ++instance;
      return;
    }
  }
}

// Removing the head one at a time through DeleteSiteMapFromList also resets currentSite and counts
// each removal.
void SiteMapHolder::ReleaseAll() {
  while (list) DeleteSiteMapFromList(list);
}

// siteName is left untouched when the URL is not listed.
bool SiteMapDirectory::SiteNameForURL(ConstData urlText, Stringy& siteName) const {
  const SiteMap* entry = SiteMapHolder::SearchForSiteLocator(URL(urlText));
  if (!entry) return false;
  siteName = entry->m_name;
  return true;
}

bool SiteMapDirectory::HasSiteName(const Stringy& siteName) const {
  return SiteMapHolder::SearchForSiteName(siteName) != nullptr;
}
