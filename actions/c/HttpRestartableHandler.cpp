/*
 * Downloads one file so that a broken transfer can go on where it stopped. Data goes into a
 * partial file while a hash file gets one SHA-1 record for each full block; NeedToReceive checks
 * these records to find the resume point, and the request asks for the bytes from there on. The
 * calls have to come in order: Set, NeedToReceive, the request and response headers, ReceiveStart,
 * Receive, ReceiveEnd. m_offset ties them together as the count of good bytes so far. The file
 * gets its final name only after the checks on size and hash that apply have passed.
 */
#include "HttpRestartableHandler.h"

#include <cstring>
#include <string>

#include "AgentVersion.h"
#include "Ascii.h"
#include "DownloadFailures.h"
#include "FileItem.h"
#include "FileReader.h"
#include "FileUtilities.h"
#include "ThreadKiller.h"

namespace {

const char cUserAgentPrefix[] = "Klonda KLDClient ";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at p into value; false when there are none or they overflow
// 64 bits.
bool ReadNumber(const char*& p, const char* end, std::uint64_t& value) {
  value = 0;
  const char* start = p;
  while (p < end && IsDigit(*p)) {
    const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
    // Tested before multiplying, so value cannot wrap. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly UINT64_MAX and is taken, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    ++p;
  }
  return p > start;
}

void Touch(const FileLocation& location) {
  FileItem item(location);
  item.SetModificationTime(Instant::Now());
  item.Set();
}

// Up to count bytes, fewer only at the end of the file.
std::size_t ReadFull(const FileReader& reader, char* bytes, std::size_t count) {
  Buffer buffer(bytes, count);
  while (!buffer.Exhausted() && reader.Unfinished()) {
    const std::size_t before = buffer.UsedLength();
    reader >> buffer;
    if (buffer.UsedLength() == before) break;
  }
  return buffer.UsedLength();
}

bool Exists(const FileLocation& location) {
  FileItem item;
  return item.TryToGet(location);
}

}  // namespace

void HttpHandler::ProcessRequestHeader(Stringy& request) {
  if (m_userAgent.GetLength() == 0) return;
  request += "User-Agent:";
  request += m_userAgent;
  request += "\r\n";
}

HttpRestartableHandler::~HttpRestartableHandler() { CloseFiles(); }

// Prepares the handler for another file. CloseFiles comes first so that buffered bytes still reach
// the previous file. Number 7 gives the names 7, 7_hash and 7_tmp in the folder.
void HttpRestartableHandler::Set(const DownloadFileInfo& info, const Stringy& url, const FileLocation& folder,
                                 unsigned long n, unsigned long bytesPerSecond, const Stringy& throttleGroup) {
  CloseFiles();
  m_url = url;
  m_userAgent = Stringy(cUserAgentPrefix) + Stringy(kAgentVersion);
  m_status = 0;
  m_contentLength = 0;
  m_contentLengthKnown = false;
  m_headersComplete = false;
  // Only the address is kept, so info has to outlive the download.
  m_info = &info;
  m_folder = folder;
  m_fileNumber = static_cast<std::uint32_t>(n);
  m_offset = 0;
  m_endReceived = false;
  m_verifiedWhole = false;
  m_lengthLogged = false;
  m_totalKnown = false;
  m_total = 0;
  m_rateLimit = static_cast<std::uint32_t>(bytesPerSecond);
  m_throttleGroup = throttleGroup;
  const Stringy number(n);
  m_target = FileLocation(folder, number.Text());
  m_hashFile = FileLocation(folder, (number + Stringy("_hash")).Text());
  m_partialFile = FileLocation(folder, (number + Stringy("_tmp")).Text());
}

void HttpRestartableHandler::CloseWithWriter(FileWritingPath& path, BufferedFileWriter& writer) {
  if (path.Descriptor() >= 0) {
    // The bytes already received are kept for a later attempt; one that
    // cannot be written is fetched again after the blocks are checked.
    try {
      writer.Flush();
    } catch (...) {
    }
  }
  path.Close();
}

void HttpRestartableHandler::CloseFiles() {
  CloseWithWriter(m_partialPath, m_partialWriter);
  CloseWithWriter(m_hashPath, m_hashWriter);
}

void HttpRestartableHandler::Reset() { CloseFiles(); }

