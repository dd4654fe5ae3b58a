/*
 * Uploads the digest-named files of a buffer folder to a server, chunk by chunk, from a background
 * worker. DoWork does one step per call and returns the wait in milliseconds: BuildFileList when
 * the queue is used up, otherwise UploadChunk for the file at m_index. ParseResult takes the next
 * m_offset from the server's reply, so the server decides where a file resumes; once it holds the
 * whole length, the local file is deleted and the queue moves on. Most settings can change only
 * while the worker is paused.
 */
#include "UploadManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FileErrors.h"
#include "FileUtilities.h"
#include "StoragePath.h"
#include "TemporaryFile.h"

namespace {

UploadManager* g_installed = nullptr;
constexpr std::uint32_t kDefaultChunkSize = 131072;
constexpr std::uint32_t kProbeSize = 200;
constexpr std::uint32_t kMaxDelay = 100000;
constexpr std::size_t kCopyPieceBytes = 1024;
constexpr std::size_t kCopyBlockBytes = 64 * 1024;

// Doubles the wait within 1000 to 30000 ms: from 0 it goes 1000, 2000, 4000, 8000, 16000, 30000
// and stays there.
std::uint32_t Grow(std::uint32_t backoff) { return std::min<std::uint32_t>(std::max<std::uint32_t>(backoff * 2, 1000), 30000); }

Instant Now() { return UploadManager::s_now ? UploadManager::s_now() : Instant::Now(); }

std::int64_t ThrottleNow() {
  return UploadManager::s_throttleClock ? UploadManager::s_throttleClock() : TimeMark::Now().Microseconds();
}

// Closes the descriptor on scope exit, which covers the throws in UploadChunk and CopyChunk.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Accepts exactly 40 lowercase hex digits, the length of a SHA-1 digest in hex. This also keeps
// out "." and ".." and leaves nothing in a name that would need escaping in the URL.
bool IsQueueDigestName(const char* name) {
  if (!name || std::strlen(name) != 40) return false;
  for (const char* p = name; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
  return true;
}

Instant (*UploadManager::s_now)() = nullptr;
std::int64_t (*UploadManager::s_throttleClock)() = nullptr;

UploadManager::UploadManager(const char*, bool startPaused, const FileLocation& chunkLocation)
    : BackgroundWorker(startPaused),
      m_bufferDirectory(FileLocation(StoragePath::GetGlobalLocation(), "Upload").FullPathName()),
      m_parentURL("/cgi-bin/rovuvever/postfile.exe"),
      m_chunkLocation(chunkLocation) {
  // Launch comes last, so the worker starts with the fields set and this manager installed.
  // Managers can nest; they must be destroyed in reverse order for m_previous to restore the right
  // one.
  m_previous = g_installed;
  g_installed = this;
  Launch();
}

UploadManager::~UploadManager() {
  // The worker is shut down before g_installed changes, because AbortFlagChecker reads that
  // pointer during a post.
  Shutdown(30);
  g_installed = m_previous;
}

// Like the setters below that test IsPaused(), this silently ignores the call unless the worker is
// paused, since the worker reads these fields without a lock. Null becomes an empty string.
void UploadManager::SetBufferDirectory(const char* folder) {
  if (IsPaused()) m_bufferDirectory = folder ? folder : "";
}
void UploadManager::SetParentURL(const char* url) {
  if (IsPaused()) m_parentURL = url ? url : "";
}
void UploadManager::SetRootURL(const char* url) {
  if (IsPaused()) m_rootURL = url ? url : "";
}
void UploadManager::SetChunkSize(unsigned long size) {
  if (IsPaused()) m_chunkSize = static_cast<std::uint32_t>(size);
}
void UploadManager::SetThrottleKBPS(unsigned long long kbps) {
  if (IsPaused()) m_throttleKBPS = kbps;
}
void UploadManager::SetCleanupHours(unsigned long hours) {
  if (IsPaused()) m_cleanupHours = static_cast<std::uint32_t>(hours);
}
void UploadManager::SetAuthHandler(const char* proxyUser, const char* proxyPassword, const char*, const char*,
                                   const char* proxyHost, unsigned short proxyPort) {
  m_auth.Set(proxyUser, proxyPassword, "", "", proxyHost, proxyPort);
}

FileLocation UploadManager::GetBufferDirectory(const char* sub) const {
  return FileLocation(FileLocation(m_bufferDirectory.Text()), sub);
}

// The cast comes before the multiplication because one hour is already 3600000000 microseconds,
// more than a signed 32-bit value holds.
TimeInterval UploadManager::GetCleanupInterval() const {
  return TimeInterval(static_cast<std::int64_t>(m_cleanupHours) * 3600 * 1000000);
}

bool UploadManager::AbortFlagChecker() { return g_installed && g_installed->InterruptRequested(); }
bool UploadManager::IsUploadManagerInstalled() { return g_installed != nullptr; }
// Call this only while IsUploadManagerInstalled() is true; there is no null check.
UploadManager& UploadManager::GetUploadManager() { return *g_installed; }

void UploadManager::CheckInterrupt() const {
  if (InterruptRequested()) throw InterruptWorkException();
}

std::uint32_t UploadManager::DoWork() {
  if (m_rootURL.GetLength() == 0) return 1000;
  // Noted before the step runs, because UploadChunk can move m_index and the handler below must
  // know which step failed.
  const bool chunk = m_index < m_files.size();
  try {
    const std::uint32_t delay = chunk ? UploadChunk() : BuildFileList();
    m_exceptionBackoff = 0;
    return delay;
  } catch (const InterruptWorkException&) {
    // An interrupt is no file error: handled below, it would skip the current file and raise the
    // backoff.
    throw;
  } catch (...) {
    m_connection.reset();
    // A file that throws is passed over until the next list is built, whereas a refused post
    // leaves m_index alone and the same file is tried again.
    if (chunk) {
      ++m_index;
      m_offset = 0;
    } else {
      m_files.clear();
      m_index = 0;
      m_offset = 0;
    }
    m_exceptionBackoff = Grow(m_exceptionBackoff);
    return m_exceptionBackoff;
  }
}

std::uint32_t UploadManager::BuildFileList() {
  const TimeMark start = TimeMark::Now();
  m_files.clear();
  m_index = 0;
  m_offset = 0;
  try {
    const FileLocation folder = GetBufferDirectory("sha1");
    std::vector<std::string> doomed;
    if (DIR* dir = ::opendir(folder.FullPathName())) {
      std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
      while (const dirent* entry = ::readdir(dir)) {
        CheckInterrupt();
        const char* name = entry->d_name;
        // A digest name behind an underscore is never queued; it is only removed once its
        // modification time is older than the cleanup interval.
        const bool placing = name[0] == '_';
        if (!IsQueueDigestName(placing ? name + 1 : name)) continue;
        struct stat info;
        const FileLocation location(folder, name);
        if (::lstat(location.FullPathName(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const Instant modified(static_cast<std::int64_t>(info.st_mtime) * 1000000);
        if (placing) {
          if (Now() - modified > GetCleanupInterval()) doomed.emplace_back(name);
        } else {
          m_files.push_back({Stringy(name), modified});
        }
      }
    }
    // Unlinking waits until the directory has been read, so that the folder does not change under
    // readdir().
    for (const std::string& name : doomed) {
      CheckInterrupt();
      ::unlink(FileLocation(folder, name.c_str()).FullPathName());
    }
    // Oldest files go first; equal times keep the order in which the directory gave them.
    std::stable_sort(m_files.begin(), m_files.end(),
                     [](const QueuedFile& a, const QueuedFile& b) { return a.modified < b.modified; });
  } catch (...) {
    m_files.clear();
    m_index = 0;
    m_offset = 0;
  }
  const std::int64_t elapsedMs = (TimeMark::Now() - start).Microseconds() / 1000;
  // Waiting 100 times the scan time keeps scanning near one percent of the load: 50 ms gives 5000
  // ms, 5 ms is raised to 1000, and 2 s is cut to 100000.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(elapsedMs * 100, 1000, 100000));
}

std::uint32_t UploadManager::UploadChunk() {
  if (m_index >= m_files.size()) return 1000;
  const QueuedFile& file = m_files[m_index];
  std::uint64_t throttle = m_throttleKBPS * 1024;
  std::uint64_t chunk = m_chunkSize ? m_chunkSize : kDefaultChunkSize;
  // Offset 0 means a new or restarted file. It opens with a probe of 200 bytes, whose reply can
  // move m_offset far ahead if the server already holds more.
  if (m_offset == 0) {
    m_fileStart = ThrottleNow();
    m_bytesSent = 0;
    chunk = kProbeSize;
  }
  if (m_serverChunkLimit != 0 && chunk > m_serverChunkLimit) chunk = m_serverChunkLimit;

  const FileLocation source(GetBufferDirectory("sha1"), file.name.Text());
  Descriptor in;
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO,
  // which the S_ISREG test then rejects.
  in.fd = ::open(source.FullPathName(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  struct stat info;
  if (in.fd < 0 || ::fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode)) throw FileIOError();
  m_length = static_cast<std::uint64_t>(info.st_size);
  // A server that claims more than the file holds is not to be believed.
  if (m_offset > m_length) throw FileIOError();
  if (m_length - m_offset < chunk) chunk = m_length - m_offset;
  const std::uint64_t first = m_offset;
  // The end is inclusive: offset 200 with 131072 bytes gives 200 to 131271. It is signed because
  // an empty file gives first 0 and last -1.
  const std::int64_t last = static_cast<std::int64_t>(m_offset + chunk) - 1;

  const bool ownChunk = *m_chunkLocation.FullPathName() != 0;
  std::unique_ptr<TemporaryFileLocation> temporary;
  if (!ownChunk) temporary = std::make_unique<TemporaryFileLocation>();
  const FileLocation& chunkFile = ownChunk ? m_chunkLocation : temporary->Location();
  // Declared after temporary, so it is destroyed first, while the location it refers to still
  // exists.
  struct Remover {
    const FileLocation& location;
    ~Remover() { ::unlink(location.FullPathName()); }
  } remover{chunkFile};
  CopyChunk(in.fd, first, chunk, chunkFile);
  m_bytesSent += chunk;

  // A file that starts (or starts over) gets a connection of its own.
  if (first == 0 || !m_connection) m_connection = std::make_unique<KeptConnection>();
  const Stringy url = GetParentURL("sha1", file.name.Text(), first, last, m_length);
  char value[1024] = {};
  int status = 0;
  const int result = m_connection->Post(url.Text(), chunkFile.FullPathName(), "", "x-kld-upload-result:", value,
                                        sizeof value, status, m_auth, &UploadManager::AbortFlagChecker);
  std::uint32_t delay;
  if (ParseResult(result, status, value, file.name.Text())) {
    // The server's rate can only lower a local throttle; with none set it has no effect.
    if (m_serverRate != 0 && throttle != 0 && throttle > m_serverRate) throttle = m_serverRate;
    delay = 0;
    if (throttle != 0) {
      // Time the bytes sent should have taken, in microseconds. At 102400 bytes per second, 131272
      // bytes need 1281 ms; if 281 ms have passed, the delay is 1000 ms.
      const std::int64_t expected = static_cast<std::int64_t>(m_bytesSent * 1000 / throttle) * 1000;
      const std::int64_t elapsed = ThrottleNow() - m_fileStart;
      delay = expected > elapsed ? static_cast<std::uint32_t>(std::min<std::int64_t>((expected - elapsed) / 1000, kMaxDelay)) : 0;
    }
    // A successful probe does not clear the backoff. Otherwise a file whose probe passes but whose
    // next chunk fails would retry at 1000 ms forever instead of slowing down.
    if (m_offset != kProbeSize) m_failureBackoff = 0;
    delay = std::max<std::uint32_t>(delay, 100);
  } else {
    m_failureBackoff = Grow(m_failureBackoff);
    m_offset = 0;
    m_connection.reset();
    delay = m_failureBackoff;
  }
  return std::min(delay, kMaxDelay);
}

void UploadManager::CopyChunk(int in, std::uint64_t first, std::uint64_t count, const FileLocation& chunkFile) const {
  ::unlink(chunkFile.FullPathName());
  Descriptor out;
  out.fd = ::open(chunkFile.FullPathName(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out.fd < 0) throw FileIOError();
  // The chunk goes over in pieces of at most 1024 bytes, each after a look
  // at the pause and shutdown requests; the files are read and written a
  // block of pieces at a time.
  std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlockBytes, count)));
  for (std::uint64_t done = 0; done < count;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), count - done));
    for (std::size_t piece = 0; piece < want; piece += kCopyPieceBytes) CheckInterrupt();
    for (std::size_t got = 0; got < want;) {
      const ssize_t n = ::pread(in, block.data() + got, want - got, static_cast<off_t>(first + done + got));
      // End of file counts as an error too: the file has become shorter since its size was taken.
      if (n <= 0) throw FileIOError();
      got += static_cast<std::size_t>(n);
    }
    for (std::size_t put = 0; put < want;) {
      const ssize_t n = ::write(out.fd, block.data() + put, want - put);
      if (n <= 0) throw FileIOError();
      put += static_cast<std::size_t>(n);
    }
    done += want;
  }
  // close() can report a late write error, so it is checked here. Setting fd to -1 keeps
  // Descriptor from closing the number again.
  if (::close(out.fd) != 0) {
    out.fd = -1;
    throw FileIOError();
  }
  out.fd = -1;
}

Stringy UploadManager::GetParentURL(const char* key, const char* name, std::uint64_t first, std::int64_t last,
                                    std::uint64_t length) const {
  std::string base = m_parentURL.Text();
  // A parent URL starting with "http" in any case stands alone; otherwise the root goes in front.
  // The query ends like "?sha1=<name>&range=0,199,5000" for the probe of a 5000-byte file.
  if (strncasecmp(base.c_str(), "http", 4) != 0) base = std::string(m_rootURL.Text()) + base;
  char range[80];
  std::snprintf(range, sizeof range, "&range=%" PRIu64 ",%" PRId64 ",%" PRIu64, first, last, length);
  return Stringy((base + "?" + key + "=" + name + range).c_str());
}

// Expects "Success=<held>,<rate>,<limit>", for example "Success=131272,0,65536". Both commas are
// required, and the upload state stays untouched until they are found. m_lastResult gets the held
// count, or a negative code for the failure.
bool UploadManager::ParseResult(int postResult, int status, const char* value, const char* name) {
  if (postResult != 0) {
    m_lastResult = -std::labs(static_cast<long>(postResult));
    return false;
  }
  if (status != 200) {
    m_lastResult = -static_cast<long>(status);
    return false;
  }
  if (!value || strncasecmp(value, "Success=", 8) != 0) {
    m_lastResult = -1;
    return false;
  }
  const char* text = value + 8;
  const long long held = std::atoll(text);
  const char* comma = std::strchr(text, ',');
  if (!comma) {
    m_lastResult = -2;
    return false;
  }
  const long long rate = std::atoll(comma + 1);
  const char* second = std::strchr(comma + 1, ',');
  if (!second) {
    m_lastResult = -3;
    return false;
  }
  const int limit = std::atoi(second + 1);
  // A negative count reads as past the end: the next chunk skips the file.
  m_offset = held < 0 ? UINT64_MAX : static_cast<std::uint64_t>(held);
  m_serverRate = rate < 0 ? 0 : static_cast<std::uint64_t>(rate);
  m_serverChunkLimit = limit < 0 ? 0 : static_cast<std::uint32_t>(limit);
  m_lastResult = static_cast<long>(std::min<std::uint64_t>(m_offset, INT32_MAX));
  // m_length was set by UploadChunk for this same file. Only a count equal to it deletes the local
  // file; a smaller one makes the next chunk start there.
  if (m_offset == m_length) {
    m_connection.reset();
    FileUtilities::DeleteFile(FileLocation(GetBufferDirectory("sha1"), name));
    ++m_index;
    m_offset = 0;
  }
  return true;
}
