/*
 * Holds the sites in one linked list sorted by name and carries each between memory, its folders
 * and its data file. Creating a site makes its folders, registers it with SiteMapHolder and then
 * joins it to the list. Setters change the member, set m_dirty and pass the values the map also
 * holds on to SiteMapHolder. WriteFile streams the head, one record per message file and a trailer
 * into a temporary that replaces the data file; Load and ReadContentFiles read the fields back in
 * that same order, so the two sides have to change together.
 */
#include "Site.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "BufferedFileWriter.h"
#include "FileHandle.h"
#include "FileItem.h"
#include "FileLoop.h"
#include "FileType.h"
#include "FileUtilities.h"
#include "FileWriter.h"
#include "GuardReceiverBase.h"
#include "Masthead.h"
#include "MessageFile.h"
#include "NotationFile.h"
#include "PercentEncoding.h"
#include "SiteDataFile.h"
#include "StoragePath.h"
#include "StringRecord.h"

Site* Site::list = nullptr;
void (*Site::debugLog)(const char*, const char*) = nullptr;
void (*Site::siteDataChanged)(Site&) = nullptr;
SiteAdviceList* Site::adviceList = nullptr;
GuardReceiverBase* (*Site::mastheadGuard)() = nullptr;

using namespace sitedatafile;

namespace {

struct RepeatRow {
  const char* description;
  unsigned long seconds;
};

// The seconds must stay ascending, since GetRepeatIndexFromSeconds takes the first row that is
// large enough. No description may begin with the whole of an earlier one, or the prefix match in
// GetRepeatSecondsFromDescription would stop at the wrong row. A month counts as 28 days: 28 *
// 86400 = 2419200.
const RepeatRow cRepeatRows[] = {
    {"Fifteen Minutes", 900}, {"Half Hour", 1800}, {"Hour", 3600},       {"Eight Hours", 28800},
    {"Half Day", 43200},      {"Day", 86400},      {"Two Days", 172800}, {"Week", 604800},
    {"Two Weeks", 1209600},   {"Month", 2419200},  {"Two Months", 4838400},
};
constexpr unsigned long cRepeatRowCount = sizeof cRepeatRows / sizeof cRepeatRows[0];
// Row 5 is "Day", the answer for an index out of range or a text that matches no row.
constexpr unsigned long cDefaultRepeatRow = 5;

// A stored content-file name that is a single plain entry of the site
// folder: not empty, not "." or "..", no "/" or NUL, not reserved.
bool UsableContentFileName(const Stringy& name) {
  std::uint32_t n = name.GetLength();
  if (n == 0 || name == "." || name == "..") return false;
  // Searched by length, because a C string function would stop at an embedded NUL and the file
  // location would then be made from the shortened name.
  if (std::memchr(name.Text(), '/', n) || std::memchr(name.Text(), '\0', n)) return false;
  return !StoragePath::IsReservedFileLocation(FileLocation(name.Text()));
}

void RemoveFromAdviceList(MessageFile& file) {
  if (Site::adviceList) Site::adviceList->Problematic(file, false);
}

void FlushAdviceList(const Site& site) {
  if (Site::adviceList) Site::adviceList->FlushDirty(site);
}

// Without an advice list the records still go into the notation file.
class NoAdviceList : public NotationRestoreTarget {
public:
  void RestoreAdvice(MessageFile&, unsigned long, const Range<unsigned long>&, unsigned long, const MessageFlags&,
                     const InspectionFingerprint&, const unsigned long&, bool) override {}
};

// Removes the file when the scope ends, also when an exception passes: the
// temporary of a save that never got to its move (a part written on a full
// disk only takes the room the next attempt needs).
class RemovedAtEnd {
public:
  explicit RemovedAtEnd(const FileLocation& location) : m_location(location) {}
  ~RemovedAtEnd() {
    // The destructor may run while another exception is passing; a second one leaving it would end
    // the program.
    try {
      FileUtilities::ForceNonexistence(m_location);
    } catch (...) {
    }
  }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
  // Only a reference, so the location has to be declared before this object and outlive it, as
  // temp does in WriteFile.
  const FileLocation& m_location;
};

void RestoreNotations(MessageFile& file, FileReader& reader, bool olderRecords) {
  NoAdviceList none;
  NotationFile::RestoreNotations(file, reader, Site::adviceList ? static_cast<NotationRestoreTarget&>(*Site::adviceList) : none,
                                 olderRecords);
}

}  // namespace

