/*
 * Packs the changed files of the configured file sets into an archive, puts it in the upload queue
 * and remembers what went out. BuildArchive fills the Next folder, SubmitArchive moves the packed
 * file into the queue, and once it has left the queue Resolve merges Next into Last, the base for
 * the next comparison. DoWork drives these steps from g_state on a schedule, and ArchiveNow does
 * so on request. After a restart FindState works the state out from the files in Next.
 * SetBufferDirectory must be called before The. Failed steps clear the folders and return to
 * waiting.
 */
#include "ArchiveManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Archive.h"
#include "Configuration.h"
#include "EMsg.h"
#include "FileItem.h"
#include "FileLoop.h"
#include "FileURL.h"
#include "FileUtilities.h"
#include "FileWriter.h"
#include "HashSet.h"
#include "PercentEncoding.h"
#include "STDFileList.h"
#include "SettingsManager.h"
#include "Sha1Receiver.h"
#include "StoragePath.h"
#include "TimeText.h"
#include "UploadManager.h"

namespace {

constexpr std::int64_t kPassSpacingSeconds = 60;
// What follows the prefix in a setting's name is the percent-encoded name of the set; the
// setting's value is its folder or its path with a pattern.
constexpr const char* kSetPrefix = "_KLDClient_ArchiveManager_FileSet-";
constexpr const char* kClientSettings = "HKEY_LOCAL_MACHINE\\Software\\Klonda\\CorvaneClient\\Settings\\Client\\";
// New stored names are searched this far; every search ends well before.
constexpr unsigned kStoredNameSearchBound = 1000000;

// An empty path here means not configured yet; The refuses to work until it is filled.
FileLocation& BufferDirectory() {
  static FileLocation folder;
  return folder;
}
// Also tells DoWork and ArchiveNow how a step went: BuildArchive and SubmitArchive swallow their
// errors and report only through this.
ArchiveState g_state = e_waitingToMakeNextArchive;
std::int64_t g_lastPass = 0;
std::unique_ptr<ArchiveManager> g_manager;

std::uint32_t Setting(const char* name, std::uint32_t defaultValue) {
  return ConfigurationNumber(ConfigurationClientSetting, "KLDClient", "ArchiveManager", name, defaultValue).Get();
}

// The clock in s_now, when set, replaces the real one for schedule and dates alike.
Instant Now() { return ArchiveManager::s_now ? ArchiveManager::s_now() : Instant::Now(); }

// Looks at the entry itself, so a link counts even when its target is gone.
bool Exists(const FileLocation& location) {
  struct stat info;
  return ::lstat(location.FullPathName(), &info) == 0;
}

// A link to a regular file does not count as one, because lstat does not follow it.
bool IsRegular(const FileLocation& location) {
  struct stat info;
  return ::lstat(location.FullPathName(), &info) == 0 && S_ISREG(info.st_mode);
}

// Every regular file of the folder (reserved names too when all is set).
void DeleteFiles(const FileLocation& folder, bool reservedToo) {
  // Names are gathered first so that the folder does not change while it is being listed. If the
  // listing fails, those found so far are still deleted, each on its own.
  std::vector<std::string> names;
  try {
    for (FileLoop loop(folder); loop.Unfinished(); ++loop) {
      if (!loop.Item().IsFile()) continue;
      const char* name = loop.Location().Name();
      if (reservedToo || !ArchivedReservedName(name)) names.emplace_back(name);
    }
  } catch (const std::exception&) {
  }
  for (const std::string& name : names) {
    try {
      DeleteFile(FileLocation(folder, name.c_str()));
    } catch (const std::exception&) {
    }
  }
}

// Reads the file (opened without blocking, regular only), copying it to
// target when one is given; the length read and the SHA-1's raw bytes.
struct Digest {
  // Counts the bytes actually read, which may differ from the size the folder listing gave.
  std::uint64_t length = 0;
  // Serves as the HASH field and as the queue's file name, and is compared with BytesHex, so it
  // has to be lower case hex text.
  std::string hex;
};
Digest HashAndCopy(const FileLocation& source, const FileLocation* target) {
  // A FIFO would block a plain open; with O_NONBLOCK it opens and is then refused by the
  // regular-file test.
  const int in = ::open(source.FullPathName(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) throw FileIOError();
  struct stat info;
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    throw FileIOError();
  }
  int out = -1;
  if (target) {
    ::unlink(target->FullPathName());
    // The old entry was just unlinked and O_EXCL insists on a new file, so the copy does not go
    // through a link or into an existing file.
    out = ::open(target->FullPathName(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
      ::close(in);
      throw FileIOError();
    }
  }
  Sha1Receiver sha1;
  sha1.Start();
  Digest digest;
  std::vector<char> buffer(65536);
  bool failed = false;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    sha1.Receive(buffer.data(), static_cast<std::size_t>(n));
    digest.length += static_cast<std::uint64_t>(n);
    // Without a target out is -1 and the loop is skipped. A short write goes on from where it
    // stopped.
    for (ssize_t done = 0; out >= 0 && done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) {
        failed = true;
        break;
      }
      done += w;
    }
    if (failed) break;
  }
  ::close(in);
  // Some write errors show up only at close, so its result counts as well. A failed copy is
  // removed below, leaving no partial file under the target name.
  if (out >= 0 && ::close(out) != 0) failed = true;
  if (failed) {
    if (target) ::unlink(target->FullPathName());
    throw FileIOError();
  }
  sha1.ReceiveEnd();
  Sha1Value value;
  sha1.GetSha1Value(value);
  digest.hex.assign(value, sizeof value);
  return digest;
}

