#include "SiteDataFile.h"

#include "ByteOrder.h"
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

Instant ReadTime(FileReader& reader) {
  return Instant(static_cast<std::int64_t>(ReadU32(reader)) * 1000000);
}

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

}  // namespace sitedatafile
