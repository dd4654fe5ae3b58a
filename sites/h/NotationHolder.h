// NotationHolder: carries the notations of content files that a gather
// replaces (or deletes) over to their new messages, by message id.
//
// Holding a file sets its notation file aside (".tmp" beside it) and starts
// an empty one. TransferNotation gives each message of the re-read file its
// old record (the first kept record with that id, also when an earlier
// message took it already), or a fresh notation. TransferRemaining reports
// the old messages no new message took. Ending the hold deletes the set-
// aside files when committed, and puts them back otherwise (the content
// file's notation file then has its old record count); a committed hold
// that stopped part way puts back those of the files not yet settled.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "FileHandle.h"
#include "FileLocation.h"
#include "FileReader.h"
#include "Notation.h"

class MessageFile;
class Site;

struct NotationHolderEntry {
  std::uint32_t messageId;
  std::uint32_t recordIndex;
  // 0x1 used, 0x2 user notify, 0x4 relevant (or once false) and no action or
  // old-style analysis.
  std::uint8_t bits;
};

class NotationHolderItem {
public:
  NotationHolderItem(MessageFile& file, bool deleteFlag);

  // The first entry with that id, marked used; null when none.
  NotationHolderEntry* FindChecksum(std::uint32_t id);

  MessageFile* m_file;
  bool m_delete;
  bool m_settled = false;
  FileLocation m_setAside;
  std::vector<NotationHolderEntry> m_entries;
  std::uint32_t m_oldRecordCount = 0;
};

class NotationHolder {
public:
  NotationHolder() = default;
  explicit NotationHolder(MessageFile& file) { Add(file); }
  ~NotationHolder();
  NotationHolder(const NotationHolder&) = delete;
  NotationHolder& operator=(const NotationHolder&) = delete;

  void Add(MessageFile& file);
  void PrepareToDelete(MessageFile& file);
  MessageFlags TransferNotation(MessageFile& newFile, std::uint32_t id, unsigned long index,
                                const PersistentMessageLocationData& data, bool groupLeader) const;
  void TransferRemaining(const FileLocation& deletedStore, void (*dropped)(unsigned long id, const Site& site));
  void Commit() { m_committed = true; }
  // The file's new notations are all written (or, for a file to delete,
  // the file is gone).
  void Settled(const MessageFile& file);
  // A committed hold that stopped part way (a full disk): the files not
  // settled get their set-aside notations back when the hold ends, as if
  // nothing had been committed for them; the settled ones end as committed.
  void StoppedPartWay() { m_stoppedPartWay = true; }

private:
  void PutBack(NotationHolderItem& item);

  // Reads the record from the item's set-aside file; the one reader is
  // switched between files as needed.
  NotationBuffer ReadSetAside(const NotationHolderItem& item, std::uint32_t recordIndex) const;

  std::vector<std::unique_ptr<NotationHolderItem>> m_items;  // the newest first
  bool m_committed = false;
  bool m_stoppedPartWay = false;
  mutable FileLocation m_readerLocation;
  mutable FileReadingPath m_readerPath;
};
