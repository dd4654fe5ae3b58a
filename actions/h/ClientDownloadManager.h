// ClientDownloadManager: the agent's download manager.
//
// So far it holds no download jobs: DoWork never names a finished action,
// Reset and Pause have no job to cancel or pause, and the storage and cache
// folders are only kept. Main thread only.
#pragma once

#include "FileLocation.h"
#include "Stringy.h"

class DownloadManager {
public:
  virtual ~DownloadManager() = default;

  void SetStoragePath(const FileLocation& folder) { m_storagePath = folder; }
  const FileLocation& GetStoragePath() const { return m_storagePath; }
  // Cancels every job and cleans the download storage.
  void Reset() {}
  // Pauses every running job.
  void Pause() {}

private:
  FileLocation m_storagePath;
};

class ClientDownloadManager : public DownloadManager {
public:
  static ClientDownloadManager& The();

  // The action whose downloads finished, 0 when none; text is left as it is.
  virtual unsigned long DoWork(unsigned long& actionId, Stringy& text);
  void SetCacheLoc(const FileLocation& folder) { m_cache = folder; }
  const FileLocation& GetCacheLoc() const { return m_cache; }

private:
  ClientDownloadManager() = default;

  FileLocation m_cache;
};
