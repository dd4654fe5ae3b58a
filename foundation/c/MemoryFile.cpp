#include "MemoryFile.h"

#include <cstring>
#include <limits>

#include "Buffer.h"
#include "FileErrors.h"
#include "FileReader.h"
#include "FileType.h"
#include "FileUtilities.h"
#include "FileWriter.h"

MemoryFile::MemoryFile(const FileLocation& location, std::uint32_t capacity)
    : m_location(&location), m_capacity(capacity == 0 ? 1 : capacity) {
  m_buffer.reset(new u8[m_capacity]);
}

MemoryFile::~MemoryFile() {
  try {
    m_file.Close();
  } catch (...) {
  }
  if (m_kept) return;
  try {
    FileUtilities::ForceNonexistence(*m_location);
  } catch (...) {
  }
}

MemoryFile& MemoryFile::operator<<(ConstData bytes) {
  if (m_kept) throw FileNotOpenError();
  // The new length, plus one, must fit in 32 bits.
  const std::uint64_t end = std::uint64_t{m_position} + bytes.Length();
  if (end >= std::numeric_limits<std::uint32_t>::max()) throw FileSizeOverflow();
  if (m_inFile) {
    WriteInFile(bytes);
  } else if (bytes.Length() < m_capacity - m_position) {
    // In memory the position stays below the capacity, so there is room for
    // at least one byte; a write that would fill the buffer spills instead.
    if (!bytes.Empty()) std::memcpy(m_buffer.get() + m_position, bytes.m_start, bytes.Length());
  } else {
    Spill(bytes);
  }
  m_position = static_cast<std::uint32_t>(end);
  m_length = m_position;
  return *this;
}

// The file receives what lies before the position, then the bytes. What lay
// beyond the position in the buffer is no longer content.
void MemoryFile::Spill(ConstData bytes) {
  // A failed open made nothing: the file at the location is left as it was.
  m_file.OpenNewOrAsNew(*m_location, AdviceFileTypes::Text());
  try {
    FileWriter writer(m_file, 0);
    writer << ConstData(m_buffer.get(), m_position);
    writer << bytes;
  } catch (...) {
    Discard();
    throw;
  }
  m_inFile = true;
}

void MemoryFile::WriteInFile(ConstData bytes) {
  const std::uint64_t end = std::uint64_t{m_position} + bytes.Length();
  try {
    FileWriter writer(m_file, m_position);
    writer << bytes;
    // The file holds exactly the content: drop an older, longer tail.
    if (end < m_length) m_file.SetLength(end);
  } catch (...) {
    DiscardContent();
    throw;
  }
}

void MemoryFile::Start() { m_position = 0; }

void MemoryFile::Truncate(std::uint32_t length) {
  if (m_kept) throw FileNotOpenError();
  if (length >= m_length) {
    m_position = m_length;
    return;
  }
  if (m_inFile) {
    try {
      m_file.SetLength(length);
    } catch (...) {
      DiscardContent();
      throw;
    }
  }
  m_position = m_length = length;
}

const MemoryFile& MemoryFile::operator>>(Buffer& buffer) const {
  if (!m_inFile) {
    if (m_position >= m_length) throw EndOfFileError();
    std::size_t count = m_length - m_position;
    if (count > buffer.UnusedLength()) count = buffer.UnusedLength();
    if (count > 0) std::memcpy(buffer.m_next, m_buffer.get() + m_position, count);
    buffer.m_next += count;
    m_position += static_cast<std::uint32_t>(count);
    return *this;
  }
  if (m_kept) throw FileNotOpenError();
  if (m_position >= m_length) return *this;
  std::size_t room = m_length - m_position;
  if (room > buffer.UnusedLength()) room = buffer.UnusedLength();
  if (room == 0) return *this;
  // Never more than the content, whatever else the file holds.
  Buffer window(Data(buffer.m_next, room));
  FileReader reader(m_file, m_position);
  reader >> window;
  // The file was cut short by someone else: say so rather than let a reading
  // loop wait for bytes that will not come.
  if (window.m_next == buffer.m_next) throw EndOfFileError();
  buffer.m_next = window.m_next;
  m_position = static_cast<std::uint32_t>(reader.Position());
  return *this;
}

void MemoryFile::WriteToFile() {
  if (m_kept) return;
  if (m_inFile) {
    try {
      m_file.Close();
    } catch (...) {
      DiscardContent();
      throw;
    }
  } else {
    m_file.OpenNewOrAsNew(*m_location, AdviceFileTypes::Text());
    try {
      FileWriter writer(m_file, 0);
      writer << ConstData(m_buffer.get(), m_length);
      m_file.Close();
    } catch (...) {
      Discard();
      throw;
    }
  }
  m_kept = true;
}

void MemoryFile::DiscardContent() noexcept {
  Discard();
  m_inFile = false;
  m_position = 0;
  m_length = 0;
}

void MemoryFile::Discard() noexcept {
  try {
    m_file.Close();
  } catch (...) {
  }
  try {
    FileUtilities::ForceNonexistence(*m_location);
  } catch (...) {
  }
}

// --- MemoryFileCloser --------------------------------------------------------

// The empty write ends the old content at the start, so that an empty stream
// leaves empty content rather than the old one.
void MemoryFileCloser::Start(std::uint32_t) {
  m_target->Start();
  *m_target << ConstData();
}

void MemoryFileCloser::Receive(ConstData bytes) { *m_target << bytes; }

void MemoryFileCloser::ReceiveLineBreak(Range<std::uint32_t>) { *m_target << m_lineBreak; }

void MemoryFileCloser::ReceiveEnd(std::uint32_t) {}

const ConstData& MemoryFileCloser::cr() {
  static const ConstData text("\r");
  return text;
}

const ConstData& MemoryFileCloser::lf() {
  static const ConstData text("\n");
  return text;
}

const ConstData& MemoryFileCloser::crlf() {
  static const ConstData text("\r\n");
  return text;
}

const ConstData& MemoryFileCloser::space() {
  static const ConstData text(" ");
  return text;
}

const ConstData& MemoryFileCloser::nothing() {
  static const ConstData text("");
  return text;
}
