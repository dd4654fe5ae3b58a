// FileLocation: the full path that names a file or folder.
//
// A location owns a copy of its path text. Built from a text it drops the
// trailing "/" characters (keeping a lone "/"); built as a child it joins the
// parent's path and the name with exactly one "/" of its own, removing only
// the name's trailing "/" characters and never looking at the parent's end.
// SetFullPathName stores a text unaltered. An empty location (no path) and
// one holding the empty text both read as "" and are equal. Locations compare
// without regard to the case of ASCII letters; no other byte is folded.
// Nothing here touches the file system.
#pragma once

#include <cstdint>

#include "Data.h"

class FileLocation {
public:
  FileLocation() = default;
  // Null gives an empty location; the empty text a location holding "".
  FileLocation(const char* path);
  FileLocation(const FileLocation& other);
  // The parent's path, "/" when both parts are non-empty, the name without
  // its trailing "/" characters. Empty when both parts are empty; a null
  // name counts as empty.
  FileLocation(const FileLocation& parent, const char* name);
  FileLocation(const FileLocation& parent, const ConstData& name);
  ~FileLocation();

  FileLocation& operator=(const FileLocation& other);

  // Replaces the path with an unaltered copy of path; null empties the
  // location. A text inside the location's own path is safe.
  void SetFullPathName(const char* path);

  // The path; "" for an empty location.
  const char* FullPathName() const { return m_path ? m_path : ""; }
  // The text after the last "/"; "" when there is none or nothing follows
  // it. Points into this location's path.
  const char* Name() const;

private:
  void Adopt(char* path);

  char* m_path = nullptr;  // owned NUL-terminated text; null when empty
};

FileLocation MakeFileLocation(const char* path);

// Three-way comparison with the ASCII letters folded to lower case: at the
// first pair that differs, the difference of the folded bytes as unsigned
// values; 0 when equal. Texts must not be null.
int CompareIgnoreCase(const char* a, const char* b);
// The same over at most n bytes.
int CompareIgnoreCaseN(const char* a, const char* b, std::uint32_t n);

bool operator==(const FileLocation& a, const FileLocation& b);
bool operator!=(const FileLocation& a, const FileLocation& b);
bool operator<(const FileLocation& a, const FileLocation& b);
