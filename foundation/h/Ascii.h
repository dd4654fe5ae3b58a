// ASCII character classes, letter case and hexadecimal digits.
//
// The system treats text as bytes and knows only ASCII: the letters are "A" to
// "Z" and "a" to "z", and bytes 0x80 to 0xFF are never letters and never change
// case. Every class and both case tables are constant data fixed at compile
// time, so any thread may read them at any time without a lock.
#pragma once

#include <array>
#include <cstdint>

#include "Buffer.h"
#include "Data.h"

// A set of byte values: byte c is a member when bit (c mod 32) of word (c / 32)
// is set, bit 0 being the least significant.
class ByteSet {
public:
  constexpr ByteSet() = default;
  constexpr ByteSet(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4,
                    std::uint32_t w5, std::uint32_t w6, std::uint32_t w7)
      : m_words{w0, w1, w2, w3, w4, w5, w6, w7} {}

  constexpr bool Contains(unsigned char c) const { return (m_words[c >> 5] >> (c & 31)) & 1u; }

  // Building a set: add one byte, every byte of first..last (inclusive), or
  // every byte of a NUL-terminated text.
  constexpr ByteSet& Add(unsigned char c) {
    m_words[c >> 5] |= std::uint32_t{1} << (c & 31);
    return *this;
  }
  constexpr ByteSet& AddRange(unsigned char first, unsigned char last) {
    for (unsigned c = first; c <= last; ++c) Add(static_cast<unsigned char>(c));
    return *this;
  }
  constexpr ByteSet& Add(const char* members) {
    for (; *members; ++members) Add(static_cast<unsigned char>(*members));
    return *this;
  }

  constexpr std::uint32_t Word(unsigned i) const { return m_words[i]; }

private:
  std::uint32_t m_words[8] = {};
};

namespace ascii_detail {
constexpr std::array<u8, 256> MakeCaseTable(unsigned char from, unsigned char to) {
  std::array<u8, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<u8>(c);
  for (unsigned i = 0; i < 26; ++i) table[from + i] = static_cast<u8>(to + i);
  return table;
}
}  // namespace ascii_detail

class Ascii {
public:
  Ascii() = delete;

  // Each byte's upper-case and lower-case form: the identity except on the 52
  // ASCII letters.
  static constexpr std::array<u8, 256> uppercaseTable = ascii_detail::MakeCaseTable('a', 'A');
  static constexpr std::array<u8, 256> lowercaseTable = ascii_detail::MakeCaseTable('A', 'a');

  // Character classes (ranges inclusive).
  static const ByteSet& Printable();          // 0x21..0x7E; the blank is not printable
  static const ByteSet& Unprintable();        // 0x00..0x20, 0x7F..0xFF
  static const ByteSet& PlainText();          // 0x20..0x7E
  static const ByteSet& Control();            // 0x00..0x1F, 0x7F
  static const ByteSet& High();               // 0x80..0xFF
  static const ByteSet& WhiteSpace();         // TAB, LF, CR, blank (not VT or FF)
  static const ByteSet& LinearWhiteSpace();   // TAB, blank
  static const ByteSet& Alphabetic();         // A-Z a-z
  static const ByteSet& Numeric();            // 0-9
  static const ByteSet& Alphanumeric();       // 0-9 A-Z a-z
  static const ByteSet& Punctuation();        // graphic characters that are neither letter nor digit
  static const ByteSet& HexDigits();          // 0-9 A-F a-f
  static const ByteSet& Alphabetic_();        // letters and "_"
  static const ByteSet& Alphanumeric_();      // digits, letters and "_"
  static const ByteSet& LowercaseAlphabet();  // a-z
  static const ByteSet& UppercaseAlphabet();  // A-Z

  // Write each input byte through the table into out at the same index. When
  // out is shorter, the bytes that fit are written and then DataOverflow is
  // thrown.
  static void LowerCase(ConstData in, Data out);
  static void RaiseCase(ConstData in, Data out);
  // Move bytes through the table while in has bytes and out has room,
  // advancing both; never throw.
  static void LowerCase(ConstBuffer& in, Buffer& out);
  static void RaiseCase(ConstBuffer& in, Buffer& out);

  // True when no byte changes under the table (true for the empty view).
  static bool IsLowercase(ConstData text);
  static bool IsUppercase(ConstData text);
  // Same length and equal bytes after lower-casing.
  static bool EqualIgnoringCase(ConstData a, ConstData b);
  // At the first pair that differs after case folding, the difference of the
  // folded bytes (-255..255); else -1, 0 or 1 by length. The two orders differ
  // for "[", backslash, "]", "^", "_" and "`": before every letter when
  // lower-cased, after every letter when upper-cased.
  static std::int32_t CompareLowercase(ConstData a, ConstData b);
  static std::int32_t CompareUppercase(ConstData a, ConstData b);

  // The character of a value 0..15: "0".."9", then lower-case "a".."f".
  static char HexDigit(std::uint32_t value) {
    return static_cast<char>(value < 10 ? value + '0' : value + 87);
  }
  // The value of a hexadecimal digit of either case. Nothing is validated:
  // test membership in HexDigits() first.
  static std::uint32_t HexDigitValue(unsigned char c) {
    return c < 0x3A ? std::uint32_t{c} - 0x30 : (std::uint32_t{c} | 0x20) - 87;
  }

  // True when both case tables are exactly as described above.
  static bool CheckCaseTables();
  // CheckCaseTables once; its answer afterwards.
  static bool CaseTablesAreCorrect();

  // The case filters (DataFilter subclasses running LowerCase and RaiseCase
  // over buffers) and their process-wide objects are defined with the
  // receivers and filters.
  class CaseLoweringFilter;
  class CaseRaisingFilter;
  static CaseLoweringFilter& lowerCase();
  static CaseRaisingFilter& raiseCase();
};