// Read takes the three values in this same order; a change to one needs the same change in the
// other.
void SiteSchedule::Write(FileWriter& writer) const {
  WriteU32(writer, m_option);
  WriteU32(writer, m_userRepeat);
  WriteU32(writer, m_publisherRepeat);
}

void SiteSchedule::Read(FileReader& reader) {
  m_option = ReadU32(reader);
  m_userRepeat = ReadU32(reader);
  m_publisherRepeat = ReadU32(reader);
}

unsigned long SiteSchedule::GetRepeatSelectionCount() { return cRepeatRowCount; }

unsigned long SiteSchedule::GetRepeatSecondsFromIndex(unsigned long index) {
  return cRepeatRows[index < cRepeatRowCount ? index : cDefaultRepeatRow].seconds;
}

const char* SiteSchedule::GetRepeatDescriptionFromIndex(unsigned long index) {
  return cRepeatRows[index < cRepeatRowCount ? index : cDefaultRepeatRow].description;
}

// Rounds up to the next row: 5000 seconds is more than "Hour" (3600) and gives row 3, "Eight
// Hours". 0 gives row 0, and anything above 4838400 gives the last row.
unsigned long SiteSchedule::GetRepeatIndexFromSeconds(unsigned long seconds) {
  for (unsigned long i = 0; i < cRepeatRowCount; ++i) {
    if (cRepeatRows[i].seconds >= seconds) return i;
  }
  return cRepeatRowCount - 1;
}

// Compares only as many characters as the description has, so text may follow it: "Week, at night"
// gives 604800. The match is case-sensitive; null or unknown text gives the default row's 86400.
unsigned long SiteSchedule::GetRepeatSecondsFromDescription(const char* text) {
  if (text) {
    for (const RepeatRow& row : cRepeatRows) {
      if (std::strncmp(text, row.description, std::strlen(row.description)) == 0) return row.seconds;
    }
  }
  return cRepeatRows[cDefaultRepeatRow].seconds;
}

// Joins the list and nothing more: no folders are made and SiteMapHolder is not told, unlike in
// the constructor below.
Site::Site(const Stringy& name, const URL& url) : m_name(name), m_url(url) { JoinList(); }

Site::Site(const Stringy& name, const URL& url, const SiteType& type, bool keep, const Stringy& senderText)
    : m_name(name),
      m_url(url.TextWithFragment()),
      m_type(type),
      m_keep(keep),
      m_senderText(senderText),
      m_dirty(true),
      m_actionSite(type.IsAction()),
      m_detached(false) {
  // Set before SiteAdded below, which passes the date on. For a site being loaded, Load puts the
  // stored date in its place afterwards.
  m_statistics.m_startDate = Instant::Now();
  SetFolders(StoragePath::SiteAdviceLocation(name.Text()));
  // The site's folders are its own: a link planted in the place of one is
  // removed, so that nothing the site writes or deletes lands elsewhere.
  FileUtilities::ForceRealDirectoryExistence(m_folder);
  // Parents come before children: the notation and gather folders are derived from this one.
  FileUtilities::ForceRealDirectoryExistence(m_localFolder);
  FileUtilities::ForceRealDirectoryExistence(m_notationFolder);
  FileUtilities::ForceRealDirectoryExistence(m_gatherFolder);
  FileUtilities::ForceRealDirectoryExistence(m_downloadFolder);
  m_siteMap = SiteMapHolder::SiteAdded(m_folder, m_name, m_url, m_type, 0, m_statistics.m_startDate,
                                       m_statistics.m_lastGather, m_schedule.m_option, m_version,
                                       m_schedule.m_publisherRepeat, m_schedule.m_userRepeat);
  // Last: a constructor that throws frees the object, which must then be in
  // no list.
  JoinList();
}

void Site::JoinList() {
  // Walks the links rather than the nodes, so that inserting at the head needs no special case. A
  // new "b" in a list of "a" and "c" stops at the link that leads to "c"; a name equal to one
  // already there goes after it.
  Site** link = &list;
  while (*link && !(m_name < (*link)->m_name)) link = &(*link)->m_next;
  m_next = *link;
  *link = this;
}

