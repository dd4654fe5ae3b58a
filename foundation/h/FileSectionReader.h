// FileSectionReader: a DataReader over a bounded section of a file.
//
// The section starts at the file reader's position when it is bound and runs
// for its length, or to the end of the file when it is unlimited. Counts are
// 64-bit, so sections and files over 4 GiB read correctly. A request beyond
// the section's end throws UnexpectedEndOfSection before anything is read; a
// file that ends inside the section throws UnexpectedEndOfSection (Buffer
// reads) or EndOfFileError (exact reads and Buffer reads that would finish
// the section). A Buffer read that does not finish the section fills the
// buffer completely, repeating short reads until the file ends. The file
// reader is not owned and must outlive this reader; reading unbound throws
// FileNotOpenError.
#pragma once

#include <cstdint>

#include "DataReader.h"
#include "FileReader.h"

class FileSectionReader : public DataReader {
public:
  // Not bound: finished.
  FileSectionReader() = default;
  // Unlimited: to the end of the file.
  explicit FileSectionReader(FileReader& reader);
  FileSectionReader(FileReader& reader, std::uint64_t length);

  void Start(FileReader& reader);
  void Start(FileReader& reader, std::uint64_t length);

  // False when the file reader is finished (or none is bound); otherwise true
  // for an unlimited section, else whether bytes of the section remain.
  bool Unfinished() const override;
  bool Finished() const override { return !Unfinished(); }
  // Length minus what has been read; meaningful for a limited section.
  std::uint64_t RemainingLength() const { return m_length - m_consumed; }

  FileSectionReader& operator>>(Buffer& buffer) override;
  FileSectionReader& operator>>(Data bytes) override;

private:
  const FileReader& Reader() const;

  std::uint64_t m_consumed = 0;
  std::uint64_t m_length = 0;
  bool m_unlimited = false;
  FileReader* m_reader = nullptr;
};
