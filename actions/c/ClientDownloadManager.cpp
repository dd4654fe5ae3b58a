/*
 * Keeps downloaded files in a cache, named by their SHA-1 value, and puts that cache in front of
 * the ordinary job downloads. A job request is first tried against the two cache folders. If every
 * required file is there and its bytes still match, the job is finished without a job thread;
 * otherwise the whole request goes to the base class. DoWork collects finished jobs one at a time
 * and now and then trims the cache by age of last use. SetCacheLoc has to run before the cache can
 * give hits, because lookup and trimming skip an empty folder path.
 */
#include "ClientDownloadManager.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Ascii.h"
#include "FileHandle.h"
#include "FileItem.h"
#include "FileLoop.h"
#include "FileReader.h"
#include "FileUtilities.h"
#include "FileWriter.h"
#include "JobThread.h"
#include "ActionServices.h"
#include "OptionsManager.h"
#include "Sha1Receiver.h"

// Holds a meaningful time only once s_trimmed is true. Both are static, so the trimming interval
// is kept per process and not per object.
Instant ClientDownloadManager::s_lastTrim;
bool ClientDownloadManager::s_trimmed = false;

namespace {

// Cache files are stored under lower case names, so the same hash written in either case leads to
// one file.
Stringy Lower(const Stringy& text) {
  std::string lower(text.Text(), text.GetLength());
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return Stringy(lower.c_str());
}

// Sets the access time explicitly, because TrimCache removes the files with the oldest access time
// first.
void TouchAccess(const FileLocation& location) {
  FileItem item(location);
  item.SetAccessTime(Instant::Now());
  item.Set();
}

bool IsPlainFile(const FileLocation& location) {
  FileItem item;
  return item.TryToGet(location) && item.IsFile();
}

}  // namespace

ClientDownloadManager& ClientDownloadManager::The() {
  static ClientDownloadManager manager;
  return manager;
}

void ClientDownloadManager::SetCacheLoc(const FileLocation& folder) {
  m_cache = folder;
  m_utilities = FileLocation(folder, "Utilities");
  m_downloads = FileLocation(folder, "Downloads");
  ForceDirectoryExistence(m_cache);
  ForceDirectoryExistence(m_utilities);
  ForceDirectoryExistence(m_downloads);
}

