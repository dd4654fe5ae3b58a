#include "MessageFileIndex.h"

#include "Ascii.h"
#include "MessageFile.h"

std::string MessageFileIndex::Key(const FileLocation& location) {
  std::string key(location.FullPathName());
  for (char& c : key) c = static_cast<char>(Ascii::lowercaseTable[static_cast<unsigned char>(c)]);
  return key;
}

void MessageFileIndex::Add(MessageFile& file) {
  Entry& entry = m_entries[Key(file.Location())];
  entry.first = &file;
  ++entry.count;
}

void MessageFileIndex::Remove(MessageFile& file, MessageFile* first) {
  const auto found = m_entries.find(Key(file.Location()));
  if (found == m_entries.end()) return;
  Entry& entry = found->second;
  if (--entry.count == 0) {
    m_entries.erase(found);
    return;
  }
  if (entry.first != &file) return;
  // Another file shares the location (only a hand-made site data file lists
  // a name twice): the next one in list order takes its place.
  entry.first = nullptr;
  for (MessageFile* f = first; f && !entry.first; f = f->GetNext())
    if (f != &file && f->Location() == file.Location()) entry.first = f;
}

MessageFile* MessageFileIndex::Find(const FileLocation& location) const {
  const auto found = m_entries.find(Key(location));
  return found == m_entries.end() ? nullptr : found->second.first;
}
