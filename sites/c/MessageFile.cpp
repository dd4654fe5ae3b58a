/*
 * Ties a message file on disk to its site and to the notation file kept beside it. Construction
 * links the object into the site and destruction unlinks it. The recorded length and time are
 * compared with the disk to detect changes, and the notation file object is created on first
 * request. Evaluation periods get an offset that spreads the files over time.
 */
#include "MessageFile.h"

#include <cstdlib>

#include "FileItem.h"
#include "FileUtilities.h"
#include "NotationFile.h"
#include "Site.h"
#include "StoragePath.h"

OpenFilePool& OpenFileCache::Pool() {
  static OpenFilePool pool;
  return pool;
}

MessageFile::MessageFile(Site& site, const FileLocation& location, unsigned long length, const Instant& modified)
    : OpenFileCache(location),
      m_site(&site),
      m_recordedLength(static_cast<std::uint32_t>(length)),
      m_recordedTime(modified),
      m_fileMissing(false) {
  site.LinkMessageFile(*this);
}

MessageFile::MessageFile(Site& site, const FileLocation& location)
    : OpenFileCache(location), m_site(&site), m_recordedLength(0), m_recordedTime(0), m_fileMissing(true) {
  site.LinkMessageFile(*this);
}

MessageFile::~MessageFile() {
  m_site->UnlinkMessageFile(*this);
  // Passing true also removes the notation file from disk, provided its object was created.
  DeleteNotationFile(true);
}

MessageFile* MessageFile::AddMessageFile(Site& site, const FileLocation& location) {
  const FileLocation notation = StoragePath::GetNotationFileLocation(site.GetNotationFolder(), location);
  // Null means a notation file object already exists for this location, so no second one is made.
  if (NotationFile::Find(notation)) return nullptr;
  return new MessageFile(site, location);
}

void MessageFile::SetSideLined(bool value) {
  if (value == m_sideLined) return;
  m_sideLined = value;
  if (!value) m_sideLinedState.count = 0;
  m_site->MessageFileChanged();
}

// A difference in either length or time counts as a change; a file that cannot be looked up throws
// instead.
bool MessageFile::FileChanged() const {
  FileItem item;
  if (!item.TryToGet(Location())) throw MessageFileError(const_cast<MessageFile&>(*this));
  return !(item.Length() == m_recordedLength && item.ModificationTime() == m_recordedTime);
}

void MessageFile::FileInSync() {
  FileItem item;
  if (!item.TryToGet(Location())) throw MessageFileError(*this);
  m_recordedLength = static_cast<std::uint32_t>(item.Length());
  m_recordedTime = item.ModificationTime();
}

FileLocation MessageFile::GetNotationFileLocation() const {
  return StoragePath::GetNotationFileLocation(m_site->GetNotationFolder(), Location());
}

FileLocation MessageFile::GetTempNotationFileLocation() const {
  return StoragePath::GetTempNotationFileLocation(m_site->GetNotationFolder(), Location());
}

NotationFile& MessageFile::GetNotationFile() {
  if (!m_notationFile) m_notationFile = new NotationFile(*this, GetNotationFileLocation());
  return *m_notationFile;
}

void MessageFile::DeleteNotationFile(bool remove) {
  if (!m_notationFile) return;
  if (remove) {
    // Closed before removal, and the location is read before the object is deleted.
    m_notationFile->RealClose();
    FileUtilities::ForceNonexistence(m_notationFile->Location());
  }
  delete m_notationFile;
  m_notationFile = nullptr;
}

void MessageFile::SetEvaluationPeriod(const TimeInterval& first, const TimeInterval& second,
                                      const TimeInterval& third) {
  // -1 means not chosen yet. Once chosen, the factor stays, so later calls keep this file's
  // relative place in the period.
  if (m_spreadFactor == -1) m_spreadFactor = first.Microseconds() < 1000000 ? 0 : GetSpreadFactor();
  // The factor is in thousandths: 60 seconds with factor 322 gives 19.32 seconds. The product is
  // taken in 128 bits so that a long period cannot overflow.
  const std::int64_t offset = static_cast<std::int64_t>(static_cast<__int128>(first.Microseconds()) * m_spreadFactor / 1000);
  m_evaluationOffset = TimeInterval(offset < 0 ? 0 : offset);
  m_intervals[0] = first;
  m_intervals[1] = second;
  m_intervals[2] = third;
}

void MessageFile::ResetEvaluationPeriod() {
  m_intervals[0] = m_intervals[1] = m_intervals[2] = TimeInterval();
  m_evaluationOffset = TimeInterval();
}

// The table holds 0 to 32 once each in scattered order, so successive callers land far apart: 0 to
// 4 first, then 320 to 324, then 160 to 164.
std::int32_t GetSpreadFactor() {
  static const std::int32_t table[33] = {0,  32, 16, 8,  24, 4,  20, 12, 28, 2,  26, 6,  10, 22, 18, 14, 30,
                                         1,  17, 31, 7,  21, 3,  27, 13, 19, 5,  29, 15, 9,  25, 11, 23};
  static unsigned i = 0;
  const std::int32_t value = table[i] * 10 + std::rand() % 5;
  i = i >= 32 ? 0 : i + 1;
  return value;
}

void MessageFileLoop::Start(Site* site) { m_current = site ? site->FirstMessageFile() : nullptr; }
