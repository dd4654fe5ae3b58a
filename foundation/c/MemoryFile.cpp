#include "MemoryFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "FileErrors.h"
#include "FileReader.h"
#include "FileType.h"
#include "FileUtilities.h"
#include "FileUtilitiesPL.h"
#include "FileWriter.h"

namespace {

// Enough draws that only a folder where nothing can be created runs out.
constexpr int kNameDraws = 1000;

// The folder of the location as a text that FileUtilitiesPL joins a name to:
// the text before the last "/" (empty for a file directly below the root),
// or "." for a bare name.
FileLocation FolderOf(const FileLocation& location) {
  const std::string path = location.FullPathName();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return FileLocation(".");
  FileLocation folder;
  folder.SetFullPathName(path.substr(0, slash).c_str());
  return folder;
}

}  // namespace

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
  DiscardWorkingFile();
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
  if (m_where == Where::Memory) {
    // In memory the length stays below the capacity, so this is at least 1.
    if (bytes.Length() < m_capacity - m_position) {
      if (!bytes.Empty()) std::memcpy(m_buffer.get() + m_position, bytes.m_start, bytes.Length());
    } else {
      Spill(bytes);
    }
  } else {
    WriteInFile(bytes);
  }
  m_position = static_cast<std::uint32_t>(end);
  m_length = m_position;
  return *this;
}

// The content becomes what lies before the position followed by the bytes,
// in the working file.
void MemoryFile::Spill(ConstData bytes) {
  OpenWorkingFile();
  try {
    FileWriter writer(m_file, 0);
    writer << ConstData(m_buffer.get(), m_position);
    writer << bytes;
  } catch (...) {
    DiscardWorkingFile();
    throw;
  }
  m_where = Where::File;
}

void MemoryFile::WriteInFile(ConstData bytes) {
  const std::uint64_t end = std::uint64_t{m_position} + bytes.Length();
  try {
    FileWriter writer(m_file, m_position);
    writer << bytes;
    if (end < m_length) m_file.SetLength(end);
  } catch (...) {
    DiscardWorkingFile();
    Empty();
    throw;
  }
}

void MemoryFile::Start() { m_position = 0; }

const MemoryFile& MemoryFile::operator>>(Buffer& buffer) const {
  if (m_where == Where::Kept) throw FileNotOpenError();
  if (m_where == Where::Memory) {
    if (m_position >= m_length) throw EndOfFileError();
    std::size_t count = m_length - m_position;
    if (count > buffer.UnusedLength()) count = buffer.UnusedLength();
    if (count > 0) std::memcpy(buffer.m_next, m_buffer.get() + m_position, count);
    buffer.m_next += count;
    m_position += static_cast<std::uint32_t>(count);
    return *this;
  }
  if (m_position >= m_length) return *this;
  std::size_t room = m_length - m_position;
  if (room > buffer.UnusedLength()) room = buffer.UnusedLength();
  Buffer window(Data(buffer.m_next, room));
  FileReader reader(m_file, m_position);
  reader >> window;
  buffer.m_next = window.m_next;
  m_position = static_cast<std::uint32_t>(reader.Position());
  return *this;
}

void MemoryFile::WriteToFile() {
  if (m_where == Where::Kept) return;
  const bool wasOnDisk = m_where == Where::File;
  if (!wasOnDisk) {
    OpenWorkingFile();
    try {
      FileWriter writer(m_file, 0);
      writer << ConstData(m_buffer.get(), m_length);
    } catch (...) {
      DiscardWorkingFile();
      throw;
    }
  }
  try {
    m_file.Flush();
    m_file.Close();
    if (std::rename(m_workingFile.FullPathName(), m_location->FullPathName()) != 0) {
      FileUtilities::ThrowError(errno);
    }
  } catch (...) {
    DiscardWorkingFile();
    if (wasOnDisk) Empty();
    throw;
  }
  m_workingFile = FileLocation();
  m_kept = true;
  if (wasOnDisk) m_where = Where::Kept;
}

// Created exclusively, so nothing already in the folder (a file, a planted
// link) is reused or followed; a name taken meanwhile is drawn again.
void MemoryFile::OpenWorkingFile() {
  if (m_location->FullPathName()[0] == '\0') throw FileNotFoundError();
  const FileLocation folder = FolderOf(*m_location);
  for (int draw = 1;; ++draw) {
    FileLocation candidate = FileUtilitiesPL::GetTemporaryFileLocation(folder);
    try {
      m_file.OpenNew(candidate, AdviceFileTypes::Text());
      m_workingFile = candidate;
      return;
    } catch (const FileExistsError&) {
      if (draw == kNameDraws) throw;
    }
  }
}

void MemoryFile::DiscardWorkingFile() noexcept {
  try {
    m_file.Close();
  } catch (...) {
  }
  if (m_workingFile.FullPathName()[0] != '\0') {
    try {
      FileUtilities::ForceNonexistence(m_workingFile);
    } catch (...) {
    }
  }
  m_workingFile = FileLocation();
}

void MemoryFile::Empty() noexcept {
  m_where = Where::Memory;
  m_position = 0;
  m_length = 0;
}

// --- MemoryFileCloser --------------------------------------------------------

void MemoryFileCloser::Start(std::uint32_t) { m_target->Start(); }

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