void Site::SetFolders(const FileLocation& folder) {
  m_folder = folder;
  m_localFolder = StoragePath::SiteDataLocation(m_folder);
  m_notationFolder = StoragePath::SiteNotationLocation(m_localFolder);
  m_gatherFolder = StoragePath::SiteGatherLocation(m_localFolder);
  m_downloadFolder = StoragePath::SiteDownloadLocation(m_folder);
}

// Points the site at another folder, but makes just the local and notation folders there; the
// gather and download folders are merely named.
void Site::SetFolder(const FileLocation& folder) {
  SetFolders(folder);
  FileUtilities::ForceRealDirectoryExistence(m_localFolder);
  FileUtilities::ForceRealDirectoryExistence(m_notationFolder);
}

Site::~Site() {
  // Deleting a message file must take it out of this list, or the loop would never move on. The
  // advice list is told first, while the file still exists.
  while (m_firstMessageFile) {
    RemoveFromAdviceList(*m_firstMessageFile);
    delete m_firstMessageFile;
  }
  for (Site** link = &list; *link; link = &(*link)->m_next) {
    if (*link == this) {
      *link = m_next;
      break;
    }
  }
  // A detached site leaves the disk untouched.
  if (m_detached) return;
  // Working files only; failures leave them for the next start.
  try {
    FileUtilitiesPL::RemovePlainFiles(m_notationFolder, {});
    FileUtilities::DeleteDirectory(m_notationFolder);
  } catch (...) {
  }
  // Each clean-up has its own try block, so that a failure in one does not keep the next from
  // running.
  try {
    FileUtilities::DeleteBelowDataDirectoryTree(m_downloadFolder);
  } catch (...) {
  }
  try {
    for (TypedFileLoop loop(m_folder, AdviceFileTypes::HTML()); loop.Unfinished(); ++loop) {
      // Of the HTML files in the site folder, just those with reserved names go; the site's
      // content files stay.
      if (StoragePath::IsReservedFileLocation(loop.Location())) FileUtilities::DeleteFile(loop.Location());
    }
  } catch (...) {
  }
}

// Returns nullptr if the name is empty or taken. The new site is owned by the list and has m_keep
// false, so ReleaseAll deletes it.
Site* Site::CreateSite(const SiteType& type, const URL& url, const char* name, const char* senderText) {
  if (!SiteNameAvailable(name)) return nullptr;
  return new Site(name, url, type, false, senderText);
}

bool Site::SiteNameAvailable(const char* name) {
  if (!name || !*name) return false;
  Stringy wanted(name);
  for (const Site* site = list; site; site = site->m_next) {
    // Ignores case, unlike the order of the list: while "News" exists, "news" is not available.
    if (site->m_name.CompareNoCase(wanted) == 0) return false;
  }
  return true;
}

Site* Site::FindSite(const URL& url) {
  for (Site* site = list; site; site = site->m_next) {
    if (site->m_url == url) return site;
  }
  return nullptr;
}

// The site must have been made with new, and no reference to it may be used afterwards. The
// destructor unlinks it and clears its working files before the whole folder goes.
void Site::DeleteSite(Site& site) {
  // Copies, because both values are still needed after the site is deleted.
  Stringy name = site.m_name;
  FileLocation folder = site.m_folder;
  delete &site;
  FileUtilities::DeleteBelowDataDirectoryTree(folder);
  SiteMapHolder::SiteDeleted(name);
}

// Clears up after a Load that threw: the site joins the list before its data has been read in
// full, and an exception leaves it there. Unlike DeleteSite, this keeps the data file and the
// SiteMapHolder entry.
void Site::DropFailedSite(const Stringy& name) {
  for (Site* site = list; site; site = site->m_next) {
    if (site->m_name.CompareNoCase(name) == 0) {
      delete site;
      return;
    }
  }
}

// Deletes the sites that are not marked to be kept. Nothing is saved here, so changes in a dirty
// site are lost unless it was saved before.
void Site::ReleaseAll() {
  for (Site** link = &list; *link;) {
    if ((*link)->m_keep) {
      link = &(*link)->m_next;
    } else {
      delete *link;  // unlinks itself: *link is the next site now
    }
  }
}

void Site::DestroyAll() {
  while (list) delete list;
}

