#include "FileReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace {

int LastError() { return errno != 0 ? errno : EIO; }

constexpr std::uint64_t cLargestOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

}  // namespace

// --- FileReader --------------------------------------------------------------

FileReader::FileReader() = default;

FileReader::FileReader(const FileReadingPath& path, std::uint64_t position) { Start(path, position); }

void FileReader::Start(const FileReadingPath& path, std::uint64_t position) {
  m_path = &path;
  m_position = position;
  m_peeked = false;
  m_exhausted = false;
  // Asked once so that a closed handle is refused now and a special file is
  // marked as having no length.
  path.Length();
}

void FileReader::SetPosition(std::uint64_t position) {
  m_position = position;
  m_peeked = false;
  m_exhausted = false;
}

int FileReader::BoundDescriptor() const {
  if (m_path == nullptr) throw FileNotOpenError();
  return m_path->Descriptor();
}

void FileReader::SeekToPosition(int descriptor) const {
  if (m_position > cLargestOffset) ThrowError(EINVAL);
  if (::lseek(descriptor, static_cast<off_t>(m_position), SEEK_SET) == -1) ThrowError(LastError());
}

bool FileReader::Unfinished() const {
  const int descriptor = BoundDescriptor();
  const std::uint64_t length = m_path->Length();
  if (length != FileReadingPath::cUnavailableLength) return m_position < length;

  if (m_exhausted) return false;
  if (m_peeked) return true;
  unsigned char probe = 0;
  if (m_position > cLargestOffset || ::lseek(descriptor, static_cast<off_t>(m_position), SEEK_SET) == -1 ||
      ::read(descriptor, &probe, 1) != 1) {
    m_exhausted = true;
    return false;
  }
  m_peeked = true;
  return true;
}

const FileReader& FileReader::operator>>(Buffer& buffer) const {
  const int descriptor = BoundDescriptor();
  m_peeked = false;
  if (m_position > cLargestOffset) ThrowError(EINVAL);
  // One call in place of a seek and a read: the position is this reader's,
  // whatever else moved the descriptor's offset.
  const ssize_t count = ::pread(descriptor, buffer.m_next, buffer.UnusedLength(), static_cast<off_t>(m_position));
  if (count == -1) ThrowError(LastError());
  m_position += static_cast<std::uint64_t>(count);
  buffer.m_next += count;
  return *this;
}

const FileReader& FileReader::operator>>(Data bytes) const {
  if (bytes.Empty()) return *this;
  const int descriptor = BoundDescriptor();
  m_peeked = false;
  SeekToPosition(descriptor);
  // One call reads the whole view unless the file ends first; more calls are
  // needed only where one read cannot return it all (Linux stops a single
  // read near 2 GiB).
  u8* next = bytes.m_start;
  while (next != bytes.m_end) {
    const ssize_t count = ::read(descriptor, next, static_cast<std::size_t>(bytes.m_end - next));
    if (count == -1) ThrowError(LastError());
    if (count == 0) break;
    next += count;
    m_position += static_cast<std::uint64_t>(count);
  }
  if (next != bytes.m_end) ThrowError(FileErrors::cShortRead);
  return *this;
}

void FileReader::ThrowError(int error) const { FileErrors::Throw(FileErrors::Mapping::Reader, error); }

// --- FileReadingLoop ---------------------------------------------------------

FileReadingLoop::FileReadingLoop(Data buffer) : m_buffer(buffer) {}

FileReadingLoop::FileReadingLoop(Data buffer, const FileReadingPath& path, std::uint64_t first) : m_buffer(buffer) {
  Start(path, first);
}

FileReadingLoop::FileReadingLoop(Data buffer, const FileReadingPath& path, std::uint64_t first, std::uint64_t last)
    : m_buffer(buffer) {
  Start(path, first, last);
}

FileReadingLoop::FileReadingLoop(Data buffer, const FileReadingPath& path, Range<std::uint64_t> range)
    : m_buffer(buffer) {
  Start(path, range);
}

void FileReadingLoop::Start(const FileReadingPath& path, std::uint64_t first) { Start(path, first, path.Length()); }

void FileReadingLoop::Start(const FileReadingPath& path, std::uint64_t first, std::uint64_t last) {
  m_reader.Start(path, first);
  m_chunk = ConstData();
  m_remaining = last - first;
  if (m_remaining > 0) ReadChunk();
}

void FileReadingLoop::Start(const FileReadingPath& path, Range<std::uint64_t> range) {
  Start(path, range.first, range.last);
}

FileReadingLoop& FileReadingLoop::operator++() {
  m_remaining -= m_chunk.Length();
  m_chunk = ConstData();
  if (m_remaining > 0) ReadChunk();
  return *this;
}

void FileReadingLoop::ReadChunk() {
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, m_buffer.Length()));
  // A read that finds nothing is the end of the file, found without asking
  // the file's length before every chunk; an empty buffer reads nothing, so
  // only there the length is asked.
  if (room == 0 && m_reader.Finished()) throw FileReadingLoopEndOfFileError();
  Buffer window(m_buffer.m_start, room);
  m_reader >> window;
  m_chunk = window.Written();
  if (m_chunk.Empty() && room > 0) throw FileReadingLoopEndOfFileError();
}
