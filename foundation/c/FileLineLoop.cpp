#include "FileLineLoop.h"

#include <cstring>

#include "Buffer.h"

namespace {

constexpr u8 kCR = '\r';
constexpr u8 kLF = '\n';

bool IsBreak(u8 byte) { return byte == kCR || byte == kLF; }

}  // namespace

FileLineLoop::FileLineLoop(Data storage) : m_storage(storage) {}

FileLineLoop::FileLineLoop(Data storage, const FileReadingPath& path, std::uint64_t start) : m_storage(storage) {
  Start(path, start);
}

void FileLineLoop::Start(const FileReadingPath& path, std::uint64_t start) {
  if (m_storage.Empty()) throw DataOverflow();
  m_reader.Start(path, start);
  ReadFromFile(m_storage);
  ScanForLine(m_storage.m_start, m_storage.m_start);
  CompleteLine();
}

FileLineLoop& FileLineLoop::operator++() {
  if (m_filled == nullptr) return *this;
  const u8* next = m_lineEnding.m_end;
  ScanForLine(next, next);
  CompleteLine();
  return *this;
}

bool FileLineLoop::Finished() const {
  if (m_filled == nullptr) return true;
  return m_line.m_start == m_filled && m_reader.Finished();
}

const u8* FileLineLoop::FindLineEnd(ConstData bytes) {
  const u8* p = bytes.m_start;
  while (p != bytes.m_end && !IsBreak(*p)) ++p;
  return p;
}

ConstData FileLineLoop::InitialLineEnding(ConstData rest, bool atEnd) {
  const ConstData none(rest.m_start, rest.m_start);
  if (rest.Empty()) return none;
  if (rest.Length() == 1) return atEnd ? rest : none;
  if (IsBreak(rest[1]) && rest[1] != rest[0]) return rest.Sub(0, 2);
  return rest.Sub(0, 1);
}

// One read call may return less than asked without the file having ended
// (a pipe, say), so reading goes on until the room is full or a read brings
// nothing.
void FileLineLoop::ReadFromFile(Data d) {
  Buffer buffer(d);
  while (!buffer.Exhausted()) {
    const u8* before = buffer.m_next;
    m_reader >> buffer;
    if (buffer.m_next == before) break;
  }
  m_filled = buffer.m_next;
}

void FileLineLoop::ScanForLine(const u8* lineStart, const u8* scanFrom) {
  const u8* end = FindLineEnd(ConstData(scanFrom, m_filled));
  m_line = ConstData(lineStart, end);
  const ConstData rest(end, m_filled);
  // Whether the file has ended matters only for a lone last break byte.
  m_lineEnding = InitialLineEnding(rest, rest.Length() == 1 && m_reader.Finished());
}

void FileLineLoop::CompleteLine() {
  if (!m_lineEnding.Empty() || m_reader.Finished()) return;
  // The bytes of the line examined so far hold no break byte; the search goes
  // on from the first one not yet examined (the pending break byte, if any).
  const std::size_t examined = m_line.Length();
  if (m_line.m_start != m_storage.m_start) {
    const std::size_t keep = static_cast<std::size_t>(m_filled - m_line.m_start);
    std::memmove(m_storage.m_start, m_line.m_start, keep);
    m_filled = m_storage.m_start + keep;
  } else if (m_filled == m_storage.m_end) {
    // Nothing can be moved and there is no room. A line is given with an
    // empty ending; a lone break byte filling the whole storage is given as
    // a one-byte ending, or the loop would stand still on it.
    if (m_line.Empty() && m_filled != m_storage.m_start) {
      m_lineEnding = ConstData(m_line.m_end, m_line.m_end + 1);
    }
    return;
  }
  if (m_filled != m_storage.m_end) ReadFromFile(Data(m_filled, m_storage.m_end));
  ScanForLine(m_storage.m_start, m_storage.m_start + examined);
  // Refilled to the end with the line at the start: the same single-byte
  // rule applies to a lone break byte that fills the storage.
  if (m_lineEnding.Empty() && m_line.Empty() && m_filled == m_storage.m_end && m_filled != m_storage.m_start) {
    m_lineEnding = ConstData(m_line.m_end, m_line.m_end + 1);
  }
}
