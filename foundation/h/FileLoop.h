// FileLoop: the entries of one folder, in the collation order of the locale.
//
// A loop reads its folder once, when it starts: the entries other than "."
// and ".." whose names match the loop's pattern, sorted with strcoll under the
// process locale (names that collate equal fall back to byte order, so the
// order is always the same). Entries created afterwards are not seen; one
// removed afterwards fails its status read when the loop reaches it.
// A folder that cannot be read gives an empty loop, not an exception.
//
// While the loop is unfinished, Location() is folder + "/" + entry name and
// Item() its freshly read status (stat, following symbolic links). When that
// read fails (the entry vanished, a dangling link) the constructor, Start or
// operator++ that reached the entry throws FileItemError and the loop stays
// on that entry; operator++ then moves on past it.
//
// Patterns are matched case-sensitively, byte by byte: "?" matches any one
// character, "*" any run of characters (also the empty run), every other
// character itself. An empty pattern matches nothing.
//
// TypedFileLoop restricts a loop to the entries of one FileType, by the
// extension of the kind with exactly its letter case ("*" for kinds without
// an extension). A loop is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "FileItem.h"
#include "FileLocation.h"
#include "FileType.h"

// Whether name matches pattern under the rules above.
bool WildcardMatch(const char* name, const char* pattern);

class FileLoop {
public:
  // No folder; finished.
  FileLoop();
  // Start on the folder.
  explicit FileLoop(const FileLocation& folder);
  ~FileLoop();

  FileLoop(const FileLoop&) = delete;
  FileLoop& operator=(const FileLoop&) = delete;

  // Scans the folder with the pattern "*" (every entry).
  void Start(const FileLocation& folder);
  // Scans the folder keeping the entries whose names match the pattern.
  void WildcardStart(const FileLocation& folder, const char* pattern);

  bool Unfinished() const { return m_index < m_count; }
  bool Finished() const { return !Unfinished(); }
  // The next entry; past the last one the loop is finished and its list
  // freed.
  FileLoop& operator++();

  // The current entry; valid while the loop is unfinished.
  const FileLocation& Location() const { return m_current; }
  const FileItem& Item() const { return m_item; }

private:
  // One entry as the scan copies it.
  struct Entry {
    std::uint64_t inode;
    std::int64_t offset;
    std::uint16_t recordLength;
    char name[513];  // at most 512 characters and a NUL
  };

  void Scan(const char* pattern);
  void Free();
  void Load();

  FileLocation m_current;
  Stringy m_folder;
  FileItem m_item;
  std::vector<std::unique_ptr<Entry>> m_entries;
  std::int32_t m_count = 0;
  std::int32_t m_index = 0;
};

class TypedFileLoop : public FileLoop {
public:
  // The entries named "*" + the kind's extension.
  TypedFileLoop(const FileLocation& folder, FileType type);
  // The entries matching the pattern.
  TypedFileLoop(const FileLocation& folder, const char* pattern);

  using FileLoop::Start;
  void Start(const FileLocation& folder, FileType type);
};
