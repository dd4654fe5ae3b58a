#include "FileLoop.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr std::size_t cLongestName = 512;

bool Selected(const char* name) { return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0; }

}  // namespace

// A "*" in the pattern is always a wildcard, also where the name holds a "*"
// at that point. Each "*" remembers where it stood; a mismatch after it
// retries with the star covering one more character. This finds a match
// exactly when one exists, in time proportional to the product of the two
// lengths at worst.
bool WildcardMatch(const char* name, const char* pattern) {
  if (!name || !pattern) return false;
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      while (*pattern == '*') ++pattern;
      if (*pattern == '\0') return true;
      starPattern = pattern;
      starName = name;
      continue;
    }
    if (*pattern != '\0' && (*pattern == '?' || *pattern == *name)) {
      ++pattern;
      ++name;
      continue;
    }
    if (!starPattern) return false;
    pattern = starPattern;
    name = ++starName;
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

FileLoop::FileLoop() = default;

FileLoop::FileLoop(const FileLocation& folder) { Start(folder); }

FileLoop::~FileLoop() = default;

void FileLoop::Start(const FileLocation& folder) { WildcardStart(folder, "*"); }

void FileLoop::WildcardStart(const FileLocation& folder, const char* pattern) {
  Free();
  m_folder = folder.FullPathName();
  Scan(pattern ? pattern : "");
  m_index = 0;
  if (Unfinished()) Load();
}

// Reads the folder once, keeps the entries that pass the filters and sorts
// them. An allocation failure ends the reading and keeps what was collected;
// a folder that cannot be opened leaves the list empty.
void FileLoop::Scan(const char* pattern) {
  DIR* folder = ::opendir(m_folder.Text());  // glibc opens it close-on-exec
  if (!folder) return;
  try {
    while (m_entries.size() < static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      const dirent* entry = ::readdir(folder);
      if (!entry) break;
      if (!Selected(entry->d_name)) continue;
      std::size_t length = std::strlen(entry->d_name);
      if (length > cLongestName) continue;
      if (!WildcardMatch(entry->d_name, pattern)) continue;
      std::unique_ptr<Entry> record(new (std::nothrow) Entry);
      if (!record) break;
      record->inode = entry->d_ino;
      record->offset = entry->d_off;
      record->recordLength = entry->d_reclen;
      std::memcpy(record->name, entry->d_name, length + 1);
      m_entries.push_back(std::move(record));
    }
  } catch (const std::bad_alloc&) {
    // The list keeps what was collected before the failure.
  }
  ::closedir(folder);
  std::sort(m_entries.begin(), m_entries.end(), [](const std::unique_ptr<Entry>& a, const std::unique_ptr<Entry>& b) {
    int order = std::strcoll(a->name, b->name);
    if (order == 0) order = std::strcmp(a->name, b->name);
    return order < 0;
  });
  m_count = static_cast<std::int32_t>(m_entries.size());
}

void FileLoop::Free() {
  m_entries.clear();
  m_entries.shrink_to_fit();
  m_count = 0;
  m_index = 0;
}

void FileLoop::Load() {
  Stringy path = m_folder;
  path += '/';
  path += m_entries[static_cast<std::size_t>(m_index)]->name;
  m_current.SetFullPathName(path.Text());
  m_item.Get(m_current);
}

FileLoop& FileLoop::operator++() {
  if (Unfinished()) {
    ++m_index;
    if (m_index == m_count) {
      Free();
    } else {
      Load();
    }
  }
  return *this;
}

TypedFileLoop::TypedFileLoop(const FileLocation& folder, FileType type) { Start(folder, type); }

TypedFileLoop::TypedFileLoop(const FileLocation& folder, const char* pattern) { WildcardStart(folder, pattern); }

void TypedFileLoop::Start(const FileLocation& folder, FileType type) {
  Stringy pattern("*");
  pattern += AdviceFileTypes::ExtensionOfType(type);
  WildcardStart(folder, pattern.Text());
}
