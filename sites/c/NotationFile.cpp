#include "NotationFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "ByteOrder.h"
#include "FileErrors.h"
#include "FileItem.h"
#include "FileUtilities.h"
#include "InspectionFingerprint.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "Site.h"

namespace {

// Records copied at a time.
constexpr std::uint32_t kBlockRecords = 51;

std::uint64_t RecordOffset(std::uint64_t index) { return NotationBuffer::kSize * index; }

// Our own file with its owner's write bit: writable without asking.
bool WritableOwnFile(const struct stat& status) {
  return (status.st_mode & S_IWUSR) && status.st_uid == ::geteuid();
}

// The last write stamp given to a notation file (main thread only).
std::uint64_t g_lastWriteStamp = 0;

std::uint32_t ReadCount(FileReader& reader) {
  std::uint8_t word[4];
  reader >> Data(word, 4);
  return static_cast<std::uint32_t>(byteorder::LoadBigEndian(word, 4));
}

}  // namespace

void (*NotationFile::clientLog)(const char* entry) = nullptr;
NotationFile* NotationFile::list = nullptr;

OpenFilePool& OpenReadWriteFileCache::Pool() {
  static OpenFilePool pool;
  return pool;
}

// A notation file is the agent's own: a link in its place is removed, never
// written through.
void OpenReadWriteFileCache::OpenNow() {
  // Notation files are opened often: the entry is looked at only when the
  // open is refused. A link goes, a read-only file is made writable, and
  // the open is tried once more.
  const int refused = m_path.TryOpenExistingOrNewNoLink(m_location);
  if (refused == 0) return;
  const char* path = m_location.FullPathName();
  struct stat status;
  if ((refused == ELOOP || refused == EACCES) && ::lstat(path, &status) == 0) {
    if (S_ISLNK(status.st_mode)) {
      FileUtilities::RemoveEntry(m_location);
    } else if (!WritableOwnFile(status) && ::access(path, W_OK) != 0) {
      if (errno != EACCES) throw FileItemError();
      FileUtilities::SetFileReadOnly(m_location, false);
    }
  }
  m_path.OpenExistingOrNewNoLink(m_location, AdviceFileTypes::Notation());
}

std::unordered_map<std::string, NotationFile*>& NotationFile::ByLocation() {
  // Never destroyed: notation files may outlive the other statics at exit.
  static auto* index = new std::unordered_map<std::string, NotationFile*>;
  return *index;
}

NotationFile::NotationFile(MessageFile& file, const FileLocation& location)
    : OpenReadWriteFileCache(location), m_writeStamp(++g_lastWriteStamp), m_file(&file) {
  if (!ByLocation().emplace(location.FullPathName(), this).second) throw NotationFileExists();
  m_next = list;
  if (list) list->m_previous = this;
  list = this;
}

NotationFile::~NotationFile() {
  ByLocation().erase(Location().FullPathName());
  if (m_previous) {
    m_previous->m_next = m_next;
  } else {
    list = m_next;
  }
  if (m_next) m_next->m_previous = m_previous;
}

NotationFile* NotationFile::Find(const FileLocation& location) {
  const auto found = ByLocation().find(location.FullPathName());
  return found == ByLocation().end() ? nullptr : found->second;
}

void NotationFile::ReleaseAll() {
  // Through the content file, which then makes a new one on its next use.
  while (list) list->GetMessageFile().DeleteNotationFile(false);
}

void NotationFile::Changed() {
  m_savedGeneration = 0;
  m_writeStamp = ++g_lastWriteStamp;
}

void NotationFile::GrowTo(unsigned long index) {
  if (m_recordCount > index) return;
  m_recordCount = static_cast<std::uint32_t>(index + 1);
  Changed();
}

void NotationFile::New(Notation&, unsigned long index) { GrowTo(index); }

void NotationFile::Write(const Notation& notation, unsigned long index) {
  GrowTo(index);
  NotationBuffer record;
  notation.Pack(record);
  WriteBlock(&record, 1, index);
}

