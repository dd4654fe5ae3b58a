/*
 * Brings a site's folder up to date with a signed file list from the server. A run reads the
 * masthead's keys and the stored list, asks the server for a newer one, and fetches what is
 * lacking as a difference file, a full archive or single files. Downloads go to the gather folder
 * first and are moved into the site folder only once every needed file is staged and an optional
 * check has passed. The list file and version number are replaced after that merge, so a run that
 * fails earlier leaves the old ones in force.
 */
#include "Gather.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CustomSiteAuthorization.h"
#include "DateTimeText.h"
#include "AutoX509Stack.h"
#include "X509RevocationStore.h"
#include "GatherProtocol.h"
#include "Masthead.h"
#include "SiteSignaturePolicies.h"

#include "FileLoop.h"
#include "FileUtilities.h"
#include "FileWriter.h"
#include "HashSet.h"
#include "HeaderHandler.h"
#include "MessageFile.h"
#include "NotationHolder.h"
#include "ReadFile.h"
#include "SiteArchive.h"
#include "StoragePath.h"
#include "Transport.h"

GatherHooks Gather::hooks;

namespace {

constexpr char cTemporaryDownload[] = "__TempUpdateFilename";

// The transport keeps every reply body within its handler's bound (the
// file it wrote removed when one goes past), so the stop test is the
// agent's stop request alone.
bool StopDownload() { return Gather::hooks.stopped && Gather::hooks.stopped(); }

Stringy Text(const URL& url) {
  const ConstData text = url.TextWithFragment();
  return Stringy(text.Chars(), text.Length());
}

Stringy Quoted(const char* before, const URL& url) {
  Stringy line(before);
  line += Text(url);
  line += "'";
  return line;
}

// The plain files of a folder (a vanished entry is passed over).
std::vector<FileLocation> PlainFiles(const FileLocation& folder) {
  // The locations are collected before callers move or delete anything, so no folder changes while
  // it is being walked.
  std::vector<FileLocation> files;
  FileLoop loop;
  try {
    loop.Start(folder);
  } catch (const FileItemError&) {
  }
  while (loop.Unfinished()) {
    if (loop.Item().IsFile()) files.push_back(loop.Location());
    try {
      ++loop;
    } catch (const FileItemError&) {
    }
  }
  return files;
}

// A code-24 line: what was caught, at which progress point, its text.
Stringy CaughtLine(const char* caught, int step, const char* text) {
  Stringy line(caught);
  line += Stringy(step);
  line += " ";
  line += text;
  return line;
}

bool Reserved(const FileLocation& location) { return StoragePath::IsReservedFileLocation(location); }

void StopIdle() {
  if (Gather::hooks.stopIdle) Gather::hooks.stopIdle();
}
void StartIdle() {
  if (Gather::hooks.startIdle) Gather::hooks.startIdle();
}

}  // namespace

Gather::Gather(Site& site) : m_site(site) { FileUtilities::ForceRealDirectoryExistence(site.GetGatherFolder()); }

void Gather::Log(const Stringy& text) const {
  if (hooks.log) hooks.log(m_site, text.Text());
}

FileLocation Gather::Final(const STDFileItem& entry) const {
  return StoragePath::LocalSiteFile(m_site.GetFolder(), entry.Name().Text());
}

FileLocation Gather::Staged(const STDFileItem& entry) const {
  return StoragePath::StageLocation(m_site.GetGatherFolder(), entry.Name().Text());
}

// Compares time and size without reading the contents. The file's time is rounded as the file
// system would keep it before it is compared with the entry's.
bool Gather::Current(const STDFileItem& entry) const {
  FileItem item;
  return item.TryToGet(Final(entry)) && item.IsFile() &&
         FileItem::RoundToFileSystem(item.ModificationTime()) == entry.Modified() && item.Length() == entry.Size();
}

bool Gather::StagedCopyMatches(const STDFileItem& entry, const STDFileList& list) const {
  return FileMatchesEntry(entry, Staged(entry), list.HashAlgorithms());
}