// Two lower case digits for each byte, high half first: the byte 0x4F gives "4f".
std::string BytesHex(ConstData bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < bytes.Length(); ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

std::string TimeText(const Instant& time) {
  const auto text = TimeToText(time, TimeZone(0));
  return text.String();
}

// "%", blanks and control bytes escaped: the list reader decodes the name.
std::string EncodeIndexName(const std::string& name) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    // The percent sign must be escaped too, or decoding would change it: "a b%" becomes
    // "a%20b%25".
    if (c == '%' || c <= 0x20 || c == 0x7F) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Stops at the first NUL. Set names and values are checked with this because they go into header
// lines of the index, where a line break would start a new field.
bool HoldsControl(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x20 || *p == 0x7F) return true;
  }
  return false;
}

bool ValidSetName(const std::string& name) {
  // Stored names begin with the set name, so a leading '_' would make them reserved. With at most
  // 100 here, six digits, 127 of the file name and two underscores, a stored name has at most 235
  // characters, within the archive's limit of 254.
  if (name.empty() || name.size() > 100 || name[0] == '_') return false;
  if (name.find_first_of("/\\:*?\"><") != std::string::npos || name.find("..") != std::string::npos) return false;
  // HoldsControl sees only the text before the first NUL, so a NUL inside the string is looked for
  // separately.
  return !HoldsControl(name.c_str()) && name.find('\0') == std::string::npos;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// set + "_" + digits + "_" + anything.
bool HasStoredForm(const std::string& stored, const std::string& set) {
  // For the set "logs", "logs_0_a.txt" passes; "logs_12" fails for want of the second underscore
  // and "logs__a" for want of digits.
  if (stored.compare(0, set.size() + 1, set + "_") != 0) return false;
  std::size_t i = set.size() + 1;
  const std::size_t start = i;
  while (i < stored.size() && stored[i] >= '0' && stored[i] <= '9') ++i;
  return i > start && i < stored.size() && stored[i] == '_';
}

std::string FilePart(const char* name) {
  // Leading characters other than letters, digits, '.' and '-' are dropped: "__~a b.txt" gives "a
  // b.txt". A name made only of such characters gives an empty part, and the number in front still
  // keeps the stored name unique.
  const char* p = name;
  while (*p && !(std::isalnum(static_cast<unsigned char>(*p)) || *p == '.' || *p == '-')) ++p;
  return std::string(p).substr(0, 127);
}

// One file of the archive being built. The url finds it again in the last index; stored is its
// name in Next, in Last and in the archive, and is unique among the items without regard to case.
struct NewItem {
  FileLocation location;
  std::string url;
  std::string stored;
  Instant modified;
  std::uint64_t size = 0;
  std::string hex;
  bool carried = false;
};

}  // namespace

