/*
 * Looks up a string in the VersionStringResource section of an ELF file. The section is walked as
 * key, NUL, value, NUL pairs up to an empty key; the first matching key wins, and an absent key or
 * a string that runs past the section throws ResourceError.
 */
#include "VersionBlock.h"

#include <cstring>

// 0 stands both for an empty string and for one with no NUL before end; a caller that must tell
// them apart looks at the first byte.
unsigned long GetBoundedLength(const char* text, const char* end) {
  if (!text || !end || text >= end) return 0;
  const void* nul = std::memchr(text, '\0', static_cast<std::size_t>(end - text));
  return nul ? static_cast<unsigned long>(static_cast<const char*>(nul) - text) : 0;
}

void GetResourceProperty(const char* file, const unsigned char* key, unsigned long keyLength, char* value,
                         unsigned long valueSize) {
  if (!file || !key || !value) throw ResourceError();
  ELF reader;
  reader.Open(file);
  const ConstData block = reader.ReadSection("VersionStringResource");

  const char* start = block.Chars();
  const char* end = start + block.Length();
  std::size_t position = 0;  // of the current key, always before the end
  for (;;) {
    const char* keyText = start + position;
    const unsigned long keyBytes = GetBoundedLength(keyText, end);
    if (keyBytes == 0) throw ResourceError();  // the empty key ends the table
    // The key's NUL lies before the end, so the value's start is at most the end.
    const char* valueText = keyText + keyBytes + 1;
    const unsigned long valueBytes = GetBoundedLength(valueText, end);
    const bool valueTerminated = valueText < end && (*valueText == '\0' || valueBytes != 0);
    if (keyBytes == keyLength && std::memcmp(keyText, key, keyBytes) == 0) {
      // The NUL is copied too, so a value may have at most valueSize - 1 bytes.
      if (!valueTerminated || valueBytes >= valueSize) throw ResourceError();
      std::memcpy(value, valueText, valueBytes + 1);
      return;
    }
    if (!valueTerminated) throw ResourceError();
    // Steps over the value and its NUL: a one-byte key at 0 has its value at 2, and with two value
    // bytes the next key is at 5.
    position = static_cast<std::size_t>(valueText - start) + valueBytes + 1;
    if (position >= block.Length()) throw ResourceError();
  }
}

void GetResourceProperty(const char* file, const char* key, unsigned long keyLength, char* value,
                         unsigned long valueSize) {
  GetResourceProperty(file, reinterpret_cast<const unsigned char*>(key), keyLength, value, valueSize);
}
