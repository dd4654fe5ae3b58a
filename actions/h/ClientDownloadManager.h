// ClientDownloadManager: the agent's download manager, with a file cache.
//
// Downloaded files are kept under their SHA-1 in one of two caches
// ("Utilities" and "Downloads" in the cache folder), each trimmed by age of
// last use to its own size limit at most once an hour. Only a value of
// exactly 40 hexadecimal digits names a cache file (in lower case); any
// other value is neither cached nor looked up, so no value can reach outside
// the cache folders. A file enters the cache, or a job folder from the
// cache, only through a temporary name that is renamed once the SHA-1 of
// the bytes copied matches; a cached file that does not match is deleted.
// Main thread only; job threads never touch the caches.
#pragma once

#include <cstdint>

#include "DownloadManager.h"
#include "FileLocation.h"
#include "Instant.h"
#include "Stringy.h"

class ClientDownloadManager : public DownloadManager {
public:
  static ClientDownloadManager& The();
  ClientDownloadManager() = default;
  ~ClientDownloadManager() override = default;

  // Sets the root and its two caches, and makes the three folders.
  void SetCacheLoc(const FileLocation& folder);
  const FileLocation& GetCacheLoc() const { return m_cache; }
  bool FindFileInCache(const Stringy& hashValue, FileLocation& found) const;
  // Caches a copy of the file (or renews the cached one's access time) when
  // the hash type is SHA-1 and the content matches the value.
  void AddOrTouchFile(const FileLocation& file, bool utility, const Stringy& hashValue, const Stringy& hashType);

  // The cached files first; JobReady when every required file came from
  // the cache, else the manager's own.
  Status ProcessJobRequest(unsigned long actionId, const Stringy& siteFolder, const DownloadList& list,
                           const DownloadConfiguration& configuration, bool countRetries) override;
  // Trims the caches (at most once an hour), then collects one job; only a
  // job that succeeded is named.
  void DoWork(unsigned long& finished, const Stringy& siteFolder) override;
  // The agent frame's form; the text is left as it is.
  unsigned long DoWork(unsigned long& finished, Stringy& text);

  void CleanUpOldCacheFiles();
  void CleanUtilityCache();
  void CleanDownloadCache();
  // Deletes the least recently used plain files of the folder, oldest first,
  // until the total is at most limit, keeping the last file and every file
  // used within a day.
  static void TrimCache(const FileLocation& folder, std::uint64_t limitBytes);
  void FinishDownload(unsigned long actionId, const DownloadList& list, const Stringy& siteFolder);

  // 40 hexadecimal digits, in either case.
  static bool IsCacheName(const Stringy& hashValue);
  // Copies source to target through target + ".tmp", hashing the bytes;
  // renames only when they match the value (ignoring case). False, with
  // nothing at target, on a mismatch.
  static bool CopyMatching(const FileLocation& source, const FileLocation& target, const Stringy& hashValue);

private:
  FileLocation m_utilities;
  FileLocation m_downloads;
  FileLocation m_cache;
  static Instant s_lastTrim;
  static bool s_trimmed;
};