Instant (*ArchiveManager::s_now)() = nullptr;

// Adds an item for each client setting whose name starts with prefix, in any case. An empty value
// adds nothing, so emptying a setting takes its set out.
void FillSettingArray(const char* prefix, ExtensibleArray<SettingItem, 2>& items) {
  const std::size_t prefixLength = std::strlen(prefix);
  int handle = -1;
  InspectorSettingData data;
  while (SettingsManager::The().GetNextSettingData(kClientSettings, handle, data)) {
    if (!data.m_name || !data.m_value || !*data.m_value) continue;
    if (strncasecmp(data.m_name, prefix, prefixLength) != 0) continue;
    SettingItem* item = items.Allocate();
    item->name = data.m_name + prefixLength;
    item->value = data.m_value;
  }
}

// The settings are read once, here; later changes show only in a new list.
ArchiveSettingsList::ArchiveSettingsList() { FillSettingArray(kSetPrefix, m_items); }

const SettingItem& ArchiveSettingsList::GetSettingItem(std::uint32_t i) const {
  if (i >= m_items.Length()) throw BadArchiveIndex();
  return m_items[i];
}

void ArchiveCleanupFolder(const FileLocation& folder) {
  try {
    const FileLocation index(folder, "Index.txt");
    // Without an index there is no way to tell which files belong, so nothing is deleted.
    if (!IsRegular(index)) return;
    STDFileList list;
    ReadSTDFileList(index, 0, list);
    std::vector<std::string> doomed;
    for (FileLoop loop(folder); loop.Unfinished(); ++loop) {
      if (!loop.Item().IsFile()) continue;
      const char* name = loop.Location().Name();
      if (ArchivedReservedName(name) || list.FindByName(ConstData(name))) continue;
      doomed.emplace_back(name);
    }
    for (const std::string& name : doomed) DeleteFile(FileLocation(folder, name.c_str()));
  } catch (const std::exception&) {
  }
}

void ArchiveManager::SetBufferDirectory(const FileLocation& folder) {
  // The first folder given stays: later calls change nothing.
  if (!*BufferDirectory().FullPathName()) BufferDirectory() = folder;
}
const FileLocation& ArchiveManager::GetBufferDirectory() { return BufferDirectory(); }

ArchiveManager& ArchiveManager::The() {
  if (!*BufferDirectory().FullPathName()) throw ArchiveManagerNotConfigured();
  if (!g_manager) g_manager.reset(new ArchiveManager());
  return *g_manager;
}

// The buffer directory is kept, so another SetBufferDirectory after this still has no effect.
void ArchiveManager::ResetForTests() {
  g_manager.reset();
  g_lastPass = 0;
  g_state = e_waitingToMakeNextArchive;
}

ArchiveState ArchiveManager::State() { return g_state; }

ArchiveManager::ArchiveManager()
    : m_archive(StoragePath::GetGlobalLocation(), "Archive"), m_last(m_archive, "Last"), m_next(m_archive, "Next") {
  g_state = e_waitingToMakeNextArchive;
  // Construction succeeds even when the folders cannot be made; BuildArchive tries to make them
  // again.
  try {
    ForceDirectoryExistence(m_archive);
    ForceDirectoryExistence(m_last);
    ForceDirectoryExistence(m_next);
    FindState();
  } catch (const std::exception&) {
    g_state = e_waitingToMakeNextArchive;
  }
}

// Reads the state from the order in which files appear in Next: Index.tmp comes first, then
// Archive.dat, then Index.tmp is renamed to Index.txt, and submitting takes Archive.dat away.
// Index.txt alone therefore means the archive was handed over.
void ArchiveManager::FindState() {
  const bool data = Exists(FileLocation(m_next, "Archive.dat"));
  if (Exists(FileLocation(m_next, "Index.tmp"))) {
    g_state = data ? e_writingArchiveData : e_buildingArchive;
  } else if (!Exists(FileLocation(m_next, "Index.txt"))) {
    g_state = e_waitingToMakeNextArchive;
  } else if (data) {
    g_state = e_submittingArchive;
  } else {
    g_state = LastArchiveQueued() ? e_waitingForArchiveToGoOut : e_archiveWentOut;
  }
  // Depends on the order of the enum's values. Work cut off before the archive was submitted is
  // not resumed: Next is emptied and the archive is built anew.
  if (g_state <= e_submittingArchive) {
    ClearNext();
    g_state = e_waitingToMakeNextArchive;
  }
}

