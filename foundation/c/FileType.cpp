/*
 * Maps file extensions to file types and back through one ordered table, cuts the extension out of
 * a path, and converts between file times and Instant. Both lookups scan the same rows from the
 * top, so row order decides which extension or type wins when several rows match.
 */
#include "FileType.h"

#include <cstring>

#include "FileLocation.h"
#include "ReservedNames.h"

namespace {

struct ExtensionRow {
  const char* extension;
  FileType type;
};

// Searched in order: the first equal extension wins, so the empty text gives
// Site and HTML gives ".htm". Built on first use so that the reserved texts
// of another translation unit are already in place.
const ExtensionRow* ExtensionTable(std::size_t& count) {
  static const ExtensionRow rows[] = {
      {cRESERVED_FILE_EXTENSION_SITE_DEFINITION, AdviceFileTypes::Masthead()},
      {cRESERVED_FILE_EXTENSION_ADVICE_POOL, AdviceFileTypes::Pool()},
      {cRESERVED_FILE_EXTENSION_ADVICE_FILE, AdviceFileTypes::Advice()},
      {cRESERVED_EXTENSION, AdviceFileTypes::HTML()},
      {cRESERVED_EXTENSION_LONG, AdviceFileTypes::HTML()},
      {cRESERVED_FILE_EXTENSION_TEXT, AdviceFileTypes::Text()},
      {cRESERVED_FILE_EXTENSION_SITE_LOG_FILE, AdviceFileTypes::Log()},
      {cRESERVED_FILE_EXTENSION_SITE_BACKUP_LOG_FILE, AdviceFileTypes::BackLog()},
      {cRESERVED_FILE_EXTENSION_DLL, AdviceFileTypes::Inspector()},
      {cRESERVED_FILE_EXTENSION_NOTATION, AdviceFileTypes::Notation()},
      {cRESERVED_FILE_EXTENSION_SITE_DATA, AdviceFileTypes::Site()},
      {cRESERVED_FILE_EXTENSION_PREFERENCES, AdviceFileTypes::Preferences()},
      {cRESERVED_FILE_EXTENSION_PROFILE, AdviceFileTypes::Profile()},
  };
  count = sizeof rows / sizeof rows[0];
  return rows;
}

}  // namespace

// Miscellany equals nothing, not even itself, so two files of unknown type never count as the same
// type. Code that tests for Miscellany has to compare Value() instead.
bool operator==(const FileType& a, const FileType& b) {
  const std::uint32_t miscellany = AdviceFileTypes::Miscellany().Value();
  if (a.Value() == miscellany || b.Value() == miscellany) return false;
  return a.Value() == b.Value();
}

bool operator!=(const FileType& a, const FileType& b) { return !(a == b); }

FileType AdviceFileTypes::TypeOfExtension(const char* extension) {
  if (extension == nullptr) extension = "";
  std::size_t count = 0;
  const ExtensionRow* rows = ExtensionTable(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (CompareIgnoreCase(rows[i].extension, extension) == 0) return rows[i].type;
  }
  return Miscellany();
}

const char* AdviceFileTypes::ExtensionOfType(FileType type) {
  std::size_t count = 0;
  const ExtensionRow* rows = ExtensionTable(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (rows[i].type == type) return rows[i].extension;
  }
  // A type without a row gives the empty text; TypedFileLoop then builds the pattern "*", which
  // selects names of any extension.
  return "";
}

// Scans backwards and stops at the first dot or slash: "a/b.tar.gz" gives ".gz", while "a.d/b"
// gives the empty text. The result keeps its dot and points into the path, so it is valid only as
// long as the path is.
const char* FileExtension(const char* path) {
  static const char empty[] = "";
  if (path == nullptr) return empty;
  for (const char* p = path + std::strlen(path); p != path;) {
    --p;
    if (*p == '/') return empty;
    if (*p == '.') return p;
  }
  return empty;
}

namespace {
// File times already count microseconds since the epoch of Instant.
constexpr long long cFileTimeFactor = 1;
constexpr long long cFileTimeOffset = 0;
}  // namespace

Instant FileTimeToInstant(const long long& fileTime) {
  return Instant(timearithmetic::Add(timearithmetic::Multiply(fileTime, cFileTimeFactor), cFileTimeOffset));
}

// Undoes FileTimeToInstant in reverse order, offset first and then factor; both must change
// together.
long long InstantToFileTime(const Instant& instant) {
  return timearithmetic::Divide(timearithmetic::Subtract(instant.Microseconds(), cFileTimeOffset), cFileTimeFactor);
}
