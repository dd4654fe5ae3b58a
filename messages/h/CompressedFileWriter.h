// CompressedFileWriter: writes the system's compressed file format, always in
// its zlib form ("##SC001", the CRC, one zlib stream).
//
// Start writes the header with the CRC field FF FF FF FF; content is deflated
// through a 32 KiB output area inside the object as it is given; End
// finishes the stream and then writes the real CRC. The file is complete
// only after End: a writer destroyed before it leaves FF FF FF FF and an
// incomplete stream, which every reader refuses. Write failures are the
// FileWriter's; zlib failures throw DeflateInitError, DeflateError and
// DeflateEndError. Content given outside Start..End throws DeflateError. A
// writer writes one file; it is not copied. Writing to a temporary name and
// moving it into place is the caller's part.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "Data.h"
#include "Exceptions.h"
#include "FileHandle.h"
#include "FileWriter.h"

DECLARE_EXCEPTION(DeflateInitError, DebuggableException);
DECLARE_EXCEPTION(DeflateError, DebuggableException);
DECLARE_EXCEPTION(DeflateEndError, DebuggableException);

class CompressedFileWriter {
public:
  static constexpr std::size_t cOutputLength = 32768;

  CompressedFileWriter();
  explicit CompressedFileWriter(const FileWritingPath& path);
  ~CompressedFileWriter();
  CompressedFileWriter(const CompressedFileWriter&) = delete;
  CompressedFileWriter& operator=(const CompressedFileWriter&) = delete;

  // Writes the header from offset 0 and starts the stream; the path must stay
  // open until End.
  void Start(const FileWritingPath& path);
  // Adds content.
  CompressedFileWriter& operator<<(ConstData content);
  // Finishes the stream and writes the CRC.
  void End();

private:
  // Writes the filled part of the output area and empties it.
  void WriteOutput();

  const FileWritingPath* m_path = nullptr;
  FileWriter m_writer;
  z_stream m_stream;
  bool m_deflating = false;
  u8 m_output[cOutputLength];
  std::uint32_t m_crcRegister = 0;
};