// Counts the leading blocks whose hash matches the record, stopping at the first mismatch, missing
// record or short block. Good blocks also go into m_fileHash, so the caller must have started it,
// and the whole-file hash can carry on from the resume point without reading them again.
std::uint64_t HttpRestartableHandler::VerifiedBlocks() {
  FileReadingPath hashes(m_hashFile);
  FileReadingPath partial(m_partialFile);
  FileReader recordReader(hashes, 0);
  FileReader blockReader(partial, 0);
  char record[cRecordSize];
  char block[cBlockSize];
  // The first record is a header with the format mark; if it differs, no block counts and the
  // download begins at 0.
  if (ReadFull(recordReader, record, sizeof record) != cRecordSize || std::memcmp(record, cHashVersion, 7) != 0)
    return 0;
  std::uint64_t verified = 0;
  while (ReadFull(recordReader, record, sizeof record) == cRecordSize &&
         ReadFull(blockReader, block, sizeof block) == cBlockSize) {
    Sha1Receiver check;
    check.Start();
    check.Receive(block, cBlockSize);
    check.ReceiveEnd();
    Sha1Value value;
    check.GetSha1Value(value);
    if (std::memcmp(value, record, sizeof value) != 0) break;
    m_fileHash.Receive(block, cBlockSize);
    ++verified;
  }
  return verified;
}

bool HttpRestartableHandler::ExpectedSize(std::uint64_t& size) const {
  if (!m_info || m_info->m_sizeText.GetLength() == 0) return false;
  size = SizeValue(m_info->m_sizeText);
  return true;
}

// False means that the target is already there: it counts as complete, and the leftovers are
// removed. True means that bytes, or at least the finishing steps, are still needed, with m_offset
// as the starting point.
bool HttpRestartableHandler::NeedToReceive() {
  m_offset = 0;
  m_verifiedWhole = false;
  m_fileHash.Start();
  FileItem target;
  if (target.TryToGet(m_target)) {
    ForceNonexistence(m_hashFile);
    ForceNonexistence(m_partialFile);
    SetContentLengthLog(target.Length());
    return false;
  }
  if (Exists(m_partialFile) && Exists(m_hashFile)) {
    Touch(m_partialFile);
    const std::uint64_t verified = VerifiedBlocks();
    if (verified > 0) {
      m_offset = verified * cBlockSize;
      // Bytes and records past the last good block are dropped here, so
      // nothing stale survives the resumed transfer.
      FileWritingPath partial(m_partialFile, FileWritingPath::OpenExistingFile());
      partial.SetLength(m_offset);
      FileWritingPath hashes(m_hashFile, FileWritingPath::OpenExistingFile());
      // One more than the blocks because of the header: 3 good blocks keep 4 records.
      hashes.SetLength((verified + 1) * cRecordSize);
      // Asking for the bytes past the end would only be refused.
      std::uint64_t size = 0;
      m_verifiedWhole = ExpectedSize(size) && m_offset == size;
      return true;
    }
    m_fileHash.Start();
  }
  // Nothing could be verified. A leftover partial file may stay, since m_offset is 0 and
  // ReceiveStart then opens it as new.
  ForceNonexistence(m_hashFile);
  if (Exists(m_partialFile))
    Touch(m_partialFile);
  else
    FileWritingPath(m_partialFile, FileWritingPath::OpenNewFileOrAsNewFile(), AdviceFileTypes::Miscellany());
  return true;
}

void HttpRestartableHandler::ProcessRequestHeader(Stringy& request) {
  // A file checked by anything but SHA-1 could never match: refuse it before
  // any byte is fetched.
  if (m_info) {
    const Stringy& value = m_info->m_hashValue;
    if (value.GetLength() != 0 && !value.EqualIgnoringCase(Stringy("null")) &&
        !m_info->m_hashType.EqualIgnoringCase(Stringy("sha1")))
      throw HttpRestartableHashMismatch();
  }
  HttpHandler::ProcessRequestHeader(request);
  // Sent for a new download as well, as bytes=0-, so a whole file may also come back with a
  // content range.
  request += "Range:bytes=";
  request += Stringy(std::to_string(m_offset).c_str());
  request += "-\r\n";
  if (m_rateLimit != 0) {
    request += "x-kld-download-bytespersecond:";
    request += Stringy(static_cast<unsigned long>(m_rateLimit));
    request += "\r\n";
    if (m_throttleGroup.GetLength() != 0) {
      request += "x-kld-download-throttlegroup:";
      request += m_throttleGroup;
      request += "\r\n";
    }
  }
}

// Matches only at the start of a line, so the name inside another header's value is not taken. The
// comparison is exact and finds the name in lower case only. No match gives empty data.
ConstData HttpRestartableHandler::FindHeaderValue(const char* headers) {
  static const char name[] = "content-range:";
  const std::size_t nameLength = sizeof name - 1;
  const char* end = headers + std::strlen(headers);
  for (const char* at = headers; at + nameLength <= end; ++at) {
    if (at != headers && at[-1] != '\r' && at[-1] != '\n') continue;
    if (std::memcmp(at, name, nameLength) != 0) continue;
    const char* value = at + nameLength;
    while (value < end && (*value == ' ' || *value == '\t')) ++value;
    const char* stop = value;
    while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
    return ConstData(value, stop);
  }
  return ConstData();
}

