/*
 * Writes runs of bytes through a borrowed path's descriptor at a position the writer keeps for
 * itself, so it seeks before every write and does not rely on the descriptor's own offset. The
 * two-argument constructor or Start supplies the path, which must outlive the writing; without
 * one, output that is not empty throws FileNotOpenError.
 */
#include "FileWriter.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

namespace {

int LastError() { return errno != 0 ? errno : EIO; }

constexpr std::uint64_t cLargestOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

}  // namespace

FileWriter::FileWriter() = default;

FileWriter::FileWriter(const FileWritingPath& path, std::uint64_t position) : m_path(&path), m_position(position) {}

FileWriter::~FileWriter() = default;

void FileWriter::Start(const FileWritingPath& path, std::uint64_t position) {
  m_path = &path;
  m_position = position;
}

FileWriter& FileWriter::operator<<(ConstData bytes) {
  if (bytes.Empty()) return *this;
  if (m_path == nullptr) throw FileNotOpenError();
  const int descriptor = m_path->Descriptor();
  const u8* next = bytes.m_start;
  // A short write goes round again from the first unwritten byte. If a later round throws,
  // m_position already counts the bytes written.
  while (next != bytes.m_end) {
    if (m_position > cLargestOffset) ThrowError(EINVAL);
    if (::lseek(descriptor, static_cast<off_t>(m_position), SEEK_SET) == -1) ThrowError(LastError());
    const ssize_t written = ::write(descriptor, next, static_cast<std::size_t>(bytes.m_end - next));
    if (written == -1) ThrowError(LastError());
    next += written;
    m_position += static_cast<std::uint64_t>(written);
  }
  return *this;
}

FileWriter& FileWriter::operator<<(ConstBuffer& buffer) { return *this << buffer.Rest(); }

void FileWriter::ThrowError(int error) const { FileErrors::Throw(FileErrors::Mapping::Writer, error); }
