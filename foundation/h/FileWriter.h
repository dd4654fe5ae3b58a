// Positioned writing: FileWriter.
//
// A FileWriter keeps its own 64-bit position on a writing handle it does not
// own and seeks to it before every write, so it can go back and patch bytes
// it wrote earlier. A write of a view either writes every byte (continuing a
// partial write at once) or throws through the writer's errno table
// (FileErrors::Mapping::Writer: FileDiskFullError for ENOSPC, FileSeekError
// for EINVAL); bytes written before the failure stay written. The handle
// must outlive the writer. Using an unbound writer throws FileNotOpenError.
#pragma once

#include <cstdint>

#include "Buffer.h"
#include "FileHandle.h"

class FileWriter {
public:
  // Unbound, position 0.
  FileWriter();
  FileWriter(const FileWritingPath& path, std::uint64_t position);
  virtual ~FileWriter();
  FileWriter(const FileWriter&) = default;
  FileWriter& operator=(const FileWriter&) = default;

  void Start(const FileWritingPath& path, std::uint64_t position);

  std::uint64_t Position() const { return m_position; }
  void SetPosition(std::uint64_t position) { m_position = position; }

  // Writes all the bytes at the position and advances it by their count.
  virtual FileWriter& operator<<(ConstData bytes);
  // Writes the unread bytes of the buffer (cursor to end) the same way; the
  // buffer itself is left unchanged.
  FileWriter& operator<<(ConstBuffer& buffer);

  // The writer's errno table.
  void ThrowError(int error) const;

private:
  const FileWritingPath* m_path = nullptr;
  std::uint64_t m_position = 0;
};
