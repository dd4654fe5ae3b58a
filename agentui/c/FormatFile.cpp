/*
 * Loads the translation file and puts it in force for the whole process. SetFormatFileLocation
 * must run before the first call of The, since the file is read once, inside that call, and a
 * failure is not tried again.
 */
#include "FormatFile.h"

#include <cstdint>
#include <new>

#include "FileHandle.h"
#include "FileReader.h"

namespace {

SizedAutoArray<unsigned char> ReadWholeFile(const FileLocation& location) {
  FileReadingPath path(location);
  const std::uint64_t length = path.Length();
  // Lengths are 32-bit counts; the unseekable marker is among those refused.
  if (length >= 0xFFFFFFFFu) throw std::bad_alloc();
  SizedAutoArray<unsigned char> bytes = CreateArray<unsigned char>(static_cast<std::size_t>(length));
  FileReader(path, 0) >> Data(bytes.Start(), bytes.End());
  return bytes;
}

}  // namespace

// m_set is parsed from m_bytes, so m_bytes must be initialized first and stay unchanged.
FormatFile::FormatFile(const FileLocation& location)
    : m_bytes(ReadWholeFile(location)), m_set(Middle<UTF8>(m_bytes.Start(), m_bytes.End())) {}

FileLocation XLateInitializer::formatFileLocation;

void XLateInitializer::SetFormatFileLocation(const char* path) {
  FileLocation location = MakeFileLocation(path);
  formatFileLocation.SetFullPathName(location.FullPathName());
}

XLateInitializer& XLateInitializer::The() {
  static XLateInitializer instance;
  return instance;
}

XLateInitializer::XLateInitializer() {
  try {
    static FormatFile file(formatFileLocation);
    FormatOverrideContext& context = GlobalFormatOverrideContext();
    // Made after file, so at exit the scope goes before the bytes its entries point into.
    static FormatOverrideScope scope(file.Set(), context);
  } catch (...) {
    // A missing or unreadable file leaves every text English.
  }
}
