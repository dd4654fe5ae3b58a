// Reading the system's compressed file format: CompressedFileReader and the
// chunk loop CompressedFileReadingLoop.
//
// A file is a 12-byte header, the 8-byte magic ("##SC001" or "##SN001" and
// one more byte; only the first 7 are compared) and the big-endian CRC-32
// (the non-reflected CRC of ChecksumReceiver) of the content, followed by the
// body: one zlib stream that ends exactly at the end of the file, or the
// content stored as it is.
//
// Guarantees:
// - Content is streamed: the reader holds a 32 KiB input buffer inside the
//   object and inflates only into the caller's buffer, so neither a large
//   file nor a stream that expands without bound costs more memory.
// - A file shorter than the header throws the input's EndOfFileError; an
//   unknown magic puts the 12 bytes back into the input reader (a caller that
//   owns it may read them as plain data) and throws
//   FileStartingBytesNotRecognized.
// - A zlib body counts as finished only when its stream has ended and every
//   byte of the file has been consumed, so a file cut anywhere inside its
//   stream ends in UnexpectedEndOfCompressedFile at the next read, never in
//   silently short content. Bytes after the end of the stream, a stream
//   check value (Adler-32, checked here rather than by zlib) that does not
//   match, and every zlib error throw FormatError. A stored body has no end
//   marker: a cut shows only in the CRC.
// - With a size limit on, the 12 header bytes plus the content delivered are
//   counted; once the count passes the limit, UntrustedByteLimitExceeded is
//   thrown (the bytes of that read have already been delivered).
// - The CRC of the content delivered so far is in m_crc; the reader does not
//   compare it with m_storedCrc: a caller that verifies does so once
//   Finished() is true.
// A reader reads one file; it is not copied.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "Buffer.h"
#include "ChecksumReceiver.h"
#include "Data.h"
#include "DataReader.h"
#include "Exceptions.h"
#include "FileHandle.h"
#include "FileReader.h"
#include "FileSectionReader.h"

DECLARE_EXCEPTION(FileStartingBytesNotRecognized, FormatError);
DECLARE_EXCEPTION(UnexpectedEndOfCompressedFile, FormatError);
DECLARE_MESSAGE_EXCEPTION(UntrustedByteLimitExceeded, ExceptionPL);

// The magic texts; a file carries one of them and one more byte (written 0).
constexpr const char* cCompressedFileMagic = "##SC001";
constexpr const char* cStoredFileMagic = "##SN001";
constexpr std::size_t cCompressedFileHeaderLength = 12;

class CompressedFileReader {
public:
  static constexpr std::size_t cInputBufferLength = 32768;

  // Not started: finished.
  CompressedFileReader();
  // Reads the header of the open file.
  explicit CompressedFileReader(const FileReadingPath& path);
  // Reads the header from the caller's reader.
  explicit CompressedFileReader(PushBackDataReader& input);
  ~CompressedFileReader();
  CompressedFileReader(const CompressedFileReader&) = delete;
  CompressedFileReader& operator=(const CompressedFileReader&) = delete;

  // Reads the file from offset 0 through the reader's own input chain; the
  // path must stay open while the reader reads.
  void Start(const FileReadingPath& path);
  // Reads from the caller's reader, which must outlive this reader.
  void Start(PushBackDataReader& input);

  // Fills the whole view with content; content that ends first throws
  // UnexpectedEndOfCompressedFile (zlib body) or the input's EndOfFileError
  // (stored body).
  CompressedFileReader& operator>>(Data content);
  // Adds the content that is available, up to the buffer's free space, and
  // advances the buffer; at the end of a zlib stream it may add less.
  CompressedFileReader& operator>>(Buffer& content);

  // Content or input remains: for a zlib body, until its stream has ended
  // and all input is consumed.
  bool Unfinished() const;
  bool Finished() const { return !Unfinished(); }

  // Turns the limit on at 0 or at n.
  void LimitSize() { LimitSize(0); }
  void LimitSize(std::uint64_t n);
  // Raises the limit by n (at most to the largest 64-bit count) and returns
  // how many bytes remain allowed: limit minus count, 0 once it is reached.
  std::uint64_t IncreaseSizeLimit(std::uint64_t n);

  // The CRC field of the header, and the CRC of the content read so far.
  std::uint32_t m_storedCrc = 0;
  ChecksumReceiver m_crc;

private:
  void ReadHeader(PushBackDataReader& input);
  // Inflates into the stream's output window until it is full, or until the
  // stream ends when stopAtEnd is set.
  void Inflate(bool stopAtEnd);
  // Gives zlib the next input; false when the input has none left.
  bool FillInput();
  // At the end of a zlib stream: throws FormatError unless the stream's
  // check value matches the content inflated.
  void CheckStream() const;
  // Folds delivered content into the CRC and the count.
  void Delivered(ConstData content);

  z_stream m_stream;
  const FileReadingPath* m_path = nullptr;
  FileReader m_fileReader;
  FileSectionReader m_sectionReader;
  PushBackDataReader m_pushBack;
  PushBackDataReader* m_input = nullptr;
  bool m_ownFile = false;
  u8 m_inputArea[cInputBufferLength];
  Buffer m_inputBuffer{m_inputArea, sizeof m_inputArea};
  bool m_inflating = false;
  // The stream's check value is computed here rather than by zlib: the
  // Adler-32 of the content inflated so far, and the last 4 input bytes
  // given to zlib before the current input (at the end of a stream the
  // last 4 bytes it took are the stored check value).
  std::uint32_t m_adler = 1;
  u8 m_consumedTail[4] = {};
  bool m_streamEnded = false;
  bool m_limited = false;
  std::uint64_t m_count = 0;
  std::uint64_t m_limit = 0;
};

// Reads a compressed file chunk by chunk into a buffer the caller owns:
//
//   for (CompressedFileReadingLoop loop(buffer, path); loop.Unfinished(); ++loop) use(loop.m_chunk);
//
// A chunk may be empty (the last read of a zlib stream may find no more
// content). Errors are the reader's.
class CompressedFileReadingLoop {
public:
  explicit CompressedFileReadingLoop(Data buffer) : m_buffer(buffer) {}
  CompressedFileReadingLoop(Data buffer, const FileReadingPath& path);

  // Starts the reader and reads the first chunk when content remains.
  void Start(const FileReadingPath& path);
  bool Unfinished() const { return !m_chunk.Empty() || m_reader.Unfinished(); }
  bool Finished() const { return !Unfinished(); }
  // Reads the next chunk, or leaves an empty chunk when the reader is done.
  CompressedFileReadingLoop& operator++();

  Data m_buffer;
  ConstData m_chunk;
  CompressedFileReader m_reader;

private:
  void ReadChunk();
};