// Decodes on the first call and keeps the result; SetSiteLocator clears the flag so that the next
// call decodes the new address.
const Stringy& Site::SiteLocatorDecoded() const {
  if (!m_decodedURLKnown) {
    m_decodedURL = URLToStringy(m_url.TextWithFragment());
    m_decodedURLKnown = true;
  }
  return m_decodedURL;
}

// Gives the text after the last slash: an address ending in "/sites/news" gives "news", one ending
// in a slash gives an empty tag. The fragment is part of the searched text. Without any slash it
// throws.
Stringy Site::SiteTag() const {
  ConstData text = m_url.TextWithFragment();
  for (std::size_t i = text.Length(); i > 0; --i) {
    if (text.m_start[i - 1] == '/') return Stringy(text.From(i));
  }
  throw BadSiteURL();
}

void Site::SetVersion(std::uint32_t version) {
  m_version = version;
  m_dirty = true;
  // The holder takes the gather time and the version together, so m_lastGather must already be
  // right; Load sets it before it calls SetVersion.
  SiteMapHolder::SetGatherState(m_name, m_statistics.m_lastGather, m_version);
}

// Success restarts the counters and drops the required version. Failure only adds to the failure
// count: the last gather time stays, and SiteMapHolder has nothing new to learn.
void Site::FinishedSync(bool ok) {
  m_statistics.m_lastSyncSucceeded = ok;
  if (ok) {
    m_statistics.m_lastGather = Instant::Now();
    m_statistics.m_gatherFailures = 0;
    m_statistics.m_gatherRepeatCount = 0;
    SiteMapHolder::SetGatherState(m_name, m_statistics.m_lastGather, m_version);
    m_requiredVersion = 0;
  } else {
    ++m_statistics.m_gatherFailures;
  }
  m_dirty = true;
}

// Makes the site look as if it had never been gathered or scheduled. Unlike FixInvalidGatherDates,
// it also clears the failures and notes the time of the call, and it leaves saving to a later
// call.
void Site::MarkForAutomaticGather() {
  m_statistics.m_lastGather = Instant();
  m_statistics.m_lastScheduled = Instant();
  m_statistics.m_gatherRepeatCount = 0;
  m_statistics.m_gatherFailures = 0;
  SiteMapHolder::SetGatherState(m_name, m_statistics.m_lastGather, m_version);
  m_markTime = Instant::Now();
  m_dirty = true;
}

void Site::FixInvalidGatherDates() {
  m_statistics.m_lastGather = Instant();
  m_statistics.m_lastScheduled = Instant();
  m_statistics.m_gatherRepeatCount = 0;
  SiteMapHolder::SetGatherState(m_name, m_statistics.m_lastGather, m_version);
  m_dirty = true;
  Save();
}

void Site::SetLastScheduled(const Instant& time) {
  m_statistics.m_lastScheduled = time;
  m_dirty = true;
}

// Flags add up over several calls until 0 clears them: 1 and then 4 gives 5.
void Site::SetActionAfterGather(GatherAfterActionFlags flags) {
  if (flags == 0) {
    m_afterGather = 0;
  } else {
    m_afterGather |= flags;
  }
}

void Site::SetSiteLocator(const URL& url) {
  m_dirty = true;
  // Must come before m_url changes, because the holder is given both the old address and the new
  // one.
  SiteMapHolder::SetSiteLocator(m_url, url);
  m_url = url.TextWithFragment();
  m_decodedURLKnown = false;
}

void Site::SetPublisherRepeat(unsigned long seconds) {
  m_schedule.m_publisherRepeat = static_cast<std::uint32_t>(seconds);
  m_dirty = true;
  SiteMapHolder::SetPublisherRepeat(m_name, seconds);
}

void Site::SetUserRepeat(unsigned long seconds) {
  m_schedule.m_userRepeat = static_cast<std::uint32_t>(seconds);
  m_dirty = true;
  SiteMapHolder::SetUserRepeat(m_name, seconds);
}

void Site::SetScheduleOption(ScheduleOption option) {
  m_schedule.m_option = option;
  m_dirty = true;
  SiteMapHolder::SetScheduleOption(m_name, option);
}

