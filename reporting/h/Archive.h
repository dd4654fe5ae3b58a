// The archive data file: one compressed file whose content is a run of
// members, each "_", the name's length with its NUL (one byte), the name and
// NUL, the date's length and text (+0000), the content's length (four bytes,
// least significant first) and the content; "_" and a zero byte end it.
//
// The writer copies exactly the length it announced; a file that shrank or
// grew while it was copied throws ArchiveWriterError, so the caller drops
// the partial archive. The reader extracts below one target folder only:
// names are cleaned of leading separators, dots in names with "..", colons
// and percent escapes; every folder on the way is opened without following
// a link, and a member whose file cannot be written there (a link planted
// in the target included) is left out while extraction goes on.
#pragma once

#include <cstdint>
#include <string>

#include "CompressedFileWriter.h"
#include "Exceptions.h"
#include "FileHandle.h"
#include "FileLocation.h"
#include "Instant.h"

DECLARE_EXCEPTION(ArchiveWriterError, DebuggableException);

class ArchiveWriter : public CompressedFileWriter {
public:
  explicit ArchiveWriter(const FileWritingPath& path) : CompressedFileWriter(path) {}
  void AddFile(const FileLocation& source, const char* name, const Instant& modified);
  void End();
};

class ArchiveReader {
public:
  static constexpr unsigned long long kDefaultMaxSize = 20971520;
  ArchiveReader(const FileLocation& archive, const FileLocation& folder, bool limitSize,
                unsigned long long maxSize);
  ArchiveReader(const FileLocation& archive, const FileLocation& folder)
      : ArchiveReader(archive, folder, false, kDefaultMaxSize) {}
};

bool ArchivedReservedName(const char* name);
// What the reader makes of a member's name (backslashes already turned).
std::string CleanArchiveName(std::string name);