bool ArchiveManager::LastArchiveQueued() const {
  const ConfigurationString last(ConfigurationInternalSetting, "KLDClient", "ArchiveManager", "LastArchive", "");
  const char* hex = last.Get().Text();
  // A stored value that is not a digest name counts as not queued and does not become part of a
  // path.
  if (!IsQueueDigestName(hex)) return false;
  return Exists(FileLocation(FileLocation(BufferDirectory(), "sha1"), hex));
}

void ArchiveManager::ClearNext() { DeleteFiles(m_next, true); }

// With Last gone the next build has nothing to compare with, so it treats each file as changed.
void ArchiveManager::ClearAll() {
  DeleteFiles(m_last, true);
  DeleteFiles(m_next, true);
}

// True once per interval, with the change of interval shifted by the computer id so that computers
// do not all archive at once. With an interval of 100 seconds and id 30 the offset is 70: second
// 129 gives 199 / 100 = 1 and second 130 gives 2. The number is stored before the caller does
// anything, so a build that fails then waits for the next interval.
bool ArchiveManager::IntervalCheck(unsigned long computerId) {
  const std::uint64_t interval = Setting("IntervalSeconds", 86400);
  if (computerId == 0 || interval == 0) return false;
  const std::int64_t now = Now().Microseconds();
  const std::uint64_t offset = (interval - computerId % interval) * 1000000ull;
  const std::uint64_t number = (static_cast<std::uint64_t>(now) + offset) / (interval * 1000000ull);
  ConfigurationNumber last(ConfigurationInternalSetting, "KLDClient", "ArchiveManager", "LastIntervalNumber", 0);
  if (static_cast<std::uint32_t>(number) == last.Get()) return false;
  ConfigurationImplementation::The().WriteString(ConfigurationInternalSetting, "KLDClient", "ArchiveManager",
                                                 "LastIntervalNumber", std::to_string(number).c_str());
  return true;
}

void ArchiveManager::DoWork(unsigned long computerId, long uploadProgress, bool uploadPaused) {
  if (computerId == 0) return;
  const std::int64_t now = Now().Microseconds() / 1000000;
  // The first comparison lets a pass through when the clock was set back; otherwise passes would
  // stop until it caught up.
  if (now >= g_lastPass && now - g_lastPass < kPassSpacingSeconds) return;
  g_lastPass = now;
  try {
    switch (g_state) {
      case e_buildingArchive:
      case e_writingArchiveData:
      case e_submittingArchive:
        // A pass does not normally leave these states behind, so finding one means the work was
        // broken off. Next is emptied, and a new archive may still be built in this same pass.
        ClearNext();
        g_state = e_waitingToMakeNextArchive;
        break;
      case e_waitingForArchiveToGoOut:
        // The archive has left the queue, so its files become the new base. Building waits for a
        // later pass.
        if (!LastArchiveQueued()) {
          g_state = e_archiveWentOut;
          Resolve();
          return;
        }
        break;
      case e_archiveWentOut:
        Resolve();
        return;
      default:
        break;
    }
    if (uploadPaused || Setting("OperatingMode", 0) != 1) return;
    if (!IntervalCheck(computerId)) return;
    // A new interval has come while the last archive is still queued. If its upload has begun it
    // is left alone; otherwise it is removed and replaced. Last was not merged, so the changes it
    // carried are found again.
    if (g_state == e_waitingForArchiveToGoOut) {
      if (uploadProgress > 0) return;
      const ConfigurationString last(ConfigurationInternalSetting, "KLDClient", "ArchiveManager", "LastArchive", "");
      if (IsQueueDigestName(last.Get().Text())) {
        ForceNonexistence(FileLocation(FileLocation(BufferDirectory(), "sha1"), last.Get().Text()));
      }
      g_state = e_waitingToMakeNextArchive;
    }
    BuildArchive(computerId);
    // Any other state means the build failed and has already cleaned up after itself.
    if (g_state == e_writingArchiveData) SubmitArchive();
  } catch (const std::exception&) {
    ClearNext();
    g_state = e_waitingToMakeNextArchive;
  }
}