// One unit for every full 5120 bytes and two for each file: 3 files of 51200 bytes in all cost 10
// + 6 = 16. Many small files thus cost more than one large file of the same size.
unsigned long Gather::SyncCost(unsigned long files, unsigned long bytes) { return bytes / 5120 + 2 * files; }

unsigned long Gather::SyncSiteByFileCost(STDFileList& list) {
  unsigned long files = 0, bytes = 0;
  for (STDFileLoop loop(list); loop.Unfinished(); ++loop) {
    const STDFileItem& entry = loop.Current();
    FileItem staged;
    // A staged copy counts as fetched by its presence alone, so CleanupSite should have run before
    // this figure is used.
    if (Current(entry) || staged.TryToGet(Staged(entry)) || Reserved(Final(entry))) continue;
    ++files;
    bytes += entry.Size();
  }
  return SyncCost(files, bytes);
}

// True when each listed file that is present has the expected size but another time. Missing files
// are passed over, so it is also true when none is present; one file with a matching time makes it
// false.
bool Gather::AllFilesChangedByDateOnly(STDFileList& list) {
  for (STDFileLoop loop(list); loop.Unfinished(); ++loop) {
    const STDFileItem& entry = loop.Current();
    FileItem item;
    if (!item.TryToGet(Final(entry))) continue;
    if (FileItem::RoundToFileSystem(item.ModificationTime()) == entry.Modified() || item.Length() != entry.Size())
      return false;
  }
  return true;
}

bool Gather::AlreadyStaged(const FileItem& stagedFile, STDFileList& list) {
  const STDFileItem* entry = STDFileListFindItemOnStage(list, m_site, stagedFile.Location());
  // Time and size are compared first, so the hash is computed only for a likely match.
  if (!entry || FileItem::RoundToFileSystem(stagedFile.ModificationTime()) != entry->Modified() ||
      stagedFile.Length() != entry->Size())
    return false;
  return FileMatchesEntry(*entry, stagedFile.Location(), list.HashAlgorithms());
}

// Relative to the open gather folder, never through a link: a link there
// (or in the folder's own place) is removed, not followed.
void Gather::CleanupSite(STDFileList& list) {
  const FileLocation& folder = m_site.GetGatherFolder();
  // The test is true for a file that agrees with its list entry in name, time, size and hash.
  FileUtilitiesPL::RemovePlainFiles(folder, [&](const char* name) {
    FileItem item;
    return item.TryToGet(FileLocation(folder, name)) && AlreadyStaged(item, list);
  });
}

bool Gather::STDFileListFinalLocationInList(const STDFileList& list, const Site& site, const FileLocation& location) {
  const FileLocation folder = FileUtilities::DirectoryName(location);
  // Made into a string so that the path texts are compared. Only files directly in the site folder
  // qualify, not those in a folder below it.
  if (std::string(folder.FullPathName()) != site.GetFolder().FullPathName()) return false;
  return list.FindByName(ConstData(location.Name())) != nullptr;
}

// Returns an entry inside the list, so it is valid only as long as the list is. A file outside the
// gather folder or missing from the list gives null.
const STDFileItem* Gather::STDFileListFindItemOnStage(const STDFileList& list, const Site& site,
                                                      const FileLocation& location) {
  const FileLocation folder = FileUtilities::DirectoryName(location);
  if (std::string(folder.FullPathName()) != site.GetGatherFolder().FullPathName()) return nullptr;
  return list.FindByName(ConstData(location.Name()));
}

void Gather::URLLastComponent(const URL& url, Stringy& out) {
  const ConstData text = url.TextWithFragment();
  std::size_t start = 0;
  // The last slash anywhere in the text counts: dir/sub/file gives file, a text without a slash is
  // taken whole, and one that ends in a slash gives an empty name.
  for (std::size_t i = 0; i < text.Length(); ++i)
    if (text[i] == '/') start = i + 1;
  out = Stringy(text.Chars() + start, text.Length() - start);
}

