// VerRange: an inclusive range of interface versions, written "low-high".
//
// The bounds are unsigned 32-bit numbers; a valid range has both bounds above
// 0 and low not above high. GetVersionRanges reads two ranges and the module
// name from a library's version block (VersionBlock.h) and never throws.
#pragma once

#include <cstdint>

#include "Stringy.h"

class VerRange {
public:
  VerRange() = default;
  VerRange(std::uint32_t low, std::uint32_t high) : m_low(low), m_high(high) {}

  // True and range set when text holds a valid range: a "-", the low bound
  // read from the start of the text and the high bound read after the first
  // "-", each as atoi reads (leading blanks, a sign, digits). False with
  // range unchanged otherwise, and for a null text.
  static bool TextToVerRange(const char* text, VerRange& range);

  // Reads key1 and key2 as ranges and "ModuleName" as the module name from
  // the file's version block, each value into a 2048-byte buffer. False when
  // the file, its block or any of the three keys cannot be read, or a range
  // is not valid; what was stored before the failing step stays stored.
  static bool GetVersionRanges(const char* file, const char* key1, VerRange& range1, const char* key2,
                               VerRange& range2, Stringy& moduleName);

  std::uint32_t m_low = 0;
  std::uint32_t m_high = 0;
};
