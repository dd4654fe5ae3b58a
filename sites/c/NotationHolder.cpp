/*
 * Keeps the notations of content files while those files are read again, so that new records with
 * the same message id can take over the old flags, times and state. Each item moves a notation
 * file aside and remembers which of its records matter. TransferNotation looks them up and marks
 * those it finds, and TransferRemaining, which must come after, handles the unmarked ones. The
 * destructor then removes the files set aside or puts them back, depending on whether the hold was
 * committed.
 */
#include "NotationHolder.h"

#include <cstring>
#include <string>

#include "FileItem.h"
#include "FileUtilities.h"
#include "FileWriter.h"
#include "MessageFile.h"
#include "NotationFile.h"
#include "Site.h"

using namespace messageflags;

NotationHolderItem::NotationHolderItem(MessageFile& file, bool deleteFlag)
    : m_file(&file), m_delete(deleteFlag), m_setAside(file.GetTempNotationFileLocation()) {
  NotationFile& notations = file.GetNotationFile();
  // The loop below reads records from the disk, past the cache, so the cache must let go of this
  // file's notations first.
  NotationCache::TheNotationCache().ReleaseAll(notations);
  // Taken while the old object still exists; PutBack needs it later.
  m_oldRecordCount = notations.RecordCount();
  bool haveLeader = false;
  std::uint32_t leaderStart = 0;
  std::uint32_t leaderEnd = 0;
  for (std::uint32_t i = 0; i < m_oldRecordCount; ++i) {
    const NotationBuffer record = notations.ReadRecord(i);
    Notation notation;
    notation.Unpack(record);
    const MessageFlags flags = notation.Flags();
    const std::uint32_t start = notation.LocationData().rangeStart;
    const std::uint32_t end = notation.LocationData().rangeEnd;
    bool keep = (flags & kLeaf) != 0;
    // Of the groups, one is kept only if it reaches outside the last one kept. After 10-50, a
    // group at 20-40 is skipped and one at 60-90 is kept.
    if (!keep && (flags & kMultiActionGroup) && (!haveLeader || start < leaderStart || end > leaderEnd)) {
      keep = true;
      haveLeader = true;
      leaderStart = start;
      leaderEnd = end;
    }
    if (!keep) continue;
    std::uint8_t bits = 0;
    if (flags & kUserNotify) bits |= 0x2;
    const std::uint8_t state = notation.StateByte();
    // Bit 0x4 marks an entry that TransferRemaining writes down if no new record claims it.
    if (((flags & kRelevant) || notation.DateFalse().Microseconds() != 0) &&
        !(state & (notationtype::kSingleAction | notationtype::kOldAnalysis)))
      bits |= 0x4;
    m_entries.push_back({notation.MessageId(), i, bits});
  }
  file.DeleteNotationFile(false);
  // A file read for the first time has no notation file yet: nothing to set
  // aside, and nothing comes back if the hold is not committed.
  FileUtilities::ForceNonexistence(m_setAside);
  if (FileItem().TryToGet(file.GetNotationFileLocation()))
    FileUtilities::ForceMoveFile(file.GetNotationFileLocation(), m_setAside);
  // A fresh, empty notation file at the usual place.
  FileUtilities::ForceNonexistence(file.GetNotationFileLocation());
  // Called for its effect: the old object was deleted above, so this makes a new one.
  file.GetNotationFile();
}

NotationHolderEntry* NotationHolderItem::FindChecksum(std::uint32_t id) {
  for (NotationHolderEntry& entry : m_entries) {
    if (entry.messageId == id) {
      // The mark tells TransferRemaining that the entry was claimed.
      entry.bits |= 0x1;
      return &entry;
    }
  }
  return nullptr;
}

void NotationHolder::Add(MessageFile& file) {
  // Put in front, so the newest item is searched first when several hold the same id.
  m_items.insert(m_items.begin(), std::make_unique<NotationHolderItem>(file, false));
}

void NotationHolder::PrepareToDelete(MessageFile& file) {
  m_items.insert(m_items.begin(), std::make_unique<NotationHolderItem>(file, true));
}