bool Gather::FileMatchesEntry(const STDFileItem& entry, const FileLocation& file, const HashAlgorithmSet& algorithms) {
  FileItem item;
  if (!item.TryToGet(file) || !item.IsFile() || item.Length() != entry.Size()) return false;
  // Without a SHA-1 in both the list and the entry nothing matches, so a file is never accepted on
  // its size alone.
  if (!(algorithms & HashAlgorithmReceiver::cSHA1) || entry.Hash().Empty()) return false;
  HashSet hashes;
  DataReceiver& hash = hashes(HashAlgorithmReceiver::cSHA1);
  try {
    ReadFile(file, hash, 0);
  } catch (const DebuggableException&) {
    return false;
  }
  return hashes.SHA1() && hashes.SHA1()->Value() == entry.Hash();
}

URL Gather::DownloadURL(const URL& url) const {
  // With no base set the entry's own URL serves. Otherwise the last component is joined to the
  // base as it stands, with no slash added: a base ending in pub/ and an entry ending in a/b.txt
  // give pub/b.txt.
  if (m_fileBaseURL.TextWithFragment().Empty()) return url;
  Stringy last;
  URLLastComponent(url, last);
  Stringy text = Text(m_fileBaseURL);
  text += last;
  return URL(ConstData(text.Text(), text.GetLength()));
}

TransportStatus Gather::Fetch(const URL& url, const FileLocation& destination, std::uint64_t limit, const char* agent,
                              AuthenticationHandler& auth) {
  HeaderHandler handler(agent);
  handler.m_bytesPerSecond = m_bytesPerSecond;
  handler.m_throttleGroup = m_throttleGroup;
  handler.m_bodyLimit = limit;
  int unused = 0;
  TransportStatus status = Transport::GetURL(url, destination, unused, handler, auth, nullptr, nullptr, StopDownload);
  // Going past the limit overrides whatever the transport reported.
  if (handler.m_bodyLimitExceeded) status = TransportStatus(TransportStatus::eContentChecksum, Text(url).Text());
  return status;
}

// Succeeds only if the download also matches its entry. The entry's size is the limit, so a longer
// body is cut off rather than stored in full. After a mismatch the file may still be at the
// destination, and the caller has to remove it.
TransportStatus Gather::GetSiteFile(const STDFileItem& entry, const FileLocation& destination, int& httpStatus,
                                    const HashAlgorithmSet& algorithms, const char* agent,
                                    AuthenticationHandler& auth) {
  try {
    FileUtilities::RemoveEntry(destination);
  } catch (const DebuggableException&) {
    return TransportStatus(TransportStatus::eSynchronizationFile, destination);
  }
  TransportStatus status = Fetch(DownloadURL(entry.GetURL()), destination, entry.Size(), agent, auth);
  if (status.HasHttpStatus()) httpStatus = status.HttpStatus();
  if (!status.GetSuccess()) return status;
  if (FileMatchesEntry(entry, destination, algorithms)) return status;
  return TransportStatus(TransportStatus::eContentChecksum, Text(entry.GetURL()).Text());
}