// New files go to the head, so walks through the list, and with them the records of a save, start
// with the file linked last.
void Site::LinkMessageFile(MessageFile& file) {
  file.m_next = m_firstMessageFile;
  file.m_previous = nullptr;
  if (m_firstMessageFile) m_firstMessageFile->m_previous = &file;
  m_firstMessageFile = &file;
  m_fileIndex.Add(file);
}

void Site::UnlinkMessageFile(MessageFile& file) {
  if (file.m_previous) {
    file.m_previous->m_next = file.m_next;
  } else if (m_firstMessageFile == &file) {
    m_firstMessageFile = file.m_next;
  } else {
    // A file that was never linked, or is unlinked already, has no previous file and is not the
    // head. It leaves here, before the index is touched.
    return;  // not in this site's list
  }
  if (file.m_next) file.m_next->m_previous = file.m_previous;
  file.m_next = file.m_previous = nullptr;
  // Called after the links are mended, so that the head handed to the index starts a list without
  // this file.
  m_fileIndex.Remove(file, m_firstMessageFile);
}

MessageFile* Site::AddMessageFile(const FileLocation& location) {
  m_dirty = true;
  return MessageFile::AddMessageFile(*this, location);
}

MessageFile* Site::FindMessageFile(const FileLocation& location) const { return m_fileIndex.Find(location); }

// Null is allowed and leaves the site unmarked. Otherwise the file is freed, and the caller's
// pointer is dead.
void Site::DeleteMessageFile(MessageFile* file) {
  if (!file) return;
  m_dirty = true;
  delete file;
}

std::uint32_t Site::MessageFileCount() const {
  std::uint32_t n = 0;
  for (MessageFile* f = m_firstMessageFile; f; f = f->GetNext()) ++n;
  return n;
}

std::uint32_t Site::FileMissingCount() const {
  std::uint32_t n = 0;
  for (MessageFile* f = m_firstMessageFile; f; f = f->GetNext()) {
    // Sidelined files are left out, since ReadContentFiles marks each of them as missing too.
    if (f->GetFileMissing() && !f->GetSideLined()) ++n;
  }
  return n;
}

// Keeps the order number that SiteMapHolder has for the name. Without an entry nothing is written
// and m_dirty stays as it was.
void Site::Save() {
  if (const SiteMap* entry = SiteMapHolder::SearchForSiteName(m_name)) WriteFile(entry->m_orderNumber);
}

void Site::Save(unsigned long orderNumber) { WriteFile(static_cast<std::uint32_t>(orderNumber)); }