// Returns null on success, otherwise the reason as text. Works only in operating mode 2, whereas
// DoWork builds only in mode 1.
const char* ArchiveManager::ArchiveNow(unsigned long computerId) {
  if (computerId == 0) return "No valid computer id";
  if (Setting("OperatingMode", 0) != 2)
    return "Unable to archive now because ArchiveManager not in Manual Operating Mode";
  if (LastArchiveQueued()) return "Unable to archive now because last archive is still in the UploadManager queue.";
  g_state = e_waitingToMakeNextArchive;
  // Called only to record the current interval; its answer does not hold back an archive that was
  // asked for.
  IntervalCheck(computerId);
  BuildArchive(computerId);
  if (g_state != e_writingArchiveData) {
    ClearNext();
    g_state = e_waitingToMakeNextArchive;
    return "Unable to archive now; failure while building archive.";
  }
  SubmitArchive();
  if (g_state != e_waitingForArchiveToGoOut) {
    ClearNext();
    g_state = e_waitingToMakeNextArchive;
    return "Unable to archive now; failure while submitting archive.";
  }
  return nullptr;
}

void ArchiveManager::Resolve() {
  try {
    const FileLocation index(m_next, "Index.txt");
    if (Exists(index)) {
      EMsg::DebugMessage("ArchiveManager: Resolve: merging next into last");
      std::vector<std::string> names;
      for (FileLoop loop(m_next); loop.Unfinished(); ++loop) {
        if (loop.Item().IsFile() && !ArchivedReservedName(loop.Location().Name()))
          names.emplace_back(loop.Location().Name());
      }
      // The order lets a broken-off merge be repeated: the index in Next is the sign that a merge
      // is due, so it is deleted last, and files already moved are simply no longer listed.
      for (const std::string& name : names)
        ForceMoveFile(FileLocation(m_next, name.c_str()), FileLocation(m_last, name.c_str()));
      ForceCopyFile(index, FileLocation(m_last, "Index.txt"));
      // Must follow the copying of the index, since it deletes from Last whatever the index there
      // does not name.
      ArchiveCleanupFolder(m_last);
      DeleteFile(index);
    }
  } catch (const std::exception&) {
    EMsg::DebugMessage("ArchiveManager: Resolve: error, clearing archive");
    // Last may be half merged and no longer match its index, so both folders are given up.
    ClearAll();
  }
  g_state = e_waitingToMakeNextArchive;
}

