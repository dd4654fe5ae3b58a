/*
 * Reads one section of a file through a borrowed FileReader, starting wherever that reader stands,
 * and counts the bytes taken. Start must bind a reader before any read, and the reader must
 * outlive its use here. A section is either limited to a length or runs to the end of the file.
 */
#include "FileSectionReader.h"

#include "FileErrors.h"

FileSectionReader::FileSectionReader(FileReader& reader) { Start(reader); }

FileSectionReader::FileSectionReader(FileReader& reader, std::uint64_t length) { Start(reader, length); }

void FileSectionReader::Start(FileReader& reader) {
  m_reader = &reader;
  m_unlimited = true;
  m_length = 0;
  m_consumed = 0;
}

void FileSectionReader::Start(FileReader& reader, std::uint64_t length) {
  m_reader = &reader;
  m_unlimited = false;
  m_length = length;
  m_consumed = 0;
}

const FileReader& FileSectionReader::Reader() const {
  if (!m_reader) throw FileNotOpenError();
  return *m_reader;
}

bool FileSectionReader::Unfinished() const {
  if (!m_reader || m_reader->Finished()) return false;
  return m_unlimited || m_consumed < m_length;
}

FileSectionReader& FileSectionReader::operator>>(Buffer& buffer) {
  const FileReader& reader = Reader();
  std::uint64_t room = buffer.UnusedLength();
  // The section's end fits in the buffer, so exactly the rest is read: with 10 bytes left and room
  // for 64, count is 10. A file that ends sooner makes this read throw.
  if (!m_unlimited && room >= RemainingLength()) {
    std::size_t count = static_cast<std::size_t>(RemainingLength());
    reader >> Data(buffer.m_next, count);
    buffer.m_next += count;
    m_consumed += count;
    return *this;
  }
  if (m_unlimited) {
    std::size_t before = buffer.UsedLength();
    reader >> buffer;
    m_consumed += buffer.UsedLength() - before;
    return *this;
  }
  // One read may return fewer bytes than are there; only a read that finds
  // nothing means the file ended inside the section.
  while (!buffer.Exhausted()) {
    std::size_t before = buffer.UsedLength();
    reader >> buffer;
    std::size_t got = buffer.UsedLength() - before;
    m_consumed += got;
    if (got == 0) throw UnexpectedEndOfSection();
  }
  return *this;
}

FileSectionReader& FileSectionReader::operator>>(Data bytes) {
  const FileReader& reader = Reader();
  // Refused before reading, so neither the reader nor the count moves.
  if (!m_unlimited && bytes.Length() > RemainingLength()) throw UnexpectedEndOfSection();
  reader >> bytes;
  m_consumed += bytes.Length();
  return *this;
}
