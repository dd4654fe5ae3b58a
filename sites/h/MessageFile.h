// MessageFile: one content file of a site, read through a bounded pool of
// open descriptors (OpenFileCache: at most 8 content files stay open when
// released, least recently released closed first).
//
// A content file records its length and modification time as of its last
// sync, so that a later start can tell whether it changed while the agent
// was stopped; a file of 2^32 bytes or more never compares as unchanged.
// Its notation file is made on first use. Main thread only.
#pragma once

#include <cstdint>

#include "FileHandle.h"
#include "FileLocation.h"
#include "InspectionFingerprint.h"
#include "Instant.h"
#include "OpenFilePool.h"
#include "ReferenceCache.h"

class Site;
class NotationFile;
class CachedMessage;
class CachedNotation;
class MessageFile;

// The content file could not be found or read.
class MessageFileError : public DebuggableException {
public:
  explicit MessageFileError(MessageFile& file) : m_file(&file) {}
  const char* what() const noexcept override { return "MessageFileError"; }
  MessageFile& File() const { return *m_file; }

private:
  MessageFile* m_file;
};

class OpenFileCache : public PooledFile {
public:
  explicit OpenFileCache(const FileLocation& location) : PooledFile(Pool()), m_location(location) {}
  ~OpenFileCache() override { RealClose(); }

  static OpenFilePool& Pool();
  bool IsOpen() const override { return m_path.Descriptor() != -1; }
  const FileLocation& Location() const { return m_location; }
  // The open path; valid between Open and Close.
  const FileReadingPath& Path() const { return m_path; }

protected:
  void OpenNow() override { m_path.OpenExisting(m_location); }
  void CloseNow() override { m_path.Close(); }

private:
  FileLocation m_location;
  FileReadingPath m_path;
};

// Up to 3 fingerprints that show a side-lined file's results cannot change.
struct SideLinedState {
  InspectionFingerprint fingerprints[3];
  std::uint32_t count = 0;
};

class MessageFile : public OpenFileCache {
public:
  // Restored from the site data file: recorded length and time as given.
  MessageFile(Site& site, const FileLocation& location, unsigned long length, const Instant& modified);
  // New: recorded length and time 0, file missing.
  MessageFile(Site& site, const FileLocation& location);
  // Leaves the site's list and deletes the notation file.
  ~MessageFile() override;

  // Null when a notation file of that content file is already registered.
  static MessageFile* AddMessageFile(Site& site, const FileLocation& location);

  Site& GetSite() const { return *m_site; }
  MessageFile* GetNext() const { return m_next; }
  bool GetFileMissing() const { return m_fileMissing; }
  void SetFileMissing(bool value) { m_fileMissing = value; }
  bool GetSideLined() const { return m_sideLined; }
  void SetSideLined(bool value);
  SideLinedState& GetSideLinedState() { return m_sideLinedState; }
  bool GetFullReport() const { return m_fullReport; }
  void SetFullReport(bool value) { m_fullReport = value; }
  std::uint32_t RecordedLength() const { return m_recordedLength; }
  const Instant& RecordedTime() const { return m_recordedTime; }

  // MessageFileError when the file cannot be found.
  bool FileChanged() const;
  void FileInSync();

  FileLocation GetNotationFileLocation() const;
  FileLocation GetTempNotationFileLocation() const;
  NotationFile& GetNotationFile();
  bool HasNotationFile() const { return m_notationFile != nullptr; }
  // With remove, the notation file is closed and deleted from the disk.
  void DeleteNotationFile(bool remove);

  void SetEvaluationPeriod(const TimeInterval& first, const TimeInterval& second, const TimeInterval& third);
  void ResetEvaluationPeriod();
  const TimeInterval& EvaluationOffset() const { return m_evaluationOffset; }
  const TimeInterval& EvaluationInterval(unsigned i) const { return m_intervals[i]; }
  std::int32_t SpreadFactor() const { return m_spreadFactor; }
  bool GetResetPeriod() const { return m_resetPeriod; }
  void SetResetPeriod(bool value) { m_resetPeriod = value; }

  // The first index of the file's run in the advice list, as last stored,
  // and the number of entries the advice list made for the file since its
  // run was last removed (0: the file has no run).
  std::uint32_t m_firstIndex = 0;
  std::uint32_t m_adviceEntries = 0;
  // The file's entries in the message and the notation caches.
  CacheGroup<CachedMessage> m_cachedMessages;
  CacheGroup<CachedNotation> m_cachedNotations;

private:
  friend class Site;

  Site* m_site;
  NotationFile* m_notationFile = nullptr;
  std::uint32_t m_recordedLength;
  Instant m_recordedTime;
  MessageFile* m_next = nullptr;
  MessageFile* m_previous = nullptr;
  bool m_fileMissing;
  TimeInterval m_intervals[3];
  TimeInterval m_evaluationOffset;
  std::int32_t m_spreadFactor = -1;
  bool m_resetPeriod = false;
  bool m_fullReport = true;
  bool m_sideLined = false;
  SideLinedState m_sideLinedState;
};

// The spread factor of the next content file: a table value times 10 plus
// rand() % 5, the table index cycling through 33 places.
std::int32_t GetSpreadFactor();

// The content files of one site, newest first.
class MessageFileLoop {
public:
  MessageFileLoop() = default;
  explicit MessageFileLoop(Site* site) { Start(site); }
  void Start(Site* site);
  MessageFile* Current() const { return m_current; }
  bool Unfinished() const { return m_current != nullptr; }
  MessageFileLoop& operator++() {
    m_current = m_current->GetNext();
    return *this;
  }

private:
  MessageFile* m_current = nullptr;
};
