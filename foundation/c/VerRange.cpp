/*
 * Reads two number ranges, written low-high, and a module name from the version strings of a file.
 * The answer is false when a value cannot be read or is no range.
 */
#include "VerRange.h"

#include <cstdlib>
#include <cstring>

#include "VersionBlock.h"

namespace {

// atoi's reading: the C library's strtol, narrowed to int as glibc's atoi
// does, without atoi's undefined result on overflow.
std::uint32_t ReadBound(const char* text) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::strtol(text, nullptr, 10)));
}

constexpr unsigned long kValueBufferSize = 2048;

// ResourceError when the key cannot be read.
void ReadValue(const char* file, const char* key, char* value) {
  if (!key) throw ResourceError();
  GetResourceProperty(file, key, std::strlen(key), value, kValueBufferSize);
}

}  // namespace

bool VerRange::TextToVerRange(const char* text, VerRange& range) {
  if (!text) return false;
  const char* hyphen = std::strchr(text, '-');
  if (!hyphen) return false;
  const std::uint32_t low = ReadBound(text);
  const std::uint32_t high = ReadBound(hyphen + 1);
  // strtol gives 0 where it finds no digits, so an empty side as in 7- is refused here, while 7-7
  // passes. The range is written after this test, so a refused text leaves it unchanged.
  if (low == 0 || high == 0 || low > high) return false;
  range.m_low = low;
  range.m_high = high;
  return true;
}

bool VerRange::GetVersionRanges(const char* file, const char* key1, VerRange& range1, const char* key2,
                                VerRange& range2, Stringy& moduleName) {
  char value[kValueBufferSize];
  try {
    // The outputs are filled in turn: when a later step fails, range1 or range2 may already hold
    // new values.
    ReadValue(file, key1, value);
    if (!TextToVerRange(value, range1)) return false;
    ReadValue(file, key2, value);
    if (!TextToVerRange(value, range2)) return false;
    ReadValue(file, "ModuleName", value);
    moduleName = value;
    return true;
  } catch (const ResourceError&) {
    return false;
  }
}