// Writes everything to a temporary and moves it over the data file only when complete, so an
// exception on the way leaves the previous data file in place.
void Site::WriteFile(std::uint32_t orderNumber) {
  const FileLocation temp = StoragePath::GetSiteDataTempFileLocation(m_name);
  // A temporary left by an interrupted save would be in the way of opening a new file.
  FileUtilities::RemoveEntry(temp);
  const RemovedAtEnd removed(temp);
  {
    FileWritingPath file(temp, FileWritingPath::OpenNewFile(), AdviceFileTypes::Site());
    BufferedFileWriter writer(file, 0);
    // Comes before the first block is written, so that changes the advice list still holds can be
    // part of this save.
    FlushAdviceList(*this);
    // Opens the data file of the previous save, so it has to run before the move below replaces
    // that file.
    m_savedBlocks.Begin(StoragePath::GetSiteDataFileLocation(m_name));
    WriteStringy(FILESTR_SITE, writer);
    WriteStringy(FILESTR_SITE_VERSION, writer);
    WriteStringy(m_type.AsString(), writer);
    WriteStringy(Stringy(m_url.TextWithFragment()), writer);
    WriteU32(writer, orderNumber);
    WriteStringy(m_senderText, writer);
    WriteTime(writer, m_statistics.m_startDate);
    WriteTime(writer, m_statistics.m_lastGather);
    WriteTime(writer, m_statistics.m_lastScheduled);
    m_schedule.Write(writer);
    WriteU32(writer, m_version);
    WriteProcessingTime(writer, m_statistics.m_processingTime);
    WriteU32(writer, m_statistics.m_evaluationCount);
    WriteU8(writer, m_statistics.m_lastSyncSucceeded ? 1 : 0);
    WriteU8(writer, m_carriedByte);
    WriteU32(writer, m_statistics.m_gatherFailures);
    WriteU32(writer, m_statistics.m_gatherRepeatCount);
    // ReadContentFiles reads exactly this many records, so the list must not change between the
    // count and the end of the loop.
    WriteU32(writer, MessageFileCount());
    for (MessageFile* f = m_firstMessageFile; f; f = f->GetNext()) {
      const char* name = f->Location().Name();
      WriteStringRecord(name, std::strlen(name), writer);
      WriteU32(writer, f->RecordedLength());
      WriteTime(writer, f->RecordedTime());
      // Bit 0x1 is the full report, 0x2 the side line, and both give 3. The second bit also tells
      // the reader what follows: a count with fingerprints, or a notation block.
      WriteU32(writer, (f->GetFullReport() ? 0x1u : 0u) | (f->GetSideLined() ? 0x2u : 0u));
      if (f->GetSideLined()) {
        const SideLinedState& state = f->GetSideLinedState();
        WriteU32(writer, state.count);
        for (std::uint32_t i = 0; i < state.count; ++i) {
          for (std::uint32_t word : state.fingerprints[i].m_words) WriteU32(writer, word);
        }
      } else {
        m_savedBlocks.Write(f->GetNotationFile(), writer);
      }
    }
    WriteStringy(FILESTR_LASTCOUNTEDTAG, writer);
    WriteTime(writer, m_lastCounted);
    WriteStringy(FILESTR_END, writer);
    // First the writer's buffer goes to the file, then the file is flushed; the end of this scope
    // closes it before the move.
    writer.Flush();
    file.Flush();
  }
  FileUtilities::ForceMoveFile(temp, StoragePath::GetSiteDataFileLocation(m_name));
  // Follows the move, because it records the identity of the file now standing at the final
  // location and gives the written blocks their generation.
  m_savedBlocks.Commit(StoragePath::GetSiteDataFileLocation(m_name));
  FileUtilities::SyncFolder(m_localFolder);
  // Reached only if nothing above threw, so after a failed save the site still counts as changed.
  m_dirty = false;
}

// Restores the message files from their records. One whose name is unusable or whose file is gone
// from the site folder gets no MessageFile, but its record still has to be read past, or the next
// one would start at the wrong place.
void Site::ReadContentFiles(FileReader& reader, bool olderRecords) {
  std::uint32_t count = ReadU32(reader);
  for (std::uint32_t i = 0; i < count; ++i) {
    Stringy name;
    ReadStringy(name, reader);
    std::uint32_t length = ReadU32(reader);
    Instant modified = ReadTime(reader);
    std::uint32_t flags = ReadU32(reader);
    FileLocation location;
    bool present = false;
    if (UsableContentFileName(name)) {
      location = FileLocation(m_folder, name.Text());
      FileItem item;
      present = item.TryToGet(location) && item.IsFile();
    }
    if (!present) {
      if (flags & 0x2) {
        std::uint32_t n = ReadU32(reader);
        // A fingerprint takes 16 bytes, so a count of 3 moves on by 48. The product is formed in
        // 64 bits, since n may be any 32-bit value.
        reader.SetPosition(reader.Position() + std::uint64_t{n} * 16);
      } else {
        NotationFile::SkipNotations(reader, olderRecords);
      }
      continue;
    }
    MessageFile* file = new MessageFile(*this, location, length, modified);
    file->SetFullReport((flags & 0x1) != 0);
    if (flags & 0x2) {
      std::uint32_t n = ReadU32(reader);
      SideLinedState& state = file->GetSideLinedState();
      state.count = 0;
      for (std::uint32_t k = 0; k < n; ++k) {
        // There is room for three fingerprints; a fourth ends the load before anything is written
        // past them.
        if (k == 3) throw SideLinedStateTooManyFingerprints();
        for (std::uint32_t& word : state.fingerprints[k].m_words) word = ReadU32(reader);
        // Raised after the words are in, so the count covers only fingerprints that were read
        // completely.
        state.count = k + 1;
      }
      if (debugLog) debugLog("Loading file to side line.", location.FullPathName());
      file->SetSideLined(true);
      file->SetFileMissing(true);
    } else {
      RestoreNotations(*file, reader, olderRecords);
    }
  }
}

