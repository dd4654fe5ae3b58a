// File kinds, and the small helpers that classify a path and convert its times.
//
// FileType holds one 32-bit number; AdviceFileTypes gives the thirteen kinds
// and maps file-name extensions (compared ignoring ASCII case) to kinds and
// back. Miscellany is the kind of every extension without a row, and it is
// equal to nothing, itself included. File times are signed 64-bit counts of
// microseconds since 1970-01-01 00:00:00 UTC, the scale of Instant, so the
// conversions change no value.
#pragma once

#include <cstdint>

#include "Instant.h"

class FileType {
public:
  constexpr explicit FileType(std::uint32_t value) : m_value(value) {}

  constexpr std::uint32_t Value() const { return m_value; }

private:
  std::uint32_t m_value;
};

// False when either side is Miscellany, else whether the numbers are equal.
bool operator==(const FileType& a, const FileType& b);
// The exact negation of ==: true when either side is Miscellany.
bool operator!=(const FileType& a, const FileType& b);

class AdviceFileTypes {
public:
  static constexpr FileType Masthead() { return FileType(0); }
  static constexpr FileType Pool() { return FileType(1); }
  static constexpr FileType Advice() { return FileType(2); }
  static constexpr FileType HTML() { return FileType(3); }
  static constexpr FileType Text() { return FileType(4); }
  static constexpr FileType Log() { return FileType(5); }
  static constexpr FileType Inspector() { return FileType(6); }
  static constexpr FileType Notation() { return FileType(7); }
  static constexpr FileType Site() { return FileType(8); }
  static constexpr FileType Profile() { return FileType(9); }
  static constexpr FileType Preferences() { return FileType(10); }
  static constexpr FileType Miscellany() { return FileType(11); }
  static constexpr FileType BackLog() { return FileType(12); }

  // The kind of the first table row whose extension (with its dot) equals the
  // text ignoring ASCII case; the empty text gives Site; no row: Miscellany.
  // A null text counts as the empty text.
  static FileType TypeOfExtension(const char* extension);
  // The extension of the first row of the kind: ".htm" for HTML, the empty
  // text for Site, Preferences and Profile, and for Miscellany (no row).
  // The result is a static text.
  static const char* ExtensionOfType(FileType type);
};

// A pointer into path at its last "." that comes after the last "/" (so the
// result starts with the dot), or a static empty text when there is none.
// A null path gives the empty text.
const char* FileExtension(const char* path);

// File time (microseconds since 1970-01-01 UTC) to Instant and back.
Instant FileTimeToInstant(const long long& fileTime);
long long InstantToFileTime(const Instant& instant);
