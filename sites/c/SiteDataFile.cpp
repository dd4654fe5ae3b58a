/*
 * Reads and writes the fixed-width fields of a site data file, parses its head, and walks a whole
 * file to tell whether it is complete. The readers consume the stream in sequence, so calls must
 * follow the field order on disk exactly. TakeWholeTemporary relies on that walk before it moves a
 * temporary copy into the place of a missing data file.
 */
#include "SiteDataFile.h"

#include <sys/stat.h>

#include <cerrno>

#include "ByteOrder.h"
#include "FileHandle.h"
#include "FileUtilities.h"
#include "NotationFile.h"
#include "StoragePath.h"
#include "StringRecord.h"

namespace sitedatafile {

std::uint32_t ReadU32(FileReader& reader) {
  u8 bytes[4];
  reader >> Data(bytes, sizeof bytes);
  return static_cast<std::uint32_t>(byteorder::LoadBigEndian(bytes, 4));
}

std::uint8_t ReadU8(FileReader& reader) {
  u8 byte = 0;
  reader >> Data(&byte, 1);
  return byte;
}

// The stored value is whole seconds in 32 unsigned bits. It is widened to 64 bits before the
// multiplication, so 3000000000 seconds does not overflow. WriteTime drops the fraction: 1999999
// microseconds is stored as 1 and read back as 1000000.
Instant ReadTime(FileReader& reader) {
  return Instant(static_cast<std::int64_t>(ReadU32(reader)) * 1000000);
}

// Unlike the 32-bit fields, this one is little-endian and keeps full microseconds.
TimeInterval ReadProcessingTime(FileReader& reader) {
  u8 bytes[8];
  reader >> Data(bytes, sizeof bytes);
  return TimeInterval(static_cast<std::int64_t>(byteorder::LoadLittleEndian(bytes, 8)));
}

void WriteU32(FileWriter& writer, std::uint32_t value) {
  u8 bytes[4];
  byteorder::StoreBigEndian(value, bytes, 4);
  writer << ConstData(bytes, sizeof bytes);
}

void WriteU8(FileWriter& writer, std::uint8_t value) { writer << ConstData(&value, 1); }

void WriteTime(FileWriter& writer, Instant time) {
  WriteU32(writer, static_cast<std::uint32_t>(time.Microseconds() / 1000000));
}

void WriteProcessingTime(FileWriter& writer, TimeInterval time) {
  u8 bytes[8];
  byteorder::StoreLittleEndian(static_cast<std::uint64_t>(time.Microseconds()), bytes, 8);
  writer << ConstData(bytes, sizeof bytes);
}

void ReadHead(FileReader& reader, SiteDataFileHead& head) {
  Stringy text;
  ReadStringy(text, reader);
  if (text != FILESTR_SITE) throw FormatError();
  ReadStringy(text, reader);
  if (text == FILESTR_SITE_VERSION) {
    head.version = SiteDataFileVersion::v108;
  } else if (text == ">Version 1.0.7") {
    head.version = SiteDataFileVersion::v107;
  } else if (text == ">Version 1.0.6") {
    head.version = SiteDataFileVersion::v106;
  } else if (text == ">Version 1.0.5") {
    head.version = SiteDataFileVersion::v105;
  } else {
    throw FormatError();
  }
  ReadStringy(head.typeText, reader);
  ReadStringy(head.urlText, reader);
  head.orderNumber = ReadU32(reader);
  ReadStringy(head.senderText, reader);
  head.startDate = ReadTime(reader);
  head.lastGather = ReadTime(reader);
  head.lastScheduled = ReadTime(reader);
  head.scheduleOption = ReadU32(reader);
  head.userRepeat = ReadU32(reader);
  head.publisherRepeat = ReadU32(reader);
  head.siteVersion = ReadU32(reader);
}

bool IsWhole(const FileLocation& file) {
  try {
    FileReadingPath path(file);
    FileReader reader(path, 0);
    SiteDataFileHead head;
    ReadHead(reader, head);
    const bool olderRecords = head.version != SiteDataFileVersion::v108;
    ReadProcessingTime(reader);
    ReadU32(reader);
    ReadU8(reader);
    ReadU8(reader);
    ReadU32(reader);
    ReadU32(reader);
    for (std::uint32_t count = ReadU32(reader); count > 0; --count) {
      Stringy name;
      ReadStringy(name, reader);
      ReadU32(reader);
      ReadTime(reader);
      // With bit 0x2 set, a count and that many 16-byte entries follow, so a count of 3 skips 48
      // bytes. The 64-bit count keeps the product from wrapping.
      if (ReadU32(reader) & 0x2) {
        const std::uint64_t fingerprints = ReadU32(reader);
        reader.SetPosition(reader.Position() + fingerprints * 16);
      } else {
        NotationFile::SkipNotations(reader, olderRecords);
      }
    }
    Stringy text;
    ReadStringy(text, reader);
    // This block is optional; without it, the string just read must already be the end marker.
    if (text == FILESTR_LASTCOUNTEDTAG) {
      ReadTime(reader);
      ReadStringy(text, reader);
    }
    // Bytes after the end marker make the file fail too.
    return text == FILESTR_END && reader.Position() == path.Length();
  } catch (...) {
    return false;
  }
}

bool TakeWholeTemporary(const Stringy& siteName) {
  const FileLocation data = StoragePath::GetSiteDataFileLocation(siteName);
  struct stat status;
  // lstat does not follow links, so even a dangling link counts as present. Only ENOENT lets the
  // move go on; another error leaves things as they are.
  if (::lstat(data.FullPathName(), &status) == 0 || errno != ENOENT) return false;
  const FileLocation temporary = StoragePath::GetSiteDataTempFileLocation(siteName);
  if (!IsWhole(temporary)) return false;
  try {
    FileUtilities::MoveFile(temporary, data);
    FileUtilities::SyncFolder(FileUtilities::DirectoryName(data));
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace sitedatafile