TransportStatus Gather::SyncSiteByFile(STDFileList& list,
                                       TransportStatus (*stagedCheck)(const STDFileList&, const Site&),
                                       const char* agent, void (*deleted)(unsigned long id, const Site&),
                                       AuthenticationHandler& auth) {
  // Survey and fetch: a staged copy stays only while it matches its entry.
  for (STDFileLoop loop(list); loop.Unfinished(); ++loop) {
    const STDFileItem& entry = loop.Current();
    const FileLocation staged = Staged(entry);
    // A staged copy of a file that is already current is removed, or the merge would move it in
    // again.
    if (Current(entry)) {
      FileUtilities::ForceNonexistence(staged);
      continue;
    }
    if (Reserved(Final(entry))) continue;
    FileItem copy;
    if (copy.TryToGet(staged)) {
      if (StagedCopyMatches(entry, list)) continue;
      FileUtilities::ForceNonexistence(staged);
    }
    int received = 0;
    const TransportStatus status = GetSiteFile(entry, staged, received, list.HashAlgorithms(), agent, auth);
    if (status.GetSuccess()) {
      FileItem item(staged);
      // The copy must carry the list's time, not that of the download: Current and AlreadyStaged
      // compare it, and the next run would otherwise fetch the file again.
      item.SetModificationTime(entry.Modified());
      item.Set();
      Log(Quoted("Download '", DownloadURL(entry.GetURL())));
    } else {
      // The first failure ends the pass before anything is merged. Files fetched earlier stay
      // staged, so a later run can use them if they still match.
      FileUtilities::ForceNonexistence(staged);
      if (!status.GetUserCanceled()) Log(Quoted("Failed downloading '", DownloadURL(entry.GetURL())));
      return status;
    }
  }
  // Everything needed is staged by now and the site folder is still untouched, so a refusal here
  // costs no site file.
  if (stagedCheck) {
    const TransportStatus status = stagedCheck(list, m_site);
    if (!status.GetSuccess()) return status;
  }
  // Passed by reference so that the handlers below can log how far the merge got. A 4 in the log
  // means it failed before the first site file was handled.
  int step = 4;
  try {
    Merge(list, deleted, step);
  } catch (const FileDiskFullError&) {
    // No damage: what the merge did not reach keeps its old state, and the
    // next gather goes on from there.
    Log(CaughtLine("Gather::SyncSiteByFile no room on the disk ", step, m_site.GetFolder().FullPathName()));
    const std::string text = std::string("No space left on device merging into ") + m_site.GetFolder().FullPathName();
    return TransportStatus(TransportStatus::eLocalFile, text.c_str());
  } catch (const FileIOError& error) {
    Log(CaughtLine("Gather::SyncSiteByFile caught FileIOError ", step, error.what()));
    return TransportStatus(TransportStatus::eSiteDataCorrupted);
  } catch (const DebuggableException& error) {
    Log(CaughtLine("Gather::SyncSiteByFile caught DebuggableException ", step, error.what()));
    return TransportStatus(TransportStatus::eSiteDataCorrupted);
  } catch (...) {
    Stringy line("Unhandled exception during final phase of gathering ");
    line += Stringy(step);
    Log(line);
    return TransportStatus(TransportStatus::eSiteDataCorrupted);
  }
  return TransportStatus::Success();
}

void Gather::RemoveContentFile(MessageFile& file) {
  // The path is copied first because it is still needed after the file has been closed.
  const FileLocation location = file.Location();
  StopIdle();
  if (Site::adviceList) Site::adviceList->Problematic(file, false);
  file.RealClose();
  StartIdle();
  // The object itself goes when the notation hold ends: the hold still
  // reports the file's messages as deleted.
  FileUtilities::ForceNonexistence(location);
}

// Works in two phases: it first tells the notation holder which message files will go or change
// and commits that, then touches the files. Reserved files are left out of both phases.
void Gather::Merge(STDFileList& list, void (*deleted)(unsigned long, const Site&), int& step) {
  NotationHolder holder;
  std::vector<FileLocation> siteFiles;
  for (const FileLocation& file : PlainFiles(m_site.GetFolder()))
    if (!Reserved(file)) siteFiles.push_back(file);
  for (const FileLocation& file : siteFiles) {
    MessageFile* content = m_site.FindMessageFile(file);
    if (content && !STDFileListFinalLocationInList(list, m_site, file)) holder.PrepareToDelete(*content);
  }
  // The pointers lead into the list, which must stay unchanged until the merge is over.
  std::vector<std::pair<FileLocation, const STDFileItem*>> stagedFiles;
  for (const FileLocation& file : PlainFiles(m_site.GetGatherFolder())) {
    const STDFileItem* entry = STDFileListFindItemOnStage(list, m_site, file);
    // A staged file without an entry is left where it is and never reaches the site folder.
    if (!entry || Reserved(Final(*entry))) continue;
    stagedFiles.push_back({file, entry});
    if (MessageFile* content = m_site.FindMessageFile(Final(*entry))) holder.Add(*content);
  }
  holder.Commit();
  try {
    MergeCommitted(list, deleted, step, holder, siteFiles, stagedFiles);
  } catch (const FileDiskFullError&) {
    // The holder is told that some files were not reached, and the exception goes on to
    // SyncSiteByFile, which turns it into a status.
    holder.StoppedPartWay();
    throw;
  }
}