// Accepts 40 hex digits, the text form of a 20 byte SHA-1 value. As nothing else passes, a file
// name built from it cannot hold a separator or dots that lead out of the cache folder.
bool ClientDownloadManager::IsCacheName(const Stringy& hashValue) {
  if (hashValue.GetLength() != 40) return false;
  for (unsigned long i = 0; i < 40; ++i) {
    const char c = hashValue[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Looks by name only, utilities before downloads; whether the contents still fit the name is left
// to CopyMatching. found is set only when the result is true.
bool ClientDownloadManager::FindFileInCache(const Stringy& hashValue, FileLocation& found) const {
  if (!IsCacheName(hashValue)) return false;
  const Stringy name = Lower(hashValue);
  for (const FileLocation* cache : {&m_utilities, &m_downloads}) {
    if (cache->FullPathName()[0] == 0) continue;
    const FileLocation candidate(*cache, name.Text());
    if (IsPlainFile(candidate)) {
      found = candidate;
      return true;
    }
  }
  return false;
}

// Copies by way of a ".tmp" file next to the target and hashes the same chunks it writes, so the
// source is read once. The target is replaced only after the hash has matched; on a mismatch the
// temporary goes and an existing target stays as it was.
bool ClientDownloadManager::CopyMatching(const FileLocation& source, const FileLocation& target,
                                         const Stringy& hashValue) {
  const FileLocation temporary((std::string(target.FullPathName()) + ".tmp").c_str());
  Sha1Receiver hash;
  hash.Start();
  {
    // The inner block ends the life of reader and writer before the temporary is deleted or moved
    // below.
    FileReadingPath in(source);
    FileWritingPath out;
    out.OpenNewOrAsNew(temporary, AdviceFileTypes::Miscellany());
    FileWriter writer(out, 0);
    std::vector<char> chunk(65536);
    for (FileReadingLoop loop(Data(chunk.data(), chunk.size()), in, 0); loop.Unfinished(); ++loop) {
      const ConstData bytes = loop.Chunk();
      hash.Receive(reinterpret_cast<const char*>(bytes.m_start), bytes.Length());
      writer << bytes;
    }
    out.Flush();
  }
  hash.ReceiveEnd();
  Sha1Value value;
  hash.GetSha1Value(value);
  if (!Stringy(value, sizeof value).EqualIgnoringCase(hashValue)) {
    ForceNonexistence(temporary);
    return false;
  }
  ForceMoveFile(temporary, target);
  return true;
}

void ClientDownloadManager::AddOrTouchFile(const FileLocation& file, bool utility, const Stringy& hashValue,
                                           const Stringy& hashType) {
  if (!hashType.EqualIgnoringCase(Stringy("sha1"))) {
    const std::string entry = std::string("ClientDownloadManager: attempt to add file (") + file.FullPathName() +
                              ") with unrecognized hash type (" + hashType.Text() + ")";
    ActionServices::The().MakeLogEntry(nullptr, entry.c_str());
    return;
  }
  // Unlike an unknown hash type, a malformed hash value is dropped without a log entry.
  if (!IsCacheName(hashValue)) return;
  const FileLocation cached(utility ? m_utilities : m_downloads, Lower(hashValue).Text());
  // A file that is already cached is not read again, only marked as used.
  if (IsPlainFile(cached)) {
    TouchAccess(cached);
    return;
  }
  CopyMatching(file, cached, hashValue);
}

DownloadManager::Status ClientDownloadManager::ProcessJobRequest(unsigned long actionId, const Stringy& siteFolder,
                                                                 const DownloadList& list,
                                                                 const DownloadConfiguration& configuration,
                                                                 bool countRetries) {
  bool allFromCache = true;
  try {
    for (unsigned long i = 0; i < list.GetCount(); ++i) {
      const DownloadFileInfo& entry = list.GetDownloadFileInfo(i);
      if (!entry.m_required) continue;
      FileLocation cached;
      if (!entry.m_hashType.EqualIgnoringCase(Stringy("sha1")) || !FindFileInCache(entry.m_hashValue, cached)) {
        allFromCache = false;
        continue;
      }
      const FileLocation folder = MakeJobFolder(actionId, siteFolder);
      // Files in the job folder are named by list position plus one, and entries that are not
      // required keep their number: the entry at index 2 is always "3". MoveFiles relies on the
      // same names.
      if (CopyMatching(cached, FileLocation(folder, Stringy(i + 1).Text()), entry.m_hashValue)) {
        TouchAccess(cached);
      } else {
        // The cached bytes no longer fit their name, so the file is removed; otherwise each later
        // request would find it and fail again.
        ForceNonexistence(cached);
        allFromCache = false;
      }
    }
  } catch (...) {
    return ConfigurationError;
  }
  if (allFromCache) {
    FinishDownload(actionId, list, siteFolder);
    return JobReady;
  }
  return DownloadManager::ProcessJobRequest(actionId, siteFolder, list, configuration, countRetries);
}

void ClientDownloadManager::DoWork(unsigned long& finished, const Stringy& siteFolder) {
  finished = 0;
  const Instant now = Instant::Now();
  // Trims on the first call, after more than an hour, or when the clock has been set back, which
  // would otherwise hold trimming off until it caught up. The time is noted before the work, so a
  // trim that throws is not tried again on each call.
  if (!s_trimmed || now.Microseconds() - s_lastTrim.Microseconds() > 3600LL * 1000000 ||
      now.Microseconds() < s_lastTrim.Microseconds()) {
    s_trimmed = true;
    s_lastTrim = now;
    try {
      CleanUpOldCacheFiles();
    } catch (...) {
    }
  }
  const std::unique_ptr<ThreadableRef> collected = CollectFinished(true);
  if (!collected) return;
  JobThread* job = Job(*collected);
  // A job that did not succeed has been taken off the list by now, and finished stays 0 for it.
  if (!job->GetSuccess()) return;
  finished = job->GetID();
  FinishDownload(finished, job->GetDownloadList(), siteFolder);
}

unsigned long ClientDownloadManager::DoWork(unsigned long& finished, Stringy& text) {
  // The cast picks the overload with the const parameter; without it this method would call itself
  // without end.
  DoWork(finished, static_cast<const Stringy&>(text));
  return finished;
}

void ClientDownloadManager::CleanUpOldCacheFiles() {
  CleanUtilityCache();
  CleanDownloadCache();
}

void ClientDownloadManager::CleanUtilityCache() {
  if (m_utilities.FullPathName()[0] == 0) return;
  // Widened to 64 bits before the multiplication: a limit of 4096 MB is 4294967296 bytes, one more
  // than 32 bits can hold.
  TrimCache(m_utilities, static_cast<std::uint64_t>(OptionsManager::The().GetUtilitiesCacheLimitMB()) * 1048576);
}

void ClientDownloadManager::CleanDownloadCache() {
  if (m_downloads.FullPathName()[0] == 0) return;
  TrimCache(m_downloads, static_cast<std::uint64_t>(OptionsManager::The().GetDownloadsCacheLimitMB()) * 1048576);
}

// Removes the least recently used files until the total is within the limit. Gathering the entries
// first means that nothing is deleted while the folder is being walked.
void ClientDownloadManager::TrimCache(const FileLocation& folder, std::uint64_t limitBytes) {
  struct Entry {
    FileLocation location;
    std::uint64_t length;
    std::int64_t accessed;
  };
  std::vector<Entry> files;
  std::uint64_t total = 0;
  for (FileLoop loop(folder); loop.Unfinished(); ++loop) {
    if (!loop.Item().IsFile()) continue;
    files.push_back({loop.Location(), loop.Item().Length(), loop.Item().AccessTime().Microseconds()});
    total += loop.Item().Length();
  }
  if (total < limitBytes) return;
  std::stable_sort(files.begin(), files.end(),
                   [](const Entry& a, const Entry& b) { return a.accessed < b.accessed; });
  const std::int64_t dayAgo = Instant::Now().Microseconds() - 86400LL * 1000000;
  std::size_t left = files.size();
  for (const Entry& file : files) {
    // The last file and files used within a day stay, even above the limit. With a limit of 100
    // and old files of 60, 50 and 40 bytes, oldest first, removing the first leaves 90 and the
    // loop ends. Thanks to the sort, one recent file means that the rest are recent too.
    if (left <= 1 || total <= limitBytes || file.accessed > dayAgo) break;
    ForceNonexistence(file.location);
    --left;
    total -= file.length;
  }
}

void ClientDownloadManager::FinishDownload(unsigned long, const DownloadList&, const Stringy&) {}
