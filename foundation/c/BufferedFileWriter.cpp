/*
 * Gathers small pieces in m_pending and writes them to the file as larger blocks.
 */
#include "BufferedFileWriter.h"

BufferedFileWriter::BufferedFileWriter() = default;

BufferedFileWriter::BufferedFileWriter(const FileWritingPath& path, std::uint64_t position)
    : FileWriter(path, position) {
  m_pending.reserve(cBlockBytes);
}

void BufferedFileWriter::Start(const FileWritingPath& path, std::uint64_t position) {
  // Bytes still pending from before are dropped, not written to either file.
  m_pending.clear();
  FileWriter::Start(path, position);
}

FileWriter& BufferedFileWriter::operator<<(ConstData bytes) {
  // What is pending goes out first, which keeps the bytes in order even when the new piece
  // bypasses m_pending below.
  if (m_pending.size() + bytes.Length() > cBlockBytes) Flush();
  if (bytes.Length() >= cBlockBytes) return FileWriter::operator<<(bytes);
  m_pending.insert(m_pending.end(), bytes.m_start, bytes.m_end);
  return *this;
}

void BufferedFileWriter::Flush() {
  if (m_pending.empty()) return;
  // Emptied first: after a failed write nothing is written twice.
  std::vector<u8> block;
  block.swap(m_pending);
  m_pending.reserve(cBlockBytes);
  FileWriter::operator<<(ConstData(block.data(), block.size()));
}
