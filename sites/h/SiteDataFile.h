// The fields of the site data file ("__Local/SiteData" of a site folder).
//
// Integers are unsigned 32-bit big-endian; texts are string records
// (StringRecord.h); a time is a whole count of seconds in 32 bits (written
// as the low word of the instant's signed second count, read back as an
// unsigned count); the processing time is the one little-endian field, a
// signed 64-bit count of microseconds. The head (fields 1 to 11) is what the
// site map reads at start-up; Site::Load and Site::Save read and write the
// whole file.
#pragma once

#include <cstdint>

#include "FileLocation.h"
#include "FileReader.h"
#include "FileWriter.h"
#include "Instant.h"
#include "Stringy.h"

#define FILESTR_SITE ">CorvaneClient Site Data File"
#define FILESTR_SITE_VERSION ">Version 1.0.8"
#define FILESTR_LASTCOUNTEDTAG ">LastCountedtag"
#define FILESTR_END ">End"

// The format versions read; only the current one is written.
enum class SiteDataFileVersion { v105, v106, v107, v108 };

// The head of a site data file, fields 1 to 11.
struct SiteDataFileHead {
  SiteDataFileVersion version = SiteDataFileVersion::v108;
  Stringy typeText;
  Stringy urlText;
  std::uint32_t orderNumber = 0;
  Stringy senderText;
  Instant startDate;
  Instant lastGather;
  Instant lastScheduled;
  std::uint32_t scheduleOption = 0;
  std::uint32_t userRepeat = 0;
  std::uint32_t publisherRepeat = 0;
  std::uint32_t siteVersion = 0;
};

namespace sitedatafile {

std::uint32_t ReadU32(FileReader& reader);
std::uint8_t ReadU8(FileReader& reader);
Instant ReadTime(FileReader& reader);
TimeInterval ReadProcessingTime(FileReader& reader);
void WriteU32(FileWriter& writer, std::uint32_t value);
void WriteU8(FileWriter& writer, std::uint8_t value);
void WriteTime(FileWriter& writer, Instant time);
void WriteProcessingTime(FileWriter& writer, TimeInterval time);

// Reads fields 1 to 11: FormatError for a wrong magic or a version not read,
// and the file and record errors of the reader.
void ReadHead(FileReader& reader, SiteDataFileHead& head);

// Whether the file is a whole site data file: every field read to the end
// mark, and nothing after it. Any failure to read it is a no.
bool IsWhole(const FileLocation& file);

// A site folder with no site data file but a whole temporary one (a save
// stopped between writing the temporary and moving it over) gets the
// temporary as its site data file. True when it was taken.
bool TakeWholeTemporary(const Stringy& siteName);

}  // namespace sitedatafile
