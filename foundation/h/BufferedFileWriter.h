// BufferedFileWriter: a FileWriter that gathers what it is given and hands
// it to the file in blocks of up to 64 KiB, so that a file written field by
// field costs a few writes instead of one per field.
//
// The bytes reach the file, in order and at the writer's position, when the
// buffer fills and at Flush; until then they are only in memory. Errors are
// those of FileWriter, raised by the write that meets them (the one that
// filled the buffer, or Flush). Bytes not flushed when the writer goes are
// dropped: a writer is flushed at the end of a successful write, never in
// its destructor, which must not throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FileWriter.h"

class BufferedFileWriter : public FileWriter {
public:
  static constexpr std::size_t cBlockBytes = 64 * 1024;

  // Unbound, position 0.
  BufferedFileWriter();
  BufferedFileWriter(const FileWritingPath& path, std::uint64_t position);
  BufferedFileWriter(const BufferedFileWriter&) = delete;
  BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;

  // Binds the writer anew; what was not flushed is dropped.
  void Start(const FileWritingPath& path, std::uint64_t position);
  FileWriter& operator<<(ConstData bytes) override;
  // Writes what the buffer holds.
  void Flush();
  // The position after every byte given so far, flushed or not.
  std::uint64_t End() const { return Position() + m_pending.size(); }

private:
  std::vector<u8> m_pending;
};
