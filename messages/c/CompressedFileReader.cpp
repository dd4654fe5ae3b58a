/*
 * Reads the content of a file that is either zlib-compressed or stored plainly, as the magic bytes
 * in its header decide. A Start call sets the source, a path opened here or a reader lent by the
 * caller, and must come before a read. Compressed bytes go through m_inputArea and Inflate, stored
 * ones come straight from m_input, and both end in Delivered, which updates the CRC and enforces
 * the size limit. CompressedFileReadingLoop repeats such reads over one buffer, a chunk at a time.
 */
#include "CompressedFileReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Adler32.h"
#include "ByteOrder.h"

namespace {

// The eighth magic byte is read but not compared, so files that differ only there are accepted
// alike.
constexpr std::size_t kMagicCompared = 7;
constexpr const char* kLimitMessage = "A compressed file has exceeded the length limit set for its reader.";

}  // namespace

CompressedFileReader::CompressedFileReader() { std::memset(&m_stream, 0, sizeof m_stream); }

CompressedFileReader::CompressedFileReader(const FileReadingPath& path) : CompressedFileReader() { Start(path); }

CompressedFileReader::CompressedFileReader(PushBackDataReader& input) : CompressedFileReader() { Start(input); }

CompressedFileReader::~CompressedFileReader() {
  if (m_inflating) inflateEnd(&m_stream);
}

void CompressedFileReader::Start(const FileReadingPath& path) {
  m_path = &path;
  // The readers are stacked: file, section, push-back. The push-back reader is on top because
  // ReadHeader may have to return the bytes it took.
  m_fileReader.Start(path, 0);
  m_sectionReader.Start(m_fileReader);
  m_pushBack.SetSource(m_sectionReader);
  m_ownFile = true;
  ReadHeader(m_pushBack);
}

void CompressedFileReader::Start(PushBackDataReader& input) {
  m_ownFile = false;
  ReadHeader(input);
}

void CompressedFileReader::ReadHeader(PushBackDataReader& input) {
  m_input = &input;
  // A stream left from an earlier start must be ended before m_stream is cleared below, or zlib's
  // memory for it would be lost.
  if (m_inflating) {
    inflateEnd(&m_stream);
    m_inflating = false;
  }
  m_streamEnded = false;

  u8 magic[8];
  u8 crc[4];
  input >> Data(magic, sizeof magic);
  input >> Data(crc, sizeof crc);
  // The header counts toward the size limit as well, although the limit is first tested when
  // content is delivered.
  m_count += cCompressedFileHeaderLength;
  ConstData(crc, sizeof crc) >> BigEndian<4>(m_storedCrc);

  if (std::memcmp(magic, cCompressedFileMagic, kMagicCompared) == 0) {
    std::memset(&m_stream, 0, sizeof m_stream);
    m_inputBuffer.Restart();
    // With no input available, the first Inflate calls FillInput, which finds that zero bytes were
    // taken and leaves the tail as it is.
    m_stream.next_in = m_inputArea;
    m_stream.avail_in = 0;
    m_stream.zalloc = Z_NULL;
    m_stream.zfree = Z_NULL;
    m_stream.opaque = Z_NULL;
    if (inflateInit(&m_stream) != Z_OK) throw FormatError();
    m_inflating = true;
    // CheckStream compares the stored check value, faster than zlib would.
    if (inflateValidate(&m_stream, 0) != Z_OK) throw FormatError();
    // Adler-32 starts at 1, not 0.
    m_adler = 1;
    std::memset(m_consumedTail, 0, sizeof m_consumedTail);
  } else if (std::memcmp(magic, cStoredFileMagic, kMagicCompared) != 0) {
    input.PushBack(ConstData(magic, sizeof magic));
    input.PushBack(ConstData(crc, sizeof crc));
    throw FileStartingBytesNotRecognized();
  }
}

bool CompressedFileReader::FillInput() {
  // zlib has taken all of the current input: keep its last 4 bytes.
  const std::size_t taken = static_cast<std::size_t>(m_stream.next_in - m_inputArea);
  // The check value at the stream's end may be split over several reads. If zlib took just 1 byte,
  // the three newest old bytes move to the front and the new one goes last. This has to happen
  // before the area is refilled.
  const std::size_t keep = std::min<std::size_t>(taken, sizeof m_consumedTail);
  std::memmove(m_consumedTail, m_consumedTail + keep, sizeof m_consumedTail - keep);
  std::memcpy(m_consumedTail + sizeof m_consumedTail - keep, m_stream.next_in - keep, keep);
  m_inputBuffer.Restart();
  *m_input >> m_inputBuffer;
  m_stream.next_in = m_inputArea;
  m_stream.avail_in = static_cast<uInt>(m_inputBuffer.UsedLength());
  return m_stream.avail_in > 0;
}

void CompressedFileReader::CheckStream() const {
  // The last 4 bytes zlib took: the stored value, most significant first.
  u8 last[8];
  std::memcpy(last, m_consumedTail, sizeof m_consumedTail);
  // If 1 byte of the current input was taken, the value is the last three bytes of the tail plus
  // that byte: stored starts at last + 1. With 4 or more taken, the tail plays no part.
  const std::size_t taken = std::min<std::size_t>(static_cast<std::size_t>(m_stream.next_in - m_inputArea), 4);
  std::memcpy(last + 4, m_stream.next_in - taken, taken);
  const u8* stored = last + taken;
  const std::uint32_t value = (std::uint32_t{stored[0]} << 24) | (std::uint32_t{stored[1]} << 16) |
                              (std::uint32_t{stored[2]} << 8) | std::uint32_t{stored[3]};
  if (value != m_adler) throw FormatError();
}