void ArchiveManager::BuildArchive(unsigned long computerId) {
  try {
    ClearNext();
    ForceDirectoryExistence(m_archive);
    ForceDirectoryExistence(m_last);
    ForceDirectoryExistence(m_next);
    const std::uint32_t sendAll = Setting("SendAll", 0);
    const std::uint64_t maxSize = Setting("MaxArchiveSize", 1000000);

    STDFileList lastList;
    try {
      ReadSTDFileList(FileLocation(m_last, "Index.txt"), 0, lastList);
    } catch (const std::exception&) {
      lastList.Reset();
      // Files in Last mean nothing without a readable index. This is also the way taken on the
      // first run.
      ClearAll();
    }

    std::vector<NewItem> items;
    std::string setLines;
    const ArchiveSettingsList sets;
    for (std::uint32_t s = 0; s < sets.GetArchiveCount(); ++s) {
      const SettingItem& set = sets.GetSettingItem(s);
      const Stringy decoded = PercentDecode(ConstData(set.name.Text()));
      const std::string setName(decoded.Text(), decoded.GetLength());
      // A set with an unusable name or value is left out whole, its header line included.
      if (!ValidSetName(setName) || HoldsControl(set.value.Text())) continue;
      setLines += "FileSet-" + setName + ": " + set.value.Text() + "\r\n";

      std::string folder = set.value.Text();
      std::string pattern = "*";
      struct stat info;
      if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        const std::size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos) continue;
        pattern = folder.substr(slash + 1);
        folder = folder.substr(0, slash);
        if (folder.empty()) folder = "/";
      }
      std::vector<std::pair<std::string, FileItem>> files;
      try {
        for (FileLoop loop(FileLocation(folder.c_str())); loop.Unfinished(); ++loop) {
          if (!loop.Item().IsFile() || !WildcardMatch(loop.Location().Name(), pattern.c_str())) continue;
          files.emplace_back(loop.Location().FullPathName(), loop.Item());
        }
      } catch (const std::exception&) {
        // The set's header line is already in setLines, so the index names the set though it adds
        // no files.
        continue;
      }
      for (const auto& file : files) {
        NewItem item;
        item.location = FileLocation(file.first.c_str());
        const URL url = MakeFileURL(item.location);
        item.url.assign(url.TextWithFragment().Chars(), url.TextWithFragment().Length());
        item.modified = file.second.ModificationTime();
        item.size = file.second.Length();
        auto used = [&](const std::string& name) {
          for (const NewItem& other : items)
            if (EqualNoCase(other.stored, name)) return true;
          return false;
        };
        const STDFileItem* previous = lastList.FindByURL(url);
        if (previous) {
          const std::string stored(previous->Name().Text(), previous->Name().GetLength());
          // A file keeps its stored name from the last index so that its copy in Last can be
          // found. The name must fit this set and still be free: a file that belongs to two sets
          // is listed twice, under two names.
          if (HasStoredForm(stored, setName) && !ArchivedReservedName(stored.c_str()) && !used(stored))
            item.stored = stored;
        }
        // Takes the first free number: if "logs_0_a.txt" is in use, "logs_1_a.txt" is tried. Names
        // in the last index count as used, because Last may hold another file's bytes under them.
        for (unsigned n = 0; item.stored.empty() && n < kStoredNameSearchBound; ++n) {
          const std::string candidate =
              setName + "_" + std::to_string(n) + "_" + FilePart(item.location.Name());
          if (ArchivedReservedName(candidate.c_str()) || used(candidate)) continue;
          bool inLast = false;
          for (std::uint32_t i = 0; i < lastList.Count() && !inLast; ++i)
            inLast = strcasecmp(lastList[i].Name().Text(), candidate.c_str()) == 0;
          if (!inLast) item.stored = candidate;
        }
        if (!item.stored.empty()) items.push_back(std::move(item));
      }
    }

    g_state = e_buildingArchive;
    std::uint64_t total = 0;
    for (NewItem& item : items) {
      const FileLocation copy(m_next, item.stored.c_str());
      try {
        const STDFileItem* previous = lastList.FindByURL(URL(ConstData(item.url)));
        // Read once without copying, so that an unchanged file or one over the limit costs no disk
        // space.
        const Digest source = HashAndCopy(item.location, nullptr);
        item.hex = source.hex;
        item.size = source.length;
        struct stat info;
        const FileLocation kept(m_last, item.stored.c_str());
        // Time, size and hash must all agree with the last index. The copy in Last is checked as
        // well, because an index can list a file whose copy never got there.
        const bool unchanged = previous && previous->Modified() == item.modified &&
                               previous->Size() == item.size && ::stat(kept.FullPathName(), &info) == 0 &&
                               static_cast<std::uint64_t>(info.st_size) == item.size &&
                               BytesHex(previous->Hash().Bytes()) == item.hex;
        if (unchanged) {
          // Unchanged files go into the archive only with SendAll, taken from Last, so only then
          // do they count toward the limit.
          if (sendAll) total += item.size;
          continue;
        }
        // Past the limit nothing more is copied; the count goes on.
        if (total + item.size > maxSize) {
          // With a limit of 1000000 and 900000 so far, a file of 200000 brings the total to
          // 1100000. The total only grows, so it stays over the limit and no later file is copied.
          total += item.size;
          continue;
        }
        const Digest copied = HashAndCopy(item.location, &copy);
        // The file may have changed since the first reading; the index must describe the bytes
        // that were copied.
        item.hex = copied.hex;
        item.size = copied.length;
        item.carried = true;
        total += copied.length;
      } catch (const std::exception&) {
        // The item stays in the list and so in the index; only its copy in Next is removed.
        EMsg::DebugMessage("ArchiveManager: BuildArchive: error checking or copying file.", item.stored.c_str());
        ::unlink(copy.FullPathName());
      }
    }
    const bool exceeded = total > maxSize;

    std::string index = "MIME-Version: 1.0\r\nContent-Type: multipart/x-directory2; boundary=\"===\"\r\n";
    index += "Unique-ID: " + std::to_string(computerId) + "\r\n";
    index += "Archive-Size: " + std::to_string(total) + "\r\n";
    if (exceeded) index += "MaxArchiveSize: Exceeded\r\n";
    index += "SendAll: " + std::to_string(sendAll) + "\r\n";
    index += "Date: " + TimeText(Now()) + "\r\n";
    index += setLines;
    index += "\r\n--===";
    // Every item is listed, also those without a copy in the archive: ArchiveCleanupFolder deletes
    // from Last what the index leaves out.
    for (const NewItem& item : items) {
      index += "\r\n\r\nURL: " + item.url + "\r\nNAME: " + EncodeIndexName(item.stored) +
               "\r\nSIZE: " + std::to_string(item.size) + "\r\nTYPE: FILE\r\nHASH: " + item.hex +
               "\r\nMODIFIED: " + TimeText(item.modified) + "\r\n--===";
    }
    // Turns the last separator "--===" into the closing "--===--", also when there are no items.
    index += "--\r\n";
    const FileLocation indexTemp(m_next, "Index.tmp");
    {
      FileWritingPath path(indexTemp, FileWritingPath::OpenNewFileOrAsNewFile(), FileType(0));
      FileWriter writer(path, 0);
      writer << ConstData(index);
      path.Flush();
      path.Close();
    }
    // Over the limit the archive carries the index alone. Index.tmp is a reserved name and so
    // survives this.
    if (exceeded) DeleteFiles(m_next, false);

    g_state = e_writingArchiveData;
    {
      FileWritingPath path(FileLocation(m_next, "Archive.dat"), FileWritingPath::OpenNewFileOrAsNewFile(),
                           FileType(0));
      ArchiveWriter writer(path);
      writer.AddFile(indexTemp, "Index.txt", Now());
      for (const NewItem& item : items) {
        const FileLocation next(m_next, item.stored.c_str());
        const FileLocation last(m_last, item.stored.c_str());
        // A fresh copy in Next goes before the one in Last, which holds the older contents.
        if (IsRegular(next)) {
          writer.AddFile(next, item.stored.c_str(), item.modified);
        } else if (sendAll && !exceeded && IsRegular(last)) {
          writer.AddFile(last, item.stored.c_str(), item.modified);
        }
      }
      writer.End();
      path.Close();
    }
    // Renamed only after Archive.dat is complete and closed, so that FindState can tell a finished
    // archive from a broken-off one.
    FileUtilities::MoveFile(indexTemp, FileLocation(m_next, "Index.txt"));
  } catch (const std::exception&) {
    EMsg::DebugMessage("ArchiveManager: BuildArchive: unexpected error.");
    ClearAll();
    g_state = e_waitingToMakeNextArchive;
  }
}

