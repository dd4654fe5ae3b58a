// UFormatIterator walks a format text segment by segment: literal runs (any
// bytes but "{"; a lone "}" is literal) and variables ("{", a name, "}"; the
// name is every byte up to the next "}", "{" included). At the end of the
// text the segment is an empty literal and next equals position. Reading a
// "{" with no "}" after it throws BadFormatStringError. The iterator holds
// views only: the format text must outlive it.
#pragma once

#include "FormatErrors.h"
#include "UStringRef.h"

struct UFormatSegment {
  bool m_isVariable = false;
  UStringRef<UTF8> m_text;  // the literal bytes, or the variable's name
};

class UFormatIterator {
 public:
  // At the start of format, its first segment read.
  explicit UFormatIterator(UStringRef<UTF8> format);
  // At position (a place in format, its end included), the segment there read.
  UFormatIterator(UStringRef<UTF8> format, const unsigned char* position);

  // Reads the segment that starts at position.
  void GetNextSegment();
  // Moves to the next segment and reads it.
  void Advance();

  bool AtEnd() const { return m_position == m_format.End(); }
  const UFormatSegment& Segment() const { return m_segment; }
  const unsigned char* Position() const { return m_position; }
  const unsigned char* NextPosition() const { return m_next; }

 private:
  UStringRef<UTF8> m_format;
  const unsigned char* m_position;
  const unsigned char* m_next;
  UFormatSegment m_segment;
};