// Fills the output set up in m_stream. With stopAtEnd the stream may end early and leave room
// unused; without it, the room must be filled completely or an exception is thrown.
void CompressedFileReader::Inflate(bool stopAtEnd) {
  while (m_stream.avail_out > 0) {
    const bool exhausted = m_stream.avail_in == 0 && !FillInput();
    const uInt room = m_stream.avail_out;
    u8* const output = m_stream.next_out;
    const int result = inflate(&m_stream, Z_SYNC_FLUSH);
    // The sum has to include the bytes just written before CheckStream compares it.
    m_adler = Adler32(m_adler, output, static_cast<std::size_t>(m_stream.next_out - output));
    // A check value that does not match is a damaged stream, as zlib itself
    // would report it.
    if (result == Z_STREAM_END && !m_streamEnded) CheckStream();
    // Without input zlib may still finish what it holds, or find it bad;
    // when it makes no progress at all, the content asked for is not there.
    const bool stuck = exhausted && m_stream.avail_out == room;
    if (stuck && (result == Z_OK || result == Z_BUF_ERROR || (result == Z_STREAM_END && !stopAtEnd))) {
      throw UnexpectedEndOfCompressedFile();
    }
    if (result == Z_STREAM_END) {
      m_streamEnded = true;
      // The stream must end exactly at the end of the file.
      if (m_stream.avail_in > 0) throw FormatError();
      // Without stopAtEnd, a view that is still not full goes round again, meets no input and no
      // progress, and ends in UnexpectedEndOfCompressedFile.
      if (stopAtEnd) return;
    } else if (result != Z_OK) {
      throw FormatError();
    }
  }
}

void CompressedFileReader::Delivered(ConstData content) {
  m_crc.Receive(content);
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // The count stays at the maximum instead of wrapping round to a small number, which would pass
  // the limit test.
  m_count = content.Length() > most - m_count ? most : m_count + content.Length();
  // The content is already in the caller's memory when this throws, so a read that exceeds the
  // limit has still written there.
  if (m_limited && m_count > m_limit) throw UntrustedByteLimitExceeded(kLimitMessage);
}

CompressedFileReader& CompressedFileReader::operator>>(Data content) {
  if (!m_input) throw FileNotOpenError();
  if (m_inflating) {
    // uInt is 32 bits: a larger view is filled in steps.
    std::size_t done = 0;
    while (done < content.Length()) {
      // A view of 3 GiB takes three steps of 1 GiB.
      const std::size_t step = std::min<std::size_t>(content.Length() - done, 1u << 30);
      m_stream.next_out = content.m_start + done;
      m_stream.avail_out = static_cast<uInt>(step);
      Inflate(false);
      done += step;
    }
  } else {
    *m_input >> content;
  }
  Delivered(content);
  return *this;
}

CompressedFileReader& CompressedFileReader::operator>>(Buffer& content) {
  if (!m_input) throw FileNotOpenError();
  // Reading moves content.m_next, so the old position is kept to tell Delivered which bytes are
  // new.
  u8* const first = content.m_next;
  if (m_inflating) {
    const std::size_t room = std::min<std::size_t>(content.UnusedLength(), 1u << 30);
    m_stream.next_out = content.m_next;
    m_stream.avail_out = static_cast<uInt>(room);
    Inflate(true);
    // The part of the room that zlib did not use is subtracted: room 100 with 30 left advances by
    // 70.
    content.m_next += room - m_stream.avail_out;
  } else {
    *m_input >> content;
  }
  Delivered(ConstData(first, content.m_next));
  return *this;
}

bool CompressedFileReader::Unfinished() const {
  if (!m_input) return false;
  // The stream's own state first: asking a file reader may cost system
  // calls, and while the stream runs the answer is known without them.
  if (m_inflating && (m_stream.avail_in > 0 || !m_streamEnded)) return true;
  // After the compressed stream has ended, surplus bytes in the file still count as unfinished.
  // The next read then meets them and throws FormatError instead of ignoring them.
  return m_input->Unfinished();
}

void CompressedFileReader::LimitSize(std::uint64_t n) {
  m_limited = true;
  m_limit = n;
}

std::uint64_t CompressedFileReader::IncreaseSizeLimit(std::uint64_t n) {
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // The sum stops at the maximum rather than overflow. With limit 100, count 60 and n 50, the
  // limit becomes 150 and 90 is returned as what remains.
  m_limit = n > most - m_limit ? most : m_limit + n;
  return m_limit > m_count ? m_limit - m_count : 0;
}

CompressedFileReadingLoop::CompressedFileReadingLoop(Data buffer, const FileReadingPath& path) : m_buffer(buffer) {
  Start(path);
}

void CompressedFileReadingLoop::Start(const FileReadingPath& path) {
  m_chunk = ConstData();
  m_reader.Start(path);
  if (m_reader.Unfinished()) ReadChunk();
}

CompressedFileReadingLoop& CompressedFileReadingLoop::operator++() {
  // Clearing the chunk first leaves it empty at the end of the file, and also when the read
  // throws.
  m_chunk = ConstData();
  if (m_reader.Unfinished()) ReadChunk();
  return *this;
}

void CompressedFileReadingLoop::ReadChunk() {
  // An empty buffer could never make progress.
  if (m_buffer.Empty()) throw DataOverflow();
  // The window covers the whole buffer again, so each chunk overwrites the one before; a view of a
  // chunk holds only until the next step.
  Buffer window(m_buffer);
  m_reader >> window;
  // The chunk can be empty even here: the content may have run out just before zlib read the end
  // of its stream.
  m_chunk = window.Written();
}