NotationBuffer NotationHolder::ReadSetAside(const NotationHolderItem& item, std::uint32_t recordIndex) const {
  // The reader stays open between calls, so successive records from one item cost a single open.
  if (std::strcmp(m_readerLocation.FullPathName(), item.m_setAside.FullPathName()) != 0 ||
      m_readerPath.Descriptor() == -1) {
    m_readerPath.OpenExisting(item.m_setAside);
    m_readerLocation = item.m_setAside;
  }
  NotationBuffer record;
  FileReader reader(m_readerPath, std::uint64_t{NotationBuffer::kSize} * recordIndex);
  reader >> Data(record.bytes, NotationBuffer::kSize);
  return record;
}

MessageFlags NotationHolder::TransferNotation(MessageFile& newFile, std::uint32_t id, unsigned long index,
                                              const PersistentMessageLocationData& data, bool groupLeader) const {
  Notation notation(id, data);
  // The items hold only leaves and group leaders, so other records are not looked up and simply
  // start as relevant.
  if (!(data.flags & kLeaf) && !groupLeader) {
    notation.SetRelevant(true);
  } else {
    for (const std::unique_ptr<NotationHolderItem>& item : m_items) {
      if (NotationHolderEntry* entry = item->FindChecksum(id)) {
        // Takes flags, times and state from the old record; id, range and parent stay those of the
        // new file. The flags returned below can therefore differ from data.flags.
        notation.Transfer(ReadSetAside(*item, entry->recordIndex));
        break;
      }
    }
  }
  newFile.GetNotationFile().Write(notation, index);
  return notation.Flags();
}

void NotationHolder::TransferRemaining(const FileLocation& deletedStore,
                                       void (*dropped)(unsigned long id, const Site& site)) {
  std::string lines;
  for (const std::unique_ptr<NotationHolderItem>& item : m_items) {
    for (const NotationHolderEntry& entry : item->m_entries) {
      if (entry.bits & 0x1) continue;
      if (dropped) dropped(entry.messageId, item->m_file->GetSite());
      // An unclaimed entry 77 gives "-77" with bits 0x6, "!77" with 0x4 and no line with 0x2.
      if ((entry.bits & 0x5) == 0x4)
        lines += ((entry.bits & 0x2) ? "-" : "!") + std::to_string(entry.messageId) + "\r\n";
    }
  }
  if (lines.empty()) return;
  FileWritingPath store(deletedStore, FileWritingPath::OpenExistingFileOrNewFile(), AdviceFileTypes::Miscellany());
  // Starting at the present length appends to what the store already holds.
  FileWriter writer(store, store.Length());
  writer << ConstData(lines);
}

void NotationHolder::Settled(const MessageFile& file) {
  for (const std::unique_ptr<NotationHolderItem>& item : m_items) {
    if (item->m_file == &file) item->m_settled = true;
  }
}

void NotationHolder::PutBack(NotationHolderItem& item) {
  item.m_file->DeleteNotationFile(false);
  // With nothing set aside there was no notation file before the hold, so the new one is removed
  // as well.
  if (!FileItem().TryToGet(item.m_setAside)) {
    FileUtilities::ForceNonexistence(item.m_file->GetNotationFileLocation());
    return;
  }
  FileUtilities::ForceMoveFile(item.m_setAside, item.m_file->GetNotationFileLocation());
  // The NotationFile constructor does not take the count from the file, so it is given back here.
  item.m_file->GetNotationFile().SetRecordCount(item.m_oldRecordCount);
}

NotationHolder::~NotationHolder() {
  try {
    // The reader may still have a set-aside file open, so it is closed before those files are
    // moved or removed.
    m_readerPath.Close();
    for (const std::unique_ptr<NotationHolderItem>& item : m_items) {
      // Without a commit every item goes back; after a commit that stopped part way, only those
      // not settled do.
      if (!m_committed || (m_stoppedPartWay && !item->m_settled)) {
        PutBack(*item);
        continue;
      }
      FileUtilities::ForceNonexistence(item->m_setAside);
      if (item->m_delete) item->m_file->GetSite().DeleteMessageFile(item->m_file);
    }
  } catch (...) {
    // A hold that cannot be ended cleanly leaves the files where they are.
  }
}
