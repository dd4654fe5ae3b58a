// Site archives and difference files: one download that brings a whole
// site version (an archive of every file) or turns the version held into
// the new one (a difference file), unpacked into the gather folder.
//
// Both are compressed containers of records (mark "_", name, date, 32-bit
// little-endian data length, data) closed by an end mark; the container's
// checksum is checked after the end mark. Neither is signed, so nothing of
// it is trusted: a record is written only when its reduced name is the
// staged name of a non-reserved entry of the (signed) file list and, for a
// whole file, its length is that entry's size; a difference output stops
// past the entry's size. A written file stays only when its SHA-1 equals
// the entry's hash (the list vouching for SHA-1); it is deleted on every
// other way out, a format error or a cut download included. Records that
// are not written are read past. Files kept before a later error stay
// staged: each of them matches its entry.
#pragma once

#include <cstdint>

#include "CompressedFileReader.h"
#include "DataReceiver.h"
#include "FileLocation.h"
#include "FileReader.h"
#include "STDFileList.h"

class SiteArchiveReader {
public:
  // gatherFolder receives the produced files; siteFolder holds the old
  // files that difference records apply to.
  SiteArchiveReader(const FileLocation& gatherFolder, const FileLocation& siteFolder)
      : m_gatherFolder(gatherFolder), m_siteFolder(siteFolder) {}

  // FormatError on a malformed file; file errors pass through.
  void ExtractFiles(const FileLocation& archive, const STDFileList& list) const;
  void ApplyDiffFile(const FileLocation& differenceFile, const STDFileList& list) const;

  // Runs one record's instructions (length bytes of the stream), building
  // the new file from the old one. The new file may take at most limit
  // bytes: FormatError past it.
  static void ApplyDifferenceInstructions(std::uint64_t length, FileReader& oldFile, CompressedFileReader& stream,
                                          DataReceiver& newFile, DataReceiver& hash, std::uint64_t limit);

  static constexpr const char* cDifferencePrefix = "__dif_";

private:
  void ReadRecords(const FileLocation& file, const STDFileList& list, bool differences) const;

  FileLocation m_gatherFolder;
  FileLocation m_siteFolder;
};
