// ArchiveManager: collects the configured file sets into an archive, queues
// it for the upload worker as buffer/"sha1"/<hex of its SHA-1>, and keeps in
// Archive/"Last" the index and copies of what last went out, so the next
// archive carries only what changed (also after a restart).
//
// All state lives in the Archive folders, two stored values and a few
// process-wide variables; it runs on the main thread. Once the copied bytes
// would pass MaxArchiveSize nothing more is copied (the count goes on), so
// an oversized set never fills the disk; such an archive carries its index
// only. Index names are percent-encoded ("%", blanks and control bytes), so
// they read back as they were stored; sets whose name or value holds a
// control byte are skipped, so no value can forge index lines.
#pragma once

#include <cstdint>
#include <string>

#include "Exceptions.h"
#include "ExtensibleArray.h"
#include "FileLocation.h"
#include "Instant.h"
#include "Stringy.h"

DECLARE_EXCEPTION(ArchiveManagerNotConfigured, DebuggableException);
DECLARE_EXCEPTION(BadArchiveIndex, DebuggableException);

struct SettingItem {
  Stringy name;
  Stringy value;
};

// Every client setting whose name begins with prefix (ignoring case) and
// whose value is not empty; the item's name is the rest of the setting name.
void FillSettingArray(const char* prefix, ExtensibleArray<SettingItem, 2>& items);

class ArchiveSettingsList {
public:
  ArchiveSettingsList();
  std::uint32_t GetArchiveCount() const { return m_items.Length(); }
  const SettingItem& GetSettingItem(std::uint32_t i) const;

private:
  ExtensibleArray<SettingItem, 2> m_items;
};

// Deletes every file of the folder that is neither reserved nor named by
// its "Index.txt"; quiet on errors.
void ArchiveCleanupFolder(const FileLocation& folder);

enum ArchiveState : int {
  e_buildingArchive = 0,
  e_writingArchiveData = 1,
  e_submittingArchive = 2,
  e_waitingForArchiveToGoOut = 3,
  e_archiveWentOut = 4,
  e_waitingToMakeNextArchive = 5,
};

class ArchiveManager {
public:
  static void SetBufferDirectory(const FileLocation& folder);
  static const FileLocation& GetBufferDirectory();
  static ArchiveManager& The();

  void DoWork(unsigned long computerId, long uploadProgress, bool uploadPaused);
  const char* ArchiveNow(unsigned long computerId);

  // Seams: the clock; starting over from the folders as a new process would.
  static Instant (*s_now)();
  static void ResetForTests();
  static ArchiveState State();

private:
  ArchiveManager();
  void FindState();
  bool IntervalCheck(unsigned long computerId);
  void Resolve();
  void BuildArchive(unsigned long computerId);
  void SubmitArchive();
  bool LastArchiveQueued() const;
  void ClearNext();
  void ClearAll();

  FileLocation m_archive;
  FileLocation m_last;
  FileLocation m_next;
};