std::uint64_t HttpRestartableHandler::SizeValue(const Stringy& sizeText) {
  const char* p = sizeText.Text();
  const char* end = p + sizeText.GetLength();
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  std::uint64_t value = 0;
  return ReadNumber(p, end, value) ? value : 0;
}

void HttpRestartableHandler::StartAfresh() {
  m_status = 0;
  m_contentLength = 0;
  m_contentLengthKnown = false;
  m_headersComplete = false;
  m_offset = 0;
  m_verifiedWhole = false;
  m_totalKnown = false;
  m_total = 0;
  m_fileHash.Start();
  // Without the hash file NeedToReceive cannot resume, so the next attempt starts at the first
  // byte.
  ForceNonexistence(m_hashFile);
}

void HttpRestartableHandler::ProcessResponseHeader(const char* headers) {
  const ConstData range = FindHeaderValue(headers);
  // Nothing lies past the resume point: the file on the server is not the
  // one the partial file began (or the partial file is all of it, and its
  // size is not known). Asking again for the same range would never end.
  if (m_status == 416 && m_offset > 0) {
    StartAfresh();
    throw HttpRestartableRangeNotSatisfiable();
  }
  if (m_status < 200 || m_status > 299) throw HttpRestartableBadHttpStatus();
  std::uint64_t size = 0;
  const bool sizeGiven = ExpectedSize(size);
  if (range.Length() != 0) {
    const char* p = reinterpret_cast<const char*>(range.m_start);
    const char* end = reinterpret_cast<const char*>(range.m_end);
    if (range.Length() < 5 || std::memcmp(p, "bytes", 5) != 0) throw HttpRestartableBadRangeSpecifier();
    p += 5;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
    if (!ReadNumber(p, end, first) || p == end || *p != '-') throw HttpRestartableBadRangeSpecifier();
    ++p;
    if (!ReadNumber(p, end, last) || p == end || *p != '/') throw HttpRestartableBadRangeSpecifier();
    ++p;
    if (p < end && IsDigit(*p) && !ReadNumber(p, end, total)) throw HttpRestartableBadRangeSpecifier();
    // The range has to run to the end of the file: at offset 1000, bytes 1000-4999/5000 passes,
    // since 5000 = 4999 + 1. A total of * leaves total at 0 and is refused. UINT64_MAX is excluded
    // because last + 1 would wrap to 0.
    if (last < first || last == UINT64_MAX || total != last + 1) throw HttpRestartableBadRangeSpecifier();
    if (sizeGiven && total != size) throw HttpRestartableSizeMismatch();
    if (first != m_offset) throw HttpRestartableBadRangeSpecifier();
    m_totalKnown = true;
    m_total = total;
    SetContentLengthLog(total);
    return;
  }
  // A partial reply must say which part it is.
  if (m_status == 206) throw HttpRestartableBadRangeSpecifier();
  // A reply without a range carries the whole file, so writing starts at 0 even if a later part
  // was asked for.
  m_offset = 0;
  if (m_contentLengthKnown && sizeGiven && m_contentLength != size) throw HttpRestartableSizeMismatch();
  if (sizeGiven) {
    m_totalKnown = true;
    m_total = size;
  } else if (m_contentLengthKnown) {
    m_totalKnown = true;
    m_total = m_contentLength;
  }
  SetContentLengthLog(m_contentLengthKnown ? m_contentLength : 0);
}

void HttpRestartableHandler::ReceiveStart() {
  CloseFiles();
  if (m_offset == 0) {
    m_fileHash.Start();
    m_hashPath.OpenNewOrAsNew(m_hashFile, AdviceFileTypes::Miscellany());
    m_partialPath.OpenNewOrAsNew(m_partialFile, AdviceFileTypes::Miscellany());
    m_hashWriter.Start(m_hashPath, 0);
    char header[cRecordSize] = {};
    std::memcpy(header, cHashVersion, 7);
    m_hashWriter << ConstData(header, sizeof header);
    m_partialWriter.Start(m_partialPath, 0);
  } else {
    m_hashPath.OpenExisting(m_hashFile);
    m_partialPath.OpenExisting(m_partialFile);
    // Skips the header and the records of finished blocks: after 3 blocks the offset is 4 *
    // cRecordSize.
    m_hashWriter.Start(m_hashPath, (m_offset / cBlockSize) * cRecordSize + cRecordSize);
    m_partialWriter.Start(m_partialPath, m_offset);
  }
  // A resume point lies on a block boundary, so the block hash can start empty in both cases.
  m_blockHash.Start();
}

