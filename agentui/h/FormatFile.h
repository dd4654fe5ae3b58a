// The translation file: FormatFile holds one file's bytes and the override
// set parsed from them; XLateInitializer loads the file named by
// formatFileLocation once per process and makes its set a scope of the
// global override context.
//
// FormatFile reads the whole file with one allocation and one read; its set's
// entries are views into those bytes. A file whose length does not fit in
// 32 bits (an unseekable one included) counts as too large to allocate. The
// read fails with the file layer's exceptions or std::bad_alloc.
//
// XLateInitializer never fails: when the file cannot be read or parsed the
// translation is silently off and every text stays English. The first
// The() loads; later calls, and later changes of the location, load nothing.
// Single-threaded, as is the whole UI program.
#pragma once

#include "ConstArrayOf.h"
#include "FileLocation.h"
#include "FormatOverride.h"

class FormatFile {
 public:
  explicit FormatFile(const FileLocation& location);
  FormatFile(const FormatFile&) = delete;
  FormatFile& operator=(const FormatFile&) = delete;

  const FormatOverrideSet& Set() const { return m_set; }

 private:
  SizedAutoArray<unsigned char> m_bytes;
  FormatOverrideSet m_set;  // views into m_bytes: declared after it
};

class XLateInitializer {
 public:
  // The translation file; empty until set.
  static FileLocation formatFileLocation;

  // Sets formatFileLocation from path (null: empty). Takes effect only before
  // the first The().
  static void SetFormatFileLocation(const char* path);
  // The singleton; the first call loads the translation file.
  static XLateInitializer& The();

  XLateInitializer(const XLateInitializer&) = delete;
  XLateInitializer& operator=(const XLateInitializer&) = delete;

 private:
  XLateInitializer();
};
