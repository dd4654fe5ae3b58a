// MessageFileIndex: a site's content files by location, so that finding one
// takes a hash lookup instead of a walk over every file of the site.
//
// Locations compare as FileLocation does, ASCII letters folded. The index
// answers what a walk of the site's list (newest first) would: of several
// files at one location, the one linked last. The site keeps it in step with
// its list: Add when a file is linked at the head, Remove before it is
// unlinked, with the list as it stands after the unlink, so that a location
// still held by another file finds that one. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "FileLocation.h"

class MessageFile;

class MessageFileIndex {
public:
  // The file now first in the list at its location.
  void Add(MessageFile& file);
  // The file leaves; first is the head of the list without it.
  void Remove(MessageFile& file, MessageFile* first);
  // Null when no file of the list is at that location.
  MessageFile* Find(const FileLocation& location) const;

private:
  struct Entry {
    MessageFile* first = nullptr;
    std::uint32_t count = 0;
  };
  static std::string Key(const FileLocation& location);

  std::unordered_map<std::string, Entry> m_entries;
};
