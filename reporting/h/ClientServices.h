// What the agent frame calls of uploads, archives and the client API, where
// that work is not built yet (registration itself: RegistrationManager.h).
//
// - UploadManager is a worker that stays paused: it keeps the values it is
//   given and never uploads; its last result is 0.
#pragma once

#include <cstdint>

#include "FileLocation.h"
#include "Instant.h"
#include "Stringy.h"
#include "ArchiveManager.h"
#include "ClientAPIManager.h"
#include "RegistrationManager.h"
#include "URL.h"

class UploadManager {
public:
  UploadManager(const char* name, bool startPaused, const FileLocation& temporaryLocation);

  bool IsPaused() const { return true; }
  bool Pause(unsigned long) { return true; }
  // Uploads are not built: the worker stays paused.
  bool Resume(unsigned long) { return false; }

  void SetParentURL(const char* url) { m_parentURL = url ? url : ""; }
  void SetChunkSize(unsigned long size) { m_chunkSize = size; }
  void SetThrottleKBPS(unsigned long long kbps) { m_throttleKBPS = kbps; }
  void SetCleanupHours(unsigned long hours) { m_cleanupHours = hours; }
  void SetAuthHandler(const char*, const char*, const char*, const char*, const char*, unsigned short) {}

  const Stringy& GetParentURL() const { return m_parentURL; }
  unsigned long GetChunkSize() const { return m_chunkSize; }
  unsigned long long GetThrottleKBPS() const { return m_throttleKBPS; }
  unsigned long GetCleanupHours() const { return m_cleanupHours; }
  long GetLastUploadResult() const { return 0; }

private:
  Stringy m_name;
  FileLocation m_temporaryLocation;
  Stringy m_parentURL;
  unsigned long m_chunkSize = 0;
  unsigned long long m_throttleKBPS = 0;
  unsigned long m_cleanupHours = 0;
};