void Gather::MergeCommitted(STDFileList& list, void (*deleted)(unsigned long, const Site&), int& step,
                            NotationHolder& holder, const std::vector<FileLocation>& siteFiles,
                            const std::vector<std::pair<FileLocation, const STDFileItem*>>& stagedFiles) {
  // Each file adds one, so the logged number locates a failure: with 10 site files, trouble at the
  // second staged file shows as 5 + 10 + 2 = 17.
  step = 5;
  for (const FileLocation& file : siteFiles) {
    ++step;
    MessageFile* content = m_site.FindMessageFile(file);
    const bool listed = STDFileListFinalLocationInList(list, m_site, file);
    // A known file that is still listed has nothing to do here; if it has a staged revision, the
    // second loop merges it.
    if (content && listed) continue;
    if (content) {
      Stringy line("Gather::SyncSiteByFile removing deleted file of ");
      line += file.FullPathName();
      Log(line);
      RemoveContentFile(*content);
      holder.Settled(*content);
    } else if (listed) {
      // Listed and on disk but not yet known to the site: it is added if it is an advice file.
      // Should a staged copy exist too, the second loop then finds it as a known file.
      FileItem item(file);
      if (item.Type() != AdviceFileTypes::Advice()) continue;
      MessageFile* added = m_site.AddMessageFile(file);
      if (!added) continue;
      Stringy line("Gather merging to new ");
      line += file.FullPathName();
      Log(line);
      added->SetFileMissing(false);
      if (hooks.merge) hooks.merge(*added, holder);
    } else {
      // Neither listed nor known, so it is deleted. Any plain file put into the site folder by
      // hand goes this way unless its name is reserved.
      FileUtilities::ForceNonexistence(file);
    }
  }

  for (const auto& staged : stagedFiles) {
    ++step;
    const FileLocation final = Final(*staged.second);
    if (MessageFile* content = m_site.FindMessageFile(final)) {
      StopIdle();
      // Closed before the move, so the old contents are not held open while the new file takes
      // their place.
      content->RealClose();
      FileUtilities::ForceMoveFile(staged.first, final);
      Stringy line("Gather::SyncSiteByFile merging changes from file ");
      line += final.FullPathName();
      Log(line);
      if (Site::adviceList) Site::adviceList->Problematic(*content, false);
      // The flags are cleared before the merge hook runs, so it sees the file as present and in
      // use.
      content->SetFileMissing(false);
      content->SetSideLined(false);
      Stringy revision("Gather merging revision ");
      revision += final.FullPathName();
      Log(revision);
      if (hooks.merge) hooks.merge(*content, holder);
      holder.Settled(*content);
      StartIdle();
    } else {
      // A new site icon needs no refresh here: the agent shows no site.
      // The move succeeded, so the file is there: its kind is its name's.
      FileUtilities::ForceMoveFile(staged.first, final);
      if (AdviceFileTypes::TypeOfExtension(FileExtension(final.FullPathName())) == AdviceFileTypes::Advice()) {
        if (MessageFile* added = m_site.AddMessageFile(final)) {
          Stringy line("Gather merging new file ");
          line += final.FullPathName();
          Log(line);
          added->SetFileMissing(false);
          if (hooks.merge) hooks.merge(*added, holder);
        }
      }
    }
  }
  ++step;
  // Has to come last, once the files removed or replaced above have been settled with the holder.
  holder.TransferRemaining(StoragePath::GetSiteDeletedStoreLocation(m_site.GetName()), deleted);
}

// The status returned is that of the download only. An archive that cannot be unpacked still gives
// success, since the by-file pass fetches whatever is not staged.
TransportStatus Gather::SyncSiteWhole(STDFileList& list, const URL& listURL, bool full, const char* agent,
                                      AuthenticationHandler& auth) {
  const URL url = DownloadURL(listURL);
  const FileLocation temporary = StoragePath::StageLocation(m_site.GetGatherFolder(), cTemporaryDownload);
  FileUtilities::RemoveEntry(temporary);
  const TransportStatus status =
      Fetch(url, temporary, full ? std::uint64_t{list.FullSiteSize()} : cDifferenceFileLimit, agent, auth);
  if (!status.GetSuccess()) {
    if (!status.GetUserCanceled()) Log(Quoted("Failed downloading '", url));
    FileUtilities::ForceNonexistence(temporary);
    return status;
  }
  Log(Quoted("Download '", url));
  const SiteArchiveReader reader(m_site.GetGatherFolder(), m_site.GetFolder());
  try {
    if (full)
      reader.ExtractFiles(temporary, list);
    else
      reader.ApplyDiffFile(temporary, list);
  } catch (const DebuggableException&) {
    // What passed its check stays staged; the by-file pass brings the rest.
  }
  try {
    // A temporary file that cannot be removed does not turn a finished download into a failure.
    FileUtilities::ForceNonexistence(temporary);
  } catch (const DebuggableException&) {
  }
  return status;
}

