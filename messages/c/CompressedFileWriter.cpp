/*
 * Compresses content into a file and records a CRC of the uncompressed bytes in its header. Start
 * writes the header with a provisional CRC, operator<< sends content through zlib into a fixed
 * output area that WriteOutput empties, and End finishes the stream and puts the final CRC in
 * place. End must be called for a complete file, since the destructor merely frees zlib's state.
 */
#include "CompressedFileWriter.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "ChecksumReceiver.h"
#include "CompressedFileReader.h"

CompressedFileWriter::CompressedFileWriter() { std::memset(&m_stream, 0, sizeof m_stream); }

CompressedFileWriter::CompressedFileWriter(const FileWritingPath& path) : CompressedFileWriter() { Start(path); }

CompressedFileWriter::~CompressedFileWriter() {
  if (m_deflating) deflateEnd(&m_stream);
}

void CompressedFileWriter::Start(const FileWritingPath& path) {
  if (m_deflating) {
    deflateEnd(&m_stream);
    m_deflating = false;
  }
  m_path = &path;
  m_writer.Start(path, 0);
  StartCRC(m_crcRegister);

  // The zero fill also sets the eighth byte, which the seven-byte magic does not reach.
  u8 header[cCompressedFileHeaderLength] = {};
  std::memcpy(header, cCompressedFileMagic, 7);
  Data(header + 8, 4) << BigEndian<4>(m_crcRegister);
  m_writer << ConstData(header, sizeof header);

  std::memset(&m_stream, 0, sizeof m_stream);
  m_stream.zalloc = Z_NULL;
  m_stream.zfree = Z_NULL;
  m_stream.opaque = Z_NULL;
  if (deflateInit(&m_stream, Z_DEFAULT_COMPRESSION) != Z_OK) throw DeflateInitError();
  m_stream.next_out = m_output;
  m_stream.avail_out = static_cast<uInt>(cOutputLength);
  // Set only after deflateInit succeeds, so the destructor does not end a stream that was never
  // set up.
  m_deflating = true;
}

void CompressedFileWriter::WriteOutput() {
  const std::size_t filled = cOutputLength - m_stream.avail_out;
  if (filled > 0) m_writer << ConstData(m_output, filled);
  m_stream.next_out = m_output;
  m_stream.avail_out = static_cast<uInt>(cOutputLength);
}

CompressedFileWriter& CompressedFileWriter::operator<<(ConstData content) {
  if (content.Empty()) return *this;
  if (!m_deflating) throw DeflateError();
  ReceiveCRC(m_crcRegister, content.m_start, content.Length());

  // uInt is 32 bits: a larger view is given to zlib in steps.
  while (!content.Empty()) {
    const std::size_t step = std::min<std::size_t>(content.Length(), 1u << 30);
    m_stream.next_in = const_cast<Bytef*>(content.m_start);
    m_stream.avail_in = static_cast<uInt>(step);
    // A full output area may mean that zlib holds more, so the loop goes on even when all input is
    // taken.
    do {
      if (m_stream.avail_out == 0) WriteOutput();
      const int result = deflate(&m_stream, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible: all input was
      // taken and the full area has just been written out.
      if (result == Z_BUF_ERROR && m_stream.avail_in == 0) break;
      if (result != Z_OK) throw DeflateError();
    } while (m_stream.avail_out == 0 || m_stream.avail_in > 0);
    content = content.From(step);
  }
  return *this;
}

void CompressedFileWriter::End() {
  if (!m_deflating) throw DeflateError();
  m_stream.next_in = Z_NULL;
  m_stream.avail_in = 0;
  int result;
  // Z_OK means output is still pending; only Z_STREAM_END shows that the stream is complete.
  do {
    if (m_stream.avail_out == 0) WriteOutput();
    result = deflate(&m_stream, Z_FINISH);
    if (result != Z_OK && result != Z_STREAM_END) throw DeflateError();
    WriteOutput();
  } while (result != Z_STREAM_END);

  // Cleared before deflateEnd is checked, so a failure there does not make the destructor end the
  // stream twice.
  m_deflating = false;
  if (deflateEnd(&m_stream) != Z_OK) throw DeflateEndError();

  FinalCRC(m_crcRegister);
  u8 crc[4];
  Data(crc, sizeof crc) << BigEndian<4>(m_crcRegister);
  // The CRC field follows the eight magic bytes.
  m_writer.SetPosition(8);
  m_writer << ConstData(crc, sizeof crc);
}
