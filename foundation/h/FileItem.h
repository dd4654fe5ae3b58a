// FileItem: the status of one file or folder as the file system reports it,
// and SimpleName, the bare name of a file.
//
// A FileItem holds a location and, once a status read has succeeded, the
// status record of what the location names (read with stat, so a symbolic
// link is followed). Every status accessor throws FileItemError while the
// item is not read; a read that fails leaves the item not read. Sizes are the
// real 64-bit sizes. Times are whole seconds: what is read from the file
// system, and what SetModificationTime / SetAccessTime keep (cut towards
// zero), so Set writes whole seconds. Setting a time changes only the record
// until Set is called. Nothing here takes a lock.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "FileErrors.h"
#include "FileLocation.h"
#include "FileType.h"
#include "Instant.h"
#include "Stringy.h"

class FileItem {
public:
  // No location, not read.
  FileItem();
  // Sets the location and reads its status at once: FileItemError when the
  // status cannot be read (a missing file).
  explicit FileItem(const FileLocation& location);

  // Reads the status of the held location (after setting it, in the second
  // form); FileItemError on failure.
  void Get();
  void Get(const FileLocation& location);
  // The same, answering false instead of throwing.
  bool TryToGet();
  bool TryToGet(const FileLocation& location);

  // The kind bits name a folder, or a regular file.
  bool IsDirectory() const;
  bool IsFile() const;
  // The kind of the path's extension (no extension: Site; unlisted:
  // Miscellany).
  FileType Type() const;
  // The text after the last "/" of the path, or the whole path when it has
  // none; points into the location's text.
  const char* Name() const;
  // The size in bytes.
  std::uint64_t Length() const;
  Instant ModificationTime() const;
  Instant AccessTime() const;
  // Whether the process may not write the file (access with W_OK): allowed
  // gives false, EACCES true, any other failure FileItemError.
  bool IsReadOnly() const;

  // Keep the instant's whole seconds (cut towards zero) in the record only.
  void SetModificationTime(Instant time);
  void SetAccessTime(Instant time);
  // Writes the record's access and modification times (whole seconds) to
  // the file; FileItemError on failure.
  void Set() const;

  // The location, also while not read.
  const FileLocation& Location() const { return m_location; }
  // The CRC-32 of the file's content, read in 1,024-byte chunks; needs no
  // status read. Open and read failures are those of the file handles
  // (a missing file: FileNotFoundError).
  std::uint32_t Checksum() const;

  // The instant as the file system would keep it: file times have the scale
  // of Instant, so the value comes back unchanged.
  static Instant RoundToFileSystem(Instant time);
  // File times carry no bias against Instant: 0.
  static TimeInterval GetTimeBias();

private:
  void RequireRead() const;

  struct stat m_status;
  FileLocation m_location;
  bool m_read = false;
};

class SimpleName {
public:
  // The last path component (after the last "/", or the whole text when
  // there is none) with everything from its last "." removed.
  static Stringy Make(const FileLocation& location);
  static Stringy Make(const Stringy& path);
};
