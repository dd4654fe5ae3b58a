// Gather: brings one site's folder in line with its file list.
//
// By file: files whose copy is current (same time and length as the entry)
// are left alone; the others are fetched one by one into the gather folder,
// each stopped at its entry's size and checked against its size and SHA-1;
// then the staged files move into the site folder, files that left the list
// go, and the content index is told. A staged copy counts only while it
// matches its entry (FileMatchesEntry), so nothing that failed its check
// ever reaches the site folder. By archive or difference file: one download
// (stopped at the full-site size, or at a generous bound for a difference
// file) unpacked by SiteArchiveReader; whatever it leaves missing is fetched
// by file afterwards.
//
// The staging folder and the site's own files (the new file list, staged
// files, the archive's download) are written only as themselves: a link
// in their place is removed first, never followed, and the staging folder
// is cleaned relative to the open folder. A full disk fails the gather
// with code 22 and the path; a merge it stops part way gives the files it
// did not reach their old notations back, and the site stays (no code 24).
//
// The content index and the logs lie above this library: they are reached
// through GatherHooks, which the agent installs (a null hook does nothing).
// Main thread only.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "FileItem.h"
#include "FileLocation.h"
#include "STDFileList.h"
#include "Site.h"
#include "TransportStatus.h"
#include "URL.h"

class AuthenticationHandler;
class MessageFile;
class NotationHolder;

struct GatherHooks {
  // A line of the site's client log.
  void (*log)(const Site& site, const char* text) = nullptr;
  // Hold and restart the background evaluation walk.
  void (*stopIdle)() = nullptr;
  void (*startIdle)() = nullptr;
  // Reads a new or changed content file into the index, re-using the held
  // notations.
  void (*merge)(MessageFile& file, NotationHolder& holder) = nullptr;
  // Polled during transfers: true stops the transfer (code 4).
  bool (*stopped)() = nullptr;
  // The query's random number for the site (null: 0).
  std::uint32_t (*randomNumber)(const Site& site) = nullptr;
  // The clock, in microseconds since 1970 (null: the system's).
  std::int64_t (*now)() = nullptr;
};

class DirectoryHeaderHandler;

class Gather {
public:
  // A difference file (not sized by the list) may take at most this many
  // bytes.
  static constexpr std::uint64_t cDifferenceFileLimit = std::uint64_t{1} << 30;
  // The directory reply (the signed file list, which no list sizes) may take
  // at most this many bytes: a list entry weighs about 250 bytes, and about
  // 700 with each field at the longest a list reader keeps, so a list of
  // 100,000 files weighs from 25 to 70 MB; real sites list far fewer.
  static constexpr std::uint64_t cDirectoryReplyLimit = std::uint64_t{128} << 20;

  explicit Gather(Site& site);

  // One synchronisation: the directory exchange, the choice of update, the
  // update, and the new version recorded. stagedCheck and deleted go to
  // SyncSiteByFile (deleted may be null); masthead is the copy whose
  // signers are trusted for this site.
  TransportStatus SyncSite(TransportStatus (*stagedCheck)(const STDFileList&, const Site&), const char* agent,
                           void (*deleted)(unsigned long id, const Site&), const FileLocation& masthead,
                           const char* gatherUrl, bool brokenUrls, AuthenticationHandler& auth);
  TransportStatus GetSiteDirectory(const URL& url, const FileLocation& destination, DirectoryHeaderHandler& handler,
                                   AuthenticationHandler& auth);
  static std::int64_t Now();

  Site& GetSite() const { return m_site; }
  // Entries are fetched from this base plus their URL's last component
  // when it is not empty.
  void SetFileBaseURL(const URL& url) { m_fileBaseURL = url; }
  const URL& FileBaseURL() const { return m_fileBaseURL; }
  // The rate and throttle group announced with every download.
  void SetDownloadLimit(std::uint32_t bytesPerSecond, const Stringy& throttleGroup) {
    m_bytesPerSecond = bytesPerSecond;
    m_throttleGroup = throttleGroup;
  }

  TransportStatus SyncSiteByFile(STDFileList& list, TransportStatus (*stagedCheck)(const STDFileList&, const Site&),
                                 const char* agent, void (*deleted)(unsigned long id, const Site&),
                                 AuthenticationHandler& auth);
  TransportStatus GetSiteFile(const STDFileItem& entry, const FileLocation& destination, int& httpStatus,
                              const HashAlgorithmSet& algorithms, const char* agent, AuthenticationHandler& auth);
  TransportStatus SyncSiteFull(STDFileList& list, const char* agent, AuthenticationHandler& auth);
  TransportStatus SyncSiteDiff(STDFileList& list, const char* agent, AuthenticationHandler& auth);

  void CleanupSite(STDFileList& list);
  bool AlreadyStaged(const FileItem& stagedFile, STDFileList& list);
  bool AllFilesChangedByDateOnly(STDFileList& list);
  unsigned long SyncSiteByFileCost(STDFileList& list);
  static unsigned long SyncCost(unsigned long files, unsigned long bytes);

  static bool STDFileListFinalLocationInList(const STDFileList& list, const Site& site, const FileLocation& location);
  static const STDFileItem* STDFileListFindItemOnStage(const STDFileList& list, const Site& site,
                                                       const FileLocation& location);
  static void URLLastComponent(const URL& url, Stringy& out);
  static bool FileMatchesEntry(const STDFileItem& entry, const FileLocation& file, const HashAlgorithmSet& algorithms);

  static GatherHooks hooks;

private:
  // The local file of the entry exists with its time and length.
  bool Current(const STDFileItem& entry) const;
  bool StagedCopyMatches(const STDFileItem& entry, const STDFileList& list) const;
  FileLocation Final(const STDFileItem& entry) const;
  FileLocation Staged(const STDFileItem& entry) const;
  URL DownloadURL(const URL& url) const;
  // One GET into destination, stopped once the file passes limit bytes
  // (code 17).
  TransportStatus Fetch(const URL& url, const FileLocation& destination, std::uint64_t limit, const char* agent,
                        AuthenticationHandler& auth);
  TransportStatus SyncSiteWhole(STDFileList& list, const URL& url, bool full, const char* agent,
                                AuthenticationHandler& auth);
  void Log(const Stringy& text) const;
  void Merge(STDFileList& list, void (*deleted)(unsigned long, const Site&), int& step);
  // Steps 5 to 7, once the holder is committed.
  void MergeCommitted(STDFileList& list, void (*deleted)(unsigned long, const Site&), int& step,
                      NotationHolder& holder, const std::vector<FileLocation>& siteFiles,
                      const std::vector<std::pair<FileLocation, const STDFileItem*>>& stagedFiles);
  void RemoveContentFile(MessageFile& file);
  // A custom or action site's "Revocations.dat", signed under the list
  // policy, with "CertStore.dat" as extra certificates; errors are ignored.
  void ReadRevocations(const SignatureAcceptancePolicy& policy);
  TransportStatus SyncSiteSteps(TransportStatus (*stagedCheck)(const STDFileList&, const Site&), const char* agent,
                                void (*deleted)(unsigned long id, const Site&), const FileLocation& masthead,
                                const char* gatherUrl, bool brokenUrls, AuthenticationHandler& auth);

  Site& m_site;
  FileLocation m_storedList;
  FileLocation m_newList;
  URL m_fileBaseURL;
  std::uint32_t m_bytesPerSecond = 0;
  Stringy m_throttleGroup;
};
