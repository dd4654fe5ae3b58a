// InspectorLibraryList: every module the evaluation engine works with, in the
// order of loading: the host program ("HostApplication", null handle), the
// engine, then the inspector libraries.
//
// Entries never move once appended (ExtensibleArray). No library is closed
// when the list goes away at process exit. Main thread only.
#pragma once

#include <cstdint>

#include "ExtensibleArray.h"
#include "FileLocation.h"
#include "Stringy.h"

struct InspectorLibraryEntry {
  void* handle;
  Stringy name;
  FileLocation location;
};

class InspectorLibraryList {
public:
  // Built on first use; destroyed at process exit.
  static InspectorLibraryList& The();

  void Append(void* handle, const Stringy& name, const FileLocation& location);
  std::uint32_t Count() const { return m_entries.Length(); }
  const InspectorLibraryEntry& operator[](std::uint32_t i) const { return m_entries[i]; }
  // The first entry whose name has exactly this length and these bytes; null
  // when none.
  const InspectorLibraryEntry* Find(const char* name, std::uint32_t length) const;
  // Drops every entry (from the last to the first); for tests.
  void Clear();

  ~InspectorLibraryList();

private:
  InspectorLibraryList() = default;

  ExtensibleArray<InspectorLibraryEntry, 8> m_entries;
};

// Appends the host program's entry: "HostApplication", a null handle and the
// location of the running executable.
void AddApplicationToModuleList();