TransportStatus Gather::SyncSiteFull(STDFileList& list, const char* agent, AuthenticationHandler& auth) {
  return SyncSiteWhole(list, list.FullSiteURL(), true, agent, auth);
}

TransportStatus Gather::SyncSiteDiff(STDFileList& list, const char* agent, AuthenticationHandler& auth) {
  return SyncSiteWhole(list, list.DiffURL(), false, agent, auth);
}

// The directory exchange and the choice of update.

std::int64_t Gather::Now() { return hooks.now ? hooks.now() : Instant::Now().Microseconds(); }

TransportStatus Gather::GetSiteDirectory(const URL& url, const FileLocation& destination,
                                         DirectoryHeaderHandler& handler, AuthenticationHandler& auth) {
  // An old reply is removed first, so it cannot be taken for the new one.
  FileUtilities::RemoveEntry(destination);
  handler.m_bodyLimit = cDirectoryReplyLimit;
  TransportStatus status = Transport::GetURLDirectory(url, destination, handler, StopDownload, auth);
  if (handler.m_bodyLimitExceeded) status = TransportStatus::ObjectNotComplete(Text(url).Text());
  return status;
}

namespace {

// The file-list policy of the site, trusting the masthead's signers.
struct ListPolicy {
  // A custom site gets a second policy that accepts the owner or a user as signer. That policy
  // keeps a pointer to the keys, so they must outlive this object.
  ListPolicy(const Site& site, const SignatureSet& keys)
      : custom(site.IsCustomSite() ? new CustomSiteSignaturePolicy(keys, site.GetType().GetCustomSiteTag().Text(),
                                                                   CustomSiteOwnerOrUserSigner)
                                   : nullptr),
        plain(site.IsActionSite(), site.GetOperatorSequenceNumber(), site.IsOperatorSite(), false,
              NullOr<std::string>()) {
    plain.SetKeys(keys);
    plain.IgnoreTimeErrors();
  }
  const SignatureAcceptancePolicy& Get() const {
    if (custom) return *custom;
    return plain;
  }
  std::unique_ptr<CustomSiteSignaturePolicy> custom;
  FileListSignaturePolicy plain;
};

// The gather URL's scheme, user information and authority with the path.
URL LocalAddressBase(const char* gatherUrl, const Stringy& path) {
  const char* scheme = std::strstr(gatherUrl, "://");
  // An empty URL makes DownloadURL fall back to each entry's own address.
  if (!scheme || path.GetLength() == 0) return URL();
  // The end stops at the first slash, question mark or hash after the authority. What follows in
  // the gather URL is dropped and the path put in its place, with a slash between if the path
  // lacks one.
  const char* end = scheme + 3;
  while (*end && *end != '/' && *end != '?' && *end != '#') ++end;
  Stringy text(gatherUrl, static_cast<unsigned long>(end - gatherUrl));
  if (path[0] != '/') text += "/";
  text += path;
  return URL(ConstData(text.Text(), text.GetLength()));
}

}  // namespace

TransportStatus Gather::SyncSite(TransportStatus (*stagedCheck)(const STDFileList&, const Site&), const char* agent,
                                 void (*deleted)(unsigned long id, const Site&), const FileLocation& masthead,
                                 const char* gatherUrl, bool brokenUrls, AuthenticationHandler& auth) {
  try {
    const TransportStatus status = SyncSiteSteps(stagedCheck, agent, deleted, masthead, gatherUrl, brokenUrls, auth);
    // The site is told of the end whether the steps return or throw, so its sync state is closed
    // either way.
    m_site.FinishedSync(status.GetSuccess());
    return status;
  } catch (...) {
    m_site.FinishedSync(false);
    // Called inside the handler, while the exception is still the current one.
    return DispatchErrors::Gather();
  }
}