void NotationFile::WriteBlock(const NotationBuffer* records, std::uint32_t count, std::uint64_t first) {
  Changed();
  Open();
  try {
    FileWriter writer(Path(), RecordOffset(first));
    writer << ConstData(records, std::size_t{count} * NotationBuffer::kSize);
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

NotationBuffer NotationFile::ReadRecord(unsigned long index) {
  NotationBuffer record;
  Open();
  try {
    FileReader reader(Path(), RecordOffset(index));
    reader >> Data(record.bytes, NotationBuffer::kSize);
  } catch (...) {
    Close();
    throw;
  }
  Close();
  return record;
}

void NotationFile::Read(Notation& notation, unsigned long index) { notation.Unpack(ReadRecord(index)); }

void NotationFile::ReleaseCachedNotations() { NotationCache::TheNotationCache().ReleaseAll(*this); }

void NotationFile::WriteNotations(FileWriter& writer) {
  ReleaseCachedNotations();
  std::uint8_t word[4];
  byteorder::StoreBigEndian(m_recordCount, word, 4);
  writer << ConstData(word, 4);
  NotationBuffer block[kBlockRecords];
  for (std::uint32_t first = 0; first < m_recordCount; first += kBlockRecords) {
    const std::uint32_t n = m_recordCount - first < kBlockRecords ? m_recordCount - first : kBlockRecords;
    Open();
    try {
      FileReader reader(Path(), RecordOffset(first));
      reader >> Data(block, std::size_t{n} * NotationBuffer::kSize);
    } catch (...) {
      Close();
      throw;
    }
    Close();
    writer << ConstData(block, std::size_t{n} * NotationBuffer::kSize);
  }
}

void NotationFile::ReadNotations(FileReader& reader, bool olderRecords) {
  const std::uint32_t count = ReadCount(reader);
  m_recordCount = 0;
  Changed();
  NotationBuffer block[kBlockRecords];
  for (std::uint32_t first = 0; first < count; first += kBlockRecords) {
    const std::uint32_t n = count - first < kBlockRecords ? count - first : kBlockRecords;
    reader >> Data(block, std::size_t{n} * NotationBuffer::kSize);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (olderRecords) block[i] = ConvertOlderRecord(block[i]);
      ValidateNotationBuffer(block[i], count, std::uint64_t{first} + i);
    }
    WriteBlock(block, n, first);
  }
  m_recordCount = count;
}

void NotationFile::SkipNotations(FileReader& reader, bool) {
  const std::uint32_t count = ReadCount(reader);
  reader.SetPosition(reader.Position() + RecordOffset(count));
}

namespace {

void LogRestore(const char* what, const MessageFile& file) {
  if (!NotationFile::clientLog) return;
  const std::string entry = std::string("NotationFile::RestoreNotations ") + what + file.Location().FullPathName();
  NotationFile::clientLog(entry.c_str());
}

// A content file that cannot be read now is merged by the background walk
// on its turn.
void ReRead(NotationRestoreTarget& list, MessageFile& file, bool keepNotations) {
  try {
    list.ReReadContentFile(file, keepNotations);
  } catch (...) {
    file.SetFileMissing(true);
  }
}

}  // namespace

bool NotationFile::RestoreNotations(MessageFile& file, FileReader& reader, NotationRestoreTarget& list,
                                    bool olderRecords) {
  NotationCache::TheNotationCache().ReleaseAll(file);
  const std::uint64_t start = reader.Position();
  NotationFile& notations = file.GetNotationFile();
  try {
    notations.ReadNotations(reader, olderRecords);
  } catch (const FileDiskFullError&) {
    // Sound records that only found no room: nothing of them may be given
    // up, so the load of the site stops here.
    throw;
  } catch (...) {
    // The site data file goes on after these records whatever they held.
    try {
      reader.SetPosition(start);
      SkipNotations(reader, olderRecords);
    } catch (...) {
    }
    LogRestore("bad notation data file ", file);
    ReRead(list, file, false);
    return false;
  }
  bool changed = true;
  try {
    changed = file.FileChanged();
  } catch (const MessageFileError&) {
  }
  if (changed) {
    LogRestore("file changed ", file);
    ReRead(list, file, true);
    return false;
  }
  for (std::uint32_t i = 0; i < notations.RecordCount(); ++i) {
    const NotationBuffer record = notations.ReadRecord(i);
    const std::uint8_t state = record.StateByte();
    const bool leaderOnly = (state & notationtype::kAny) && !(state & notationtype::kSingleAction);
    // The record's position in its file and its stored parent offset.
    list.RestoreAdvice(file, i, Range<unsigned long>{record.RangeStart(), record.RangeEnd()}, record.ParentOffset(),
                       record.Flags(), InspectionFingerprint(), record.MessageId(), leaderOnly);
  }
  return true;
}

CachedNotation::CachedNotation(MessageLocation& location, NotationCache*)
    : Notation(0, location.PersistentData()), m_location(&location) {
  location.SetNotation(this);
  try {
    location.GetMessageFile().GetNotationFile().Read(*this, location.GetIndexInFile());
  } catch (...) {
    location.SetNotation(nullptr);
    throw;
  }
  location.GetMessageFile().m_cachedNotations.Join(this);
}

CachedNotation::~CachedNotation() {
  try {
    Flush();
  } catch (...) {
    // A write-back that fails leaves the record as it was on the disk.
  }
  m_location->GetMessageFile().m_cachedNotations.Leave(this);
  if (m_location->GetNotation() == this) m_location->SetNotation(nullptr);
}

Notation& CachedNotation::SettableNotation() {
  SetMutableNotation();
  SetDateChanged(Instant::Now());
  return *this;
}

Notation& CachedNotation::SetMutableNotation() {
  m_dirty = true;
  m_location->GetMessageFile().GetSite().SetDirty();
  return *this;
}

void CachedNotation::Flush() {
  if (!m_dirty) return;
  m_location->GetMessageFile().GetNotationFile().Write(*this, m_location->GetIndexInFile());
  m_dirty = false;
  m_location->NoteNotationType(StateByte() & notationtype::kAny);
}

NotationCache& NotationCache::TheNotationCache() {
  static NotationCache cache(208);
  return cache;
}

CachedNotation& NotationCache::AddReference(const MessageLocation& location) {
  return Acquire(location.GetNotation(), const_cast<MessageLocation&>(location));
}

void NotationCache::ReleaseAll(MessageFile& file) { ReleaseGroup(file.m_cachedNotations); }

void NotationCache::ReleaseAll(NotationFile& file) {
  // Only its content file's entries can be the notation file's.
  MessageFile& content = file.GetMessageFile();
  if (content.HasNotationFile() && &content.GetNotationFile() == &file) ReleaseAll(content);
}
