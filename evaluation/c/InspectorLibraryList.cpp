/*
 * Keeps one process-wide list of libraries, each with a handle, a name and a location, and finds
 * entries by the exact bytes of their name. The running program itself can be added as an entry
 * with a null handle.
 */
#include "InspectorLibraryList.h"

#include <unistd.h>

#include <cstring>

InspectorLibraryList& InspectorLibraryList::The() {
  static InspectorLibraryList list;
  return list;
}

InspectorLibraryList::~InspectorLibraryList() { Clear(); }

void InspectorLibraryList::Append(void* handle, const Stringy& name, const FileLocation& location) {
  m_entries.Allocate(InspectorLibraryEntry{handle, name, location});
}

const InspectorLibraryEntry* InspectorLibraryList::Find(const char* name, std::uint32_t length) const {
  for (std::uint32_t i = 0; i < m_entries.Length(); ++i) {
    const InspectorLibraryEntry& entry = m_entries[i];
    if (entry.name.GetLength() == length && std::memcmp(entry.name.Text(), name, length) == 0) return &entry;
  }
  return nullptr;
}

void InspectorLibraryList::Clear() {
  while (m_entries.Length() > 0) m_entries.Release(std::size_t{1});
}

void AddApplicationToModuleList() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink adds no terminator and returns -1 on failure, in which case the path becomes empty.
  path[n > 0 ? n : 0] = '\0';
  InspectorLibraryList::The().Append(nullptr, Stringy("HostApplication"), FileLocation(path));
}