// Builds a site from its data file. It throws on data it can't use, and returns nullptr after
// deleting the site and its folder if the masthead names another address. An operator or custom
// site needs master, whose display name and masthead type it takes over.
Site* Site::Load(const Stringy& name, const Site* master) {
  FileReadingPath path(StoragePath::GetSiteDataFileLocation(name));
  FileReader reader(path, 0);
  SiteDataFileHead head;
  ReadHead(reader, head);
  const bool olderRecords = head.version != SiteDataFileVersion::v108;
  // This runs the full constructor, so the site is in the list and registered from here on. Null
  // means that the name is empty or in use.
  Site* site = CreateSite(SiteType(head.typeText.Text()), URL(ConstData(head.urlText.Text(), head.urlText.GetLength())),
                          name.Text(), head.senderText.Text());
  if (!site) throw FormatError();
  site->m_dirty = false;
  // A stored date of zero is replaced by the present time, and the holder and the siteDataChanged
  // callback are told of it.
  if (head.startDate.Microseconds() != 0) {
    site->m_statistics.m_startDate = head.startDate;
  } else {
    site->m_statistics.m_startDate = Instant::Now();
    SiteMapHolder::SetStartDate(site->m_name, site->m_statistics.m_startDate);
    if (siteDataChanged) siteDataChanged(*site);
    site->m_dirty = true;
  }
  SiteStatistics& s = site->m_statistics;
  s.m_lastGather = head.lastGather;
  s.m_lastScheduled = head.lastScheduled;
  site->m_schedule.m_option = head.scheduleOption;
  site->m_schedule.m_userRepeat = head.userRepeat;
  site->m_schedule.m_publisherRepeat = head.publisherRepeat;
  s.m_processingTime = ReadProcessingTime(reader);
  s.m_evaluationCount = ReadU32(reader);
  s.m_lastSyncSucceeded = ReadU8(reader) != 0;
  site->m_carriedByte = ReadU8(reader);
  s.m_gatherFailures = ReadU32(reader);
  s.m_gatherRepeatCount = ReadU32(reader);
  site->ReadContentFiles(reader, olderRecords);
  Stringy tag;
  ReadStringy(tag, reader);
  // The counted time is there only if its tag comes next; with another string the time stays at
  // its default.
  site->m_lastCounted = tag == FILESTR_LASTCOUNTEDTAG ? ReadTime(reader) : Instant();
  site->m_dirty = true;
  site->SetVersion(head.siteVersion);
  if (site->m_type.IsOperator() || site->m_type.IsCustom()) {
    if (!master) throw FormatError();
    site->m_displayName = master->m_displayName;
    site->m_mastheadType = master->m_mastheadType;
  } else if (!site->CheckMasthead()) {
    DeleteSite(*site);
    return nullptr;
  }
  if (head.version == SiteDataFileVersion::v105 || head.version == SiteDataFileVersion::v106) {
    site->ClearActionStateType();
  }
  return site;
}

// The common name wins if there is one. Otherwise the organization is cut at its first comma:
// "Helpdesk, North" becomes "Helpdesk".
void Site::TakeMastheadValues(const Masthead& masthead) {
  if (masthead.OrganizationCommonName().GetLength()) {
    m_displayName = masthead.OrganizationCommonName();
  } else {
    const Stringy& organization = masthead.Organization();
    int comma = organization.Find(',');
    m_displayName = comma < 0 ? organization : organization.Left(comma);
  }
  m_mastheadType = masthead.GetMastheadType();
}

// Compares the site with the masthead stored in its local folder. A masthead that is not relevant
// or has no gather address throws; one with a different address gives false, on which Load deletes
// the site. The display name and type are taken only on a match.
bool Site::CheckMasthead() {
  const FileLocation copy = StoragePath::SiteMastheadLocation(m_localFolder);
  GuardReceiverBase relevantAlways;
  GuardReceiverBase& guard = mastheadGuard ? *mastheadGuard() : relevantAlways;
  Masthead masthead;
  masthead.Load(copy, copy, guard);
  if (!masthead.IsRelevant()) throw MastheadNotRelevant();
  if (masthead.GatherURL().TextWithFragment().Length() == 0) throw FormatError();
  if (masthead.GatherURL() != m_url) return false;
  TakeMastheadValues(masthead);
  return true;
}

void Site::ClearActionStateType() {
  if (adviceList) adviceList->ClearActionStateType(*this);
}