void HttpRestartableHandler::Receive(const char* bytes, unsigned long count) {
  // A body that runs past the known length is refused at once, before it
  // can fill the disk.
  if (m_totalKnown && count > m_total - (m_offset < m_total ? m_offset : m_total)) throw HttpRestartableSizeMismatch();
  m_partialWriter << ConstData(bytes, count);
  m_fileHash.Receive(bytes, count);
  while (count > 0) {
    // Cuts the input at block boundaries. With 10 bytes left in the block and 25 arriving, the
    // first part of 10 completes the record and the other 15 open the next block.
    const std::uint64_t room = cBlockSize - m_offset % cBlockSize;
    const unsigned long part = count < room ? count : static_cast<unsigned long>(room);
    m_blockHash.Receive(bytes, part);
    m_offset += part;
    bytes += part;
    count -= part;
    if (m_offset % cBlockSize == 0) {
      m_blockHash.ReceiveEnd();
      Sha1Value value;
      m_blockHash.GetSha1Value(value);
      m_hashWriter << ConstData(value, sizeof value);
      m_blockHash.Start();
    }
  }
}

void HttpRestartableHandler::ReceiveEnd() {
  m_endReceived = true;
  if (m_partialPath.Descriptor() < 0 || m_hashPath.Descriptor() < 0) {
    CloseFiles();
    throw HttpRestartableBadContent();
  }
  // The buffered data is written out and the file closed before Finish moves it.
  m_partialWriter.Flush();
  m_partialPath.Flush();
  m_partialPath.Close();
  // A body cut short (or overlong) is never taken as the file; the partial
  // file stays for the next attempt.
  if (m_totalKnown && m_offset != m_total) {
    // The records are written out too, so the next attempt can verify the blocks already fetched.
    CloseWithWriter(m_hashPath, m_hashWriter);
    throw HttpRestartableSizeMismatch();
  }
  Finish();
}

// For a file whose bytes are all on disk already: m_offset from NeedToReceive is its length, and
// the hash gathered by VerifiedBlocks is what Finish compares.
void HttpRestartableHandler::FinishWithoutRequest() {
  m_endReceived = true;
  CloseFiles();
  SetContentLengthLog(m_offset);
  Finish();
}

void HttpRestartableHandler::Finish() {
  const Stringy& expected = m_info ? m_info->m_hashValue : Stringy();
  if (expected.GetLength() != 0 && !expected.EqualIgnoringCase(Stringy("null"))) {
    m_fileHash.ReceiveEnd();
    Sha1Value value;
    m_fileHash.GetSha1Value(value);
    if (!Stringy(value, sizeof value).EqualIgnoringCase(expected)) {
      CloseWithWriter(m_hashPath, m_hashWriter);
      throw HttpRestartableHashMismatch();
    }
  }
  // The move comes after the check, because NeedToReceive takes a file under the target name as
  // complete.
  ForceMoveFile(m_partialFile, m_target);
  // Closed without a flush, as the records are of no more use and the file is removed next.
  m_hashPath.Close();
  ForceNonexistence(m_hashFile);
}

// Cancel wins over pause, and pause over the kill flag. Pause is cleared as it is read, so one
// request stops the transfer once; the other two are left set.
void HttpRestartableHandler::GetStop() {
  if (m_cancel.load()) throw HttpHandlerCANCEL();
  if (m_pause.exchange(false)) throw HttpHandlerPAUSE();
  if (ThreadKiller::m_kill.load()) throw HttpHandlerKilled();
}

// Works once per Set and swallows write errors, so the log cannot stop a download.
void HttpRestartableHandler::SetContentLengthLog(std::uint64_t length) {
  if (m_lengthLogged) return;
  m_lengthLogged = true;
  if (m_lengthLog.FullPathName()[0] == 0 || m_fileNumber == 0) return;
  try {
    FileWritingPath log(m_lengthLog, FileWritingPath::OpenExistingFileOrNewFile(), AdviceFileTypes::Miscellany());
    const std::uint32_t slot = length > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(length);
    const char bytes[4] = {static_cast<char>(slot >> 24), static_cast<char>(slot >> 16),
                           static_cast<char>(slot >> 8), static_cast<char>(slot)};
    // File numbers start at 1 and have 4 bytes each, high byte first: file 3 is at offset 8.
    // Lengths over 32 bits are stored as the highest value.
    FileWriter writer(log, static_cast<std::uint64_t>(m_fileNumber - 1) * 4);
    writer << ConstData(bytes, sizeof bytes);
  } catch (...) {
  }
}
