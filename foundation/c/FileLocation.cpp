/*
 * Holds a path as an owned, zero-terminated heap copy, or null when there is none, and compares
 * paths without regard to letter case. Replacing a path builds the new copy first and then lets
 * Adopt free the old one. The constructor from text and the joining of parent and name trim
 * trailing slashes.
 */
#include "FileLocation.h"

#include <cstring>

#include "Ascii.h"

namespace {

char* CopyText(const char* text, std::size_t length) {
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// The parent's path, one "/" when both parts are non-empty, then the name's
// first nameLength bytes; null when both parts are empty.
char* JoinChild(const FileLocation& parent, const char* name, std::size_t nameLength) {
  while (nameLength > 0 && name[nameLength - 1] == '/') --nameLength;
  const char* path = parent.FullPathName();
  std::size_t parentLength = std::strlen(path);
  if (parentLength == 0 && nameLength == 0) return nullptr;
  // Two spare bytes, for the separator and the closing zero: "/a" joined with "b/", trimmed to
  // "b", needs 2 + 1 + 2 = 5 bytes for "/a/b".
  char* joined = new char[parentLength + nameLength + 2];
  char* at = joined;
  std::memcpy(at, path, parentLength);
  at += parentLength;
  if (parentLength > 0 && nameLength > 0) *at++ = '/';
  if (nameLength > 0) std::memcpy(at, name, nameLength);  // an empty view may have no bytes at all
  at[nameLength] = '\0';
  return joined;
}

int FoldedDifference(unsigned char a, unsigned char b) {
  return static_cast<int>(Ascii::lowercaseTable[a]) - static_cast<int>(Ascii::lowercaseTable[b]);
}

}  // namespace

FileLocation::FileLocation(const char* path) {
  if (!path) return;
  // Trimming stops at length 1 so that the root survives: "/tmp//" becomes "/tmp" and "//" becomes
  // "/".
  std::size_t length = std::strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;
  m_path = CopyText(path, length);
}

FileLocation::FileLocation(const FileLocation& other) {
  if (other.m_path) m_path = CopyText(other.m_path, std::strlen(other.m_path));
}

FileLocation::FileLocation(const FileLocation& parent, const char* name)
    : m_path(JoinChild(parent, name ? name : "", name ? std::strlen(name) : 0)) {}

FileLocation::FileLocation(const FileLocation& parent, const ConstData& name)
    : m_path(JoinChild(parent, name.Chars(), name.Length())) {}

FileLocation::~FileLocation() { delete[] m_path; }

// Takes ownership of an array made with new[], or of null. It must not be given the current path,
// which is freed here.
void FileLocation::Adopt(char* path) {
  delete[] m_path;
  m_path = path;
}

FileLocation& FileLocation::operator=(const FileLocation& other) {
  // The copy is made before Adopt runs, so if its allocation throws, the old path is still in
  // place.
  if (this != &other) Adopt(other.m_path ? CopyText(other.m_path, std::strlen(other.m_path)) : nullptr);
  return *this;
}

// The copy is made before the old path is freed, so a text inside it is safe.
void FileLocation::SetFullPathName(const char* path) {
  if (path && path == m_path) return;
  Adopt(path ? CopyText(path, std::strlen(path)) : nullptr);
}

const char* FileLocation::Name() const {
  if (!m_path) return "";
  const char* slash = std::strrchr(m_path, '/');
  if (!slash) return m_path + std::strlen(m_path);
  return slash + 1;
}

FileLocation MakeFileLocation(const char* path) { return FileLocation(path); }

int CompareIgnoreCase(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    int difference = FoldedDifference(*x, *y);
    // Equal folded bytes with a zero mean that both texts ended together. A text that is the start
    // of another sorts before it: for "a" and "ab" the second step compares 0 with 'b' and gives a
    // negative result.
    if (difference != 0 || *x == '\0') return difference;
  }
}

// Looks at no more than n bytes, so the texts need no closing zero within that range; with n = 0
// nothing is read and they count as equal.
int CompareIgnoreCaseN(const char* a, const char* b, std::uint32_t n) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (; n > 0; --n, ++x, ++y) {
    int difference = FoldedDifference(*x, *y);
    if (difference != 0 || *x == '\0') return difference;
  }
  return 0;
}

// Paths that differ only in letter case count as the same location, even where the file system
// tells them apart. The three operators share one comparison, so of two equal locations neither is
// less than the other.
bool operator==(const FileLocation& a, const FileLocation& b) {
  return CompareIgnoreCase(a.FullPathName(), b.FullPathName()) == 0;
}

bool operator!=(const FileLocation& a, const FileLocation& b) {
  return CompareIgnoreCase(a.FullPathName(), b.FullPathName()) != 0;
}

bool operator<(const FileLocation& a, const FileLocation& b) {
  return CompareIgnoreCase(a.FullPathName(), b.FullPathName()) < 0;
}