void ArchiveManager::SubmitArchive() {
  try {
    EMsg::DebugMessage("ArchiveManager: SubmitArchive: submit file.");
    g_state = e_submittingArchive;
    const FileLocation data(m_next, "Archive.dat");
    const std::string hex = HashAndCopy(data, nullptr).hex;
    const FileLocation queue(BufferDirectory(), "sha1");
    ForceDirectoryExistence(BufferDirectory());
    ForceDirectoryExistence(queue);
    // The leading '_' keeps the file apart from the plain digest name under which
    // LastArchiveQueued looks for it.
    const FileLocation staged(queue, ("_" + hex).c_str());
    ForceMoveFile(data, staged);
    // Stored before the final rename, so that once the archive has its queue name a restart can
    // already find it through LastArchive.
    ConfigurationImplementation::The().WriteString(ConfigurationInternalSetting, "KLDClient", "ArchiveManager",
                                                   "LastArchive", hex.c_str());
    ForceMoveFile(staged, FileLocation(queue, hex.c_str()));
    g_state = e_waitingForArchiveToGoOut;
  } catch (const std::exception&) {
    EMsg::DebugMessage("ArchiveManager: SubmitArchive: error, clearing archive.");
    ClearAll();
    g_state = e_waitingToMakeNextArchive;
  }
}
