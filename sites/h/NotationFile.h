// NotationFile: the per-content-file file of 80-byte notation records, one
// per message at 80 × its index, and the bounded cache of notations read
// from them.
//
// Notation files are working copies: the site data file carries their
// records across restarts (ReadNotations, WriteNotations, SkipNotations).
// At most 8 notation files stay open when released (OpenReadWriteFileCache,
// the scheme of OpenFilePool). A cached notation that was changed is
// written back when it is flushed, evicted or released; nothing is written
// to the disk before that. Record offsets are 64-bit. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "FileHandle.h"
#include "FileLocation.h"
#include "FileReader.h"
#include "FileWriter.h"
#include "Notation.h"
#include "OpenFilePool.h"
#include "Range.h"
#include "ReferenceCache.h"

class MessageFile;
class MessageLocation;
class NotationCache;
struct InspectionFingerprint;

// Where restored notation records go: the advice list, which lives above
// the content store.
class NotationRestoreTarget {
public:
  virtual ~NotationRestoreTarget() = default;
  virtual void RestoreAdvice(MessageFile& file, unsigned long index, const Range<unsigned long>& range,
                             unsigned long parentOffset, const MessageFlags& flags,
                             const InspectionFingerprint& fingerprint, const unsigned long& id, bool leaderOnly) = 0;
  // Reads the content file afresh into the list; keepNotations carries its
  // notations over by message id, otherwise every message gets a new one.
  // Throws what reading throws.
  virtual void ReReadContentFile(MessageFile& /*file*/, bool /*keepNotations*/) {}
};

class OpenReadWriteFileCache : public PooledFile {
public:
  explicit OpenReadWriteFileCache(const FileLocation& location) : PooledFile(Pool()), m_location(location) {}
  ~OpenReadWriteFileCache() override { RealClose(); }

  static OpenFilePool& Pool();
  bool IsOpen() const override { return m_path.Descriptor() != -1; }
  const FileLocation& Location() const { return m_location; }
  const FileWritingPath& Path() const { return m_path; }

protected:
  // Clears a read-only attribute first; opened existing-or-new as ".dat".
  void OpenNow() override;
  void CloseNow() override { m_path.Close(); }

private:
  FileLocation m_location;
  FileWritingPath m_path;
};

class NotationFile : public OpenReadWriteFileCache {
public:
  // NotationFileExists when one with that location is already listed.
  NotationFile(MessageFile& file, const FileLocation& location);
  ~NotationFile() override;

  // The listed notation file with exactly that path, or null; a lookup in
  // the index the files keep of themselves.
  static NotationFile* Find(const FileLocation& location);
  static void ReleaseAll();

  std::uint32_t RecordCount() const { return m_recordCount; }
  // For a file put back in place: the count its records had.
  void SetRecordCount(std::uint32_t count) {
    m_recordCount = count;
    Changed();
  }
  MessageFile& GetMessageFile() const { return *m_file; }
  // Grows the count to index + 1 when it is not above index.
  void New(Notation& notation, unsigned long index);
  void Write(const Notation& notation, unsigned long index);
  void Read(Notation& notation, unsigned long index);
  // The record as it stands in the file.
  NotationBuffer ReadRecord(unsigned long index);

  // The record count (u32 big-endian) and the records, after writing back
  // the file's dirty cached notations.
  void WriteNotations(FileWriter& writer);
  // What WriteNotations writes takes this many bytes.
  std::uint64_t BlockLength() const { return 4 + std::uint64_t{m_recordCount} * NotationBuffer::kSize; }
  // The save (SavedNotationBlocks) whose site data file holds this file's
  // block as it stands, and where; 0 once the file changed after it.
  std::uint64_t SavedGeneration() const { return m_savedGeneration; }
  std::uint64_t SavedOffset() const { return m_savedOffset; }
  void NoteSaved(std::uint64_t generation, std::uint64_t offset) {
    m_savedGeneration = generation;
    m_savedOffset = offset;
  }
  // New for every notation file and after every change of its records, so
  // what a record said holds while the stamp stays.
  std::uint64_t WriteStamp() const { return m_writeStamp; }
  // Writes back and drops the file's cached notations.
  void ReleaseCachedNotations();
  // Fills the file from a site data file: current or older layout; each
  // record is validated (NotationBufferError) before it is written.
  void ReadNotations(FileReader& reader, bool olderRecords);
  static void SkipNotations(FileReader& reader, bool olderRecords);
  // Fills the content file's notation file from the site data file and
  // hands each record to list. False when the file must be read afresh: its
  // records were bad (the reader is then left after them all the same) or
  // the content file changed since it was recorded; the client log says
  // which.
  static bool RestoreNotations(MessageFile& file, FileReader& reader, NotationRestoreTarget& list,
                               bool olderRecords);

  // The client log's entry writer, installed by the agent at start-up;
  // null: entries are dropped.
  static void (*clientLog)(const char* entry);

private:
  void Changed();
  void GrowTo(unsigned long index);
  void WriteBlock(const NotationBuffer* records, std::uint32_t count, std::uint64_t first);

  // Every notation file by its exact path, beside the list.
  static std::unordered_map<std::string, NotationFile*>& ByLocation();

  std::uint32_t m_recordCount = 0;
  std::uint64_t m_savedGeneration = 0;
  std::uint64_t m_savedOffset = 0;
  std::uint64_t m_writeStamp = 0;
  MessageFile* m_file;
  NotationFile* m_next = nullptr;
  NotationFile* m_previous = nullptr;
  static NotationFile* list;
};

class CachedNotation : public Notation {
public:
  // Linked to the location, then read from its file's notation file.
  CachedNotation(MessageLocation& location, NotationCache* cache);
  // Writes a dirty entry back and clears the location's link.
  ~CachedNotation();
  CachedNotation(const CachedNotation&) = delete;
  CachedNotation& operator=(const CachedNotation&) = delete;

  // Dirty, site dirty, date changed now.
  Notation& SettableNotation();
  // Dirty, site dirty, no stamp.
  Notation& SetMutableNotation();
  // Writes a dirty entry at the location's index; it becomes clean.
  void Flush();
  bool Dirty() const { return m_dirty; }
  void CreatorMoved(MessageLocation* location) { m_location = location; }
  MessageLocation& Location() const { return *m_location; }

  CacheLinks<CachedNotation> m_links;

private:
  bool m_dirty = false;
  MessageLocation* m_location;
};

class NotationCache : public ReferenceCache<CachedNotation, NotationCache> {
public:
  explicit NotationCache(std::uint32_t capacity) : ReferenceCache(capacity) {}
  // Capacity 208.
  static NotationCache& TheNotationCache();

  CachedNotation& AddReference(const MessageLocation& location);
  void DeleteCacheReference(CachedNotation* entry) { Release(entry); }
  void DeleteCachedNotation(CachedNotation* entry) { Delete(entry); }
  using ReferenceCache::ReleaseAll;
  void ReleaseAll(MessageFile& file);
  void ReleaseAll(NotationFile& file);
};

class NotationReference {
public:
  explicit NotationReference(const MessageLocation& location)
      : m_entry(&NotationCache::TheNotationCache().AddReference(location)) {}
  ~NotationReference() { NotationCache::TheNotationCache().DeleteCacheReference(m_entry); }
  NotationReference(const NotationReference&) = delete;
  NotationReference& operator=(const NotationReference&) = delete;

  const Notation* operator->() const { return m_entry; }
  Notation& Set() { return m_entry->SettableNotation(); }
  Notation& SetMutable() { return m_entry->SetMutableNotation(); }

private:
  CachedNotation* m_entry;
};
