// ObjectFile and ELF: read one named section out of a program or library file.
//
// An ELF reader opens a regular file, checks its identification and keeps the
// section header facts; ReadSection then finds the section by name and hands
// back its bytes, which stay owned by the reader. Both 32-bit and 64-bit ELF
// files are read, in either byte order. Every read is bounded by the file's
// size and every table entry by its table: a damaged or hostile file is
// refused with ResourceError and nothing outside its bytes is ever read.
// ResourceError is the reader's only failure (allocation failures included);
// it carries nothing. Descriptors are opened close-on-exec, and opening never
// blocks on a FIFO or device (those are refused).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Data.h"
#include "Exceptions.h"

DECLARE_SIGNAL(ResourceError);

class ObjectFile {
public:
  ObjectFile() = default;
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;
  // Closes the file if it is still open.
  virtual ~ObjectFile();

  // Opens the file for reading. Fails when a file is already open, or the path
  // is null or does not name a readable regular file.
  virtual void Open(const char* path);
  // The bytes of the named section, valid until the next ReadSection or the
  // reader's end; Length() gives their count.
  virtual ConstData ReadSection(const char* name) = 0;

  std::uint32_t Length() const { return m_length; }

protected:
  // Reads exactly size bytes from offset into target; false when any of them
  // lies outside the file (the sum is checked without overflow), on a short
  // read, or when the memory cannot be had.
  bool ReadAt(std::uint64_t offset, std::uint64_t size, std::vector<u8>& target);
  void Close();
  bool IsOpen() const { return m_file != nullptr; }

  std::vector<u8> m_contents;  // the section last read
  std::uint32_t m_length = 0;  // its length

private:
  std::FILE* m_file = nullptr;
  std::uint64_t m_fileSize = 0;
};

class ELF : public ObjectFile {
public:
  ELF() = default;

  // Opens the file and reads its ELF header: the identification must be ELF
  // (class 1 or 2, version at least 1); there may be at most 100 section
  // headers of at most 100 bytes each.
  void Open(const char* path) override;
  // Finds the first section whose name is exactly name. The file is closed
  // after a successful read, so each opened reader reads one section.
  ConstData ReadSection(const char* name) override;

  static const u8 magic[4];

private:
  // A field of width bytes at offset of bytes, in the file's byte order.
  std::uint64_t Field(const u8* bytes, std::size_t offset, std::size_t width) const;
  // The file offset and size of the section described by one header.
  void SectionPlace(const u8* header, std::uint64_t& offset, std::uint64_t& size) const;

  bool m_bigEndian = true;
  bool m_64Bit = false;
  std::vector<u8> m_sectionHeaders;
  std::vector<u8> m_sectionNames;
  std::uint64_t m_sectionHeaderOffset = 0;
  std::uint16_t m_sectionNameIndex = 0;
  std::uint16_t m_sectionHeaderCount = 0;
  std::uint16_t m_sectionHeaderSize = 0;
};