TransportStatus Gather::SyncSiteSteps(TransportStatus (*stagedCheck)(const STDFileList&, const Site&),
                                      const char* agent, void (*deleted)(unsigned long id, const Site&),
                                      const FileLocation& masthead, const char* gatherUrl, bool brokenUrls,
                                      AuthenticationHandler& auth) {
  m_storedList = StoragePath::SiteFileList(m_site.GetLocalFolder());
  m_newList = StoragePath::SiteFileListNew(m_site.GetLocalFolder());
  // Emptied for each run, so an address given in an earlier reply does not redirect this one's
  // downloads.
  m_fileBaseURL = URL();

  // What the agent holds.
  const std::uint32_t version = m_site.GetVersion();
  Stringy lastServerDate;
  if (version == 0xFFFFFFFE) {
    lastServerDate = "<transition>";
  } else if (version != 0 && version != 0xFFFFFFFF) {
    // Without a recorded date the stored list is deleted too. It then cannot be read below, the
    // client does not count as valid, and a new list has to come from the server.
    if (m_site.GetLastCounted().Microseconds() == 0) {
      lastServerDate = "<unknown>";
      try {
        FileUtilities::ForceNonexistence(m_storedList);
      } catch (const DebuggableException&) {
      }
    } else {
      lastServerDate = LastServerDateText(m_site.GetLastCounted().Microseconds() / 1000000);
    }
  }

  // Trust, and the stored list.
  MastheadHeaderSet headers;
  GuardReceiverBase guard;
  MastheadHeaderSetMaker maker(guard);
  MastheadSignaturePolicy mastheadPolicy;
  SignatureSet keys;
  STDFileList stored;
  bool storedRead = false;
  try {
    // A masthead that cannot be read does not end the run here: it goes on with the keys it has,
    // and the signature check of the list decides.
    ReadMasthead(masthead, maker(headers, 2), MessageReceiver::ignore(), keys,
                 mastheadPolicy(headers, cContentMasthead | cActionMasthead | cEvaluationActionMasthead));
  } catch (const DebuggableException&) {
  }
  // A masthead whose every signer is revoked vouches for no list: a list
  // then refused for want of a trusted signer is refused for the revocation.
  const bool keysRevoked = keys.AuthorizedChains().Count() == 0 && keys.RevokedSignerCount() != 0;
  // Must follow the reading of the masthead, because the custom policy collects its trusted
  // certificates from the keys when it is built.
  const ListPolicy policy(m_site, keys);
  try {
    ReadSTDFileList(m_storedList, version, stored, policy.Get());
    storedRead = true;
  } catch (const DebuggableException&) {
  }
  // The stored list counts only if it passes the signature check and has the very version the site
  // holds.
  const bool clientValid = storedRead && stored.Version() == version;
  const bool dateOnly = clientValid && AllFilesChangedByDateOnly(stored);

  // The directory request.
  DirectoryHeaderHandler handler(agent);
  handler.m_lastServerDate = lastServerDate;
  handler.m_clientSiteVersion = version;
  handler.m_requiredVersion = m_site.GetRequiredVersion();
  handler.m_clientValid = clientValid;
  const Stringy sent = GatherURLAsSent(gatherUrl, m_site, brokenUrls);
  const URL url(ConstData(sent.Text(), sent.GetLength()));
  TransportStatus status = GetSiteDirectory(url, m_newList, handler, auth);
  if (!status.GetSuccess()) return status;

  Instant serverDate;
  if (handler.m_serverDate.GetLength() != 0) {
    try {
      serverDate = Instant(TextToTime(ConstData(handler.m_serverDate.Text(), handler.m_serverDate.GetLength())));
    } catch (const DebuggableException&) {
      return TransportStatus::ObjectNotFound("Missing or incorrectly formatted server date.");
    }
  }
  // Set before any file is fetched, as DownloadURL consults it for every download.
  if (handler.m_localAddress.GetLength() != 0) m_fileBaseURL = LocalAddressBase(gatherUrl, handler.m_localAddress);
  m_site.SetLastCounted(serverDate);
  m_site.SetDirty();

  // The list to work on.
  STDFileList fresh;
  // An empty reply means the stored list serves, but only if that list was valid. Otherwise the
  // reply is read as a list and fails as one.
  const bool useStored = clientValid && handler.m_zeroLength;
  if (useStored) {
    try {
      FileUtilities::ForceNonexistence(m_newList);
    } catch (const DebuggableException&) {
    }
  } else {
    try {
      ReadSTDFileList(m_newList, version, fresh, policy.Get());
    } catch (const CertificateRevoked&) {
      return TransportStatus(TransportStatus::eSignerRevoked);
    } catch (const NoAuthorizedSignature&) {
      // With every masthead signer revoked no list can find a trusted signer, so the cause is
      // reported as revocation and not as a forged list.
      return TransportStatus(keysRevoked ? TransportStatus::eSignerRevoked : TransportStatus::eNotAuthentic);
    } catch (const DebuggableException&) {
      return TransportStatus::ObjectNotComplete(Text(url).Text());
    }
  }
  STDFileList& list = useStored ? stored : fresh;
  // With version 7 held, a list of version 6 is refused here, before anything is staged or merged.
  if (list.Version() + 1 == version) return TransportStatus::OldFileList(Text(url).Text());

  // The update.
  status = TransportStatus::Success();
  // Comes before the cost is taken, since the cost treats every staged copy as already fetched.
  CleanupSite(list);
  unsigned long cost = SyncSiteByFileCost(list);
  // The difference file is tried first. Where only dates differ it is passed over and the full
  // archive, if there is one, is used instead.
  if (!dateOnly && !list.DiffURL().TextWithFragment().Empty()) {
    status = SyncSiteDiff(list, agent, auth);
    // Taken again because files staged from the difference file no longer need fetching.
    cost = SyncSiteByFileCost(list);
  }
  // The archive is one file in the sum: 512000 bytes cost 100 + 2 = 102. If 60 files of 1024 bytes
  // are still lacking, they cost 12 + 120 = 132, so the archive wins.
  if (!list.FullSiteURL().TextWithFragment().Empty() && (dateOnly || SyncCost(1, list.FullSiteSize()) < cost))
    status = SyncSiteFull(list, agent, auth);
  // A failed archive need not end the run: if the failure is recoverable, the by-file pass fetches
  // the files one at a time.
  if (!status.Recoverable()) return status;
  status = SyncSiteByFile(list, stagedCheck, agent, deleted, auth);
  if (!status.GetSuccess()) return status;

  // Runs after the merge, because it reads the revocation file from the site folder and should see
  // the copy just brought in.
  if (m_site.IsCustomSite() || m_site.IsActionSite()) ReadRevocations(policy.Get());
  // The list is moved into place and the version raised only now. Had the merge failed, the next
  // run would still start from the old pair.
  if (!useStored) FileUtilities::ForceMoveFile(m_newList, m_storedList);
  m_site.SetVersion(list.Version());
  return status;
}

void Gather::ReadRevocations(const SignatureAcceptancePolicy& policy) {
  // Reading the signed file hands its revocation lists to the store; any
  // failure leaves the store as it was.
  try {
    const FileLocation revocations = StoragePath::LocalSiteFile(m_site.GetFolder(), "Revocations.dat");
    FileItem item;
    // A site without this file has nothing to read, which is no error.
    if (!item.TryToGet(revocations)) return;
    AutoX509Stack certificates;
    try {
      certificates = ReadX509StackFile(StoragePath::LocalSiteFile(m_site.GetFolder(), "CertStore.dat"));
    } catch (...) {
      // No certificate store (a missing file throws a file error): the
      // signed file's own certificates serve.
    }
    SignatureSet set;
    // The file is held to the same signature policy as the site's file list.
    ReadActionFile(revocations, policy, set, certificates);
  } catch (...) {
  }
}
