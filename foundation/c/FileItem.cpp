/*
 * Keeps a snapshot of a path's file status and answers questions about it. Get or TryToGet must
 * succeed first, since the getters throw without a successful read. The time setters change only
 * the snapshot until Set writes both times to the file. Checksum reads the contents afresh and
 * needs no snapshot.
 */
#include "FileItem.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ChecksumReceiver.h"
#include "FileHandle.h"
#include "FileReader.h"

namespace {

constexpr std::int64_t cMicrosecondsPerSecond = 1000000;

Instant SecondsToInstant(time_t seconds) {
  return FileTimeToInstant(timearithmetic::Multiply(static_cast<std::int64_t>(seconds), cMicrosecondsPerSecond));
}

time_t InstantToSeconds(Instant time) {
  // Integer division drops the fraction: 2,500,000 microseconds become 2 seconds.
  return static_cast<time_t>(InstantToFileTime(time) / cMicrosecondsPerSecond);
}

// The text after the last "/", or the whole text when it holds none.
const char* LastComponent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

FileItem::FileItem() { std::memset(&m_status, 0, sizeof m_status); }

FileItem::FileItem(const FileLocation& location) : FileItem() { Get(location); }

void FileItem::Get() {
  if (!TryToGet()) throw FileItemError();
}

void FileItem::Get(const FileLocation& location) {
  m_location = location;
  Get();
}

bool FileItem::TryToGet() {
  // Cleared first, so that after a failed stat the getters throw instead of answering with the
  // status of an earlier read.
  m_read = false;
  if (::stat(m_location.FullPathName(), &m_status) != 0) return false;
  m_read = true;
  return true;
}

bool FileItem::TryToGet(const FileLocation& location) {
  m_location = location;
  return TryToGet();
}

void FileItem::RequireRead() const {
  if (!m_read) throw FileItemError();
}

bool FileItem::IsDirectory() const {
  RequireRead();
  return S_ISDIR(m_status.st_mode);
}

bool FileItem::IsFile() const {
  RequireRead();
  return S_ISREG(m_status.st_mode);
}

FileType FileItem::Type() const {
  RequireRead();
  // Judged by the extension in the path alone; the contents are not looked at.
  return AdviceFileTypes::TypeOfExtension(FileExtension(m_location.FullPathName()));
}

const char* FileItem::Name() const {
  RequireRead();
  // Points into the path's own text, so the result lasts no longer than that text.
  return LastComponent(m_location.FullPathName());
}

std::uint64_t FileItem::Length() const {
  RequireRead();
  return static_cast<std::uint64_t>(m_status.st_size);
}

Instant FileItem::ModificationTime() const {
  RequireRead();
  return SecondsToInstant(m_status.st_mtime);
}

Instant FileItem::AccessTime() const {
  RequireRead();
  return SecondsToInstant(m_status.st_atime);
}

bool FileItem::IsReadOnly() const {
  RequireRead();
  // Asked of the system now, not taken from the snapshot. Only EACCES means read-only; another
  // failure, such as a path removed since the read, throws.
  if (::access(m_location.FullPathName(), W_OK) == 0) return false;
  if (errno == EACCES) return true;
  throw FileItemError();
}

void FileItem::SetModificationTime(Instant time) {
  RequireRead();
  m_status.st_mtim.tv_sec = InstantToSeconds(time);
  m_status.st_mtim.tv_nsec = 0;
}

void FileItem::SetAccessTime(Instant time) {
  RequireRead();
  m_status.st_atim.tv_sec = InstantToSeconds(time);
  m_status.st_atim.tv_nsec = 0;
}

void FileItem::Set() const {
  RequireRead();
  // Both times are written, in whole seconds. Setting just one therefore also writes back the
  // snapshot's value of the other, without its fraction of a second.
  struct timeval times[2];
  times[0].tv_sec = m_status.st_atime;
  times[0].tv_usec = 0;
  times[1].tv_sec = m_status.st_mtime;
  times[1].tv_usec = 0;
  if (::utimes(m_location.FullPathName(), times) != 0) throw FileItemError();
}

std::uint32_t FileItem::Checksum() const {
  FileReadingPath path(m_location);
  ChecksumReceiver sum;
  u8 buffer[1024];
  for (FileReadingLoop loop(Data(buffer, sizeof buffer), path, 0); loop.Unfinished(); ++loop) {
    sum.Receive(loop.Chunk());
  }
  return sum.GetSum();
}

Instant FileItem::RoundToFileSystem(Instant time) { return FileTimeToInstant(InstantToFileTime(time)); }

TimeInterval FileItem::GetTimeBias() { return TimeInterval(0); }

namespace {

// The dot is sought only after the last slash, so "a.b/c" gives "c". Only the final extension
// goes: "x/a.tar.gz" gives "a.tar", and ".profile" gives an empty name.
Stringy SimpleNameOf(const char* path) {
  const char* name = LastComponent(path);
  const char* dot = std::strrchr(name, '.');
  std::size_t length = dot ? static_cast<std::size_t>(dot - name) : std::strlen(name);
  return Stringy(name, static_cast<unsigned long>(length));
}

}  // namespace

Stringy SimpleName::Make(const FileLocation& location) { return SimpleNameOf(location.FullPathName()); }

Stringy SimpleName::Make(const Stringy& path) { return SimpleNameOf(path.Text()); }
