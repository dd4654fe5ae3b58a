// Positioned reading: FileReader and FileReadingLoop.
//
// A FileReader keeps its own 64-bit position on a handle it does not own and
// seeks to it before every read, so several readers (and writers) may share
// one handle from one thread without disturbing each other. The handle must
// outlive the reader. Binding asks the handle's Length() once, so binding to
// a closed handle throws FileNotOpenError. Failures throw through the
// reader's errno table (FileErrors::Mapping::Reader); an exact read that
// finds fewer bytes throws EndOfFileError with the position advanced past
// what was read. Using an unbound reader throws FileNotOpenError.
//
// FileReadingLoop reads a byte range [first, last) chunk by chunk into a
// buffer its caller owns; a step that finds the file ended before the range
// did throws FileReadingLoopEndOfFileError (not a FileIOError).
#pragma once

#include <cstdint>

#include "Buffer.h"
#include "FileHandle.h"
#include "Range.h"

class FileReader {
public:
  // Unbound, position 0.
  FileReader();
  FileReader(const FileReadingPath& path, std::uint64_t position);
  // Binds again and clears the probe state, as construction does.
  void Start(const FileReadingPath& path, std::uint64_t position);

  std::uint64_t Position() const { return m_position; }
  // The next read happens at position; forgets what any probe found.
  void SetPosition(std::uint64_t position);

  // Whether bytes remain at the position: against the handle's length asked
  // afresh (a growing file is read to its new end), or, where the length is
  // unavailable, by probing one byte (which is read again by the next read).
  bool Unfinished() const;
  bool Finished() const { return !Unfinished(); }

  // Reads what is there, up to the free space of the buffer, in one read
  // call; advances the buffer's cursor and the position. End of file puts
  // nothing and is not an error.
  const FileReader& operator>>(Buffer& buffer) const;
  // Reads exactly the length of the view; an empty view does nothing, not
  // even a seek. Fewer bytes: EndOfFileError.
  const FileReader& operator>>(Data bytes) const;

  // The reader's errno table (FileErrors::cShortRead gives EndOfFileError).
  void ThrowError(int error) const;

private:
  int BoundDescriptor() const;
  void SeekToPosition(int descriptor) const;

  const FileReadingPath* m_path = nullptr;
  mutable std::uint64_t m_position = 0;
  mutable bool m_peeked = false;
  mutable bool m_exhausted = false;
};

class FileReadingLoop {
public:
  // Not started: remaining 0, so finished.
  explicit FileReadingLoop(Data buffer);
  // [first, end of file), [first, last), or the range as one value. Each
  // reads the first chunk at once when the range is not empty.
  FileReadingLoop(Data buffer, const FileReadingPath& path, std::uint64_t first);
  FileReadingLoop(Data buffer, const FileReadingPath& path, std::uint64_t first, std::uint64_t last);
  FileReadingLoop(Data buffer, const FileReadingPath& path, Range<std::uint64_t> range);

  void Start(const FileReadingPath& path, std::uint64_t first);
  void Start(const FileReadingPath& path, std::uint64_t first, std::uint64_t last);
  void Start(const FileReadingPath& path, Range<std::uint64_t> range);

  // Consumes the current chunk and reads the next one while bytes of the
  // range remain.
  FileReadingLoop& operator++();

  // The bytes of the last step, at the start of the caller's buffer.
  ConstData Chunk() const { return m_chunk; }
  // Bytes of the range not yet consumed, the current chunk included.
  std::uint64_t Remaining() const { return m_remaining; }
  bool Unfinished() const { return m_remaining > 0; }
  bool Finished() const { return m_remaining == 0; }

private:
  void ReadChunk();

  Data m_buffer;
  FileReader m_reader;
  ConstData m_chunk;
  std::uint64_t m_remaining = 0;
};
