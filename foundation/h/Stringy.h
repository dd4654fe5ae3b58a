// Stringy: the system's owned text value.
//
// A Stringy owns a heap buffer holding its bytes followed by one NUL, with no
// spare capacity; copying copies the bytes and nothing is ever shared. Sizes
// are 32-bit: a string holds at most 4294967294 bytes, and any operation whose
// result would not fit throws StringyLengthTooLong before it allocates or
// changes anything. Every operation either succeeds or leaves the string as
// it was (an allocation failure propagates unchanged).
//
// An empty string has one of two forms: no buffer (size 0) or a buffer that
// holds only the NUL (size 1, made from the empty text). Both have length 0
// and are the same under Compare and the comparison operators; CompareNoCase
// and EqualIgnoringCase tell them apart.
//
// The bytes may include NULs when built from counted bytes. Counting
// operations (GetLength, Mid, Left, Right, Find, Replace, the trims) see every
// byte; Compare, Contains and the read access see the text up to its first
// NUL. Read access never gives a null pointer. Letter case is ASCII only.
#pragma once

#include <cstdint>

#include "Data.h"
#include "Exceptions.h"

// A length whose count plus the NUL does not fit in 32 bits.
DECLARE_EXCEPTION(StringyLengthTooLong, DebuggableException);

class Stringy {
public:
  Stringy() = default;
  // Null gives the form without a buffer; the empty text the one-byte form.
  Stringy(const char* text);
  // Exactly n bytes plus a NUL; n = 0 gives the form without a buffer.
  Stringy(const char* bytes, unsigned long n);
  Stringy(const unsigned char* bytes, unsigned long n);
  // The bytes of the view plus a NUL; an empty view gives no buffer.
  Stringy(const ConstData& bytes);
  // Decimal text: "-" before negative values, no leading zeros.
  explicit Stringy(int value);
  explicit Stringy(long value);
  explicit Stringy(unsigned int value);
  explicit Stringy(unsigned long value);
  Stringy(const Stringy& other);
  ~Stringy();

  // Assigning a text that lies inside this string's own buffer is safe.
  Stringy& operator=(const char* text);
  // A source of size below 2 leaves this string without a buffer.
  Stringy& operator=(const Stringy& other);

  // Appends; each builds a buffer of exactly the new size. Appending a string
  // (or part of it) to itself works. Empty operands and the NUL character
  // append nothing.
  Stringy& operator+=(const Stringy& other);
  Stringy& operator+=(const char* text);
  Stringy& operator+=(char c);
  Stringy& operator+=(const ConstData& bytes);

  // The NUL-terminated text; "" when there is no buffer.
  const char* Text() const { return m_text ? m_text : ""; }
  operator const char*() const { return Text(); }

  // Number of bytes, not counting the final NUL.
  std::uint32_t GetLength() const { return m_size ? m_size - 1 : 0; }
  // The byte at i for i <= GetLength() (the NUL at GetLength()); 0 beyond.
  char operator[](unsigned long i) const { return i < m_size ? m_text[i] : '\0'; }

  // Index of the first byte equal to c among all GetLength() bytes, or -1.
  int Find(char c) const;
  // Whether text occurs in the text up to its first NUL (the empty text
  // always does); false without a buffer. text must not be null.
  bool Contains(const char* text) const;
  // Replaces every byte equal to from by to; returns how many.
  int Replace(char from, char to);

  // Substrings. Negative starts and counts count as 0; counts are cut at the
  // end of the bytes; a start past the end gives the empty string.
  Stringy Mid(long start, long count) const;
  Stringy Mid(long start) const;
  Stringy Left(long n) const;
  Stringy Right(long n) const;

  // Removes leading blanks, TABs, LFs and CRs; when every byte is white the
  // string is left without a buffer.
  void TrimLeft();
  // Removes blanks, TABs, LFs and CRs at both ends (the front scan stops at
  // the first NUL); when nothing else is left the string has no buffer.
  void StripLeadingAndTrailingWhite();

  // Both forms of the empty string are equal and sort before every other
  // string; otherwise unsigned byte-wise comparison up to the first NUL.
  int Compare(const Stringy& other) const;
  // Upper-cased comparison of the whole buffers, NULs included, so the
  // characters "[", backslash, "]", "^", "_" and "`" sort after the letters.
  // A string without a buffer sorts before one with a buffer.
  int CompareNoCase(const Stringy& other) const;
  // Same size and equal bytes after lower-casing; the two empty forms differ.
  bool EqualIgnoringCase(const Stringy& other) const;

private:
  // Compare's rule for a NUL-terminated text (null and "" are empty).
  int CompareText(const char* text) const;
  // This string's bytes followed by n more bytes and a NUL, in a new buffer
  // that replaces the old one.
  void Append(const char* bytes, std::uint32_t n);
  void Assign(const char* bytes, std::uint32_t n);

  friend bool operator==(const Stringy&, const char*);
  friend bool operator!=(const Stringy&, const char*);
  friend bool operator<(const Stringy&, const char*);
  friend bool operator>(const Stringy&, const char*);
  friend bool operator<=(const Stringy&, const char*);
  friend bool operator>=(const Stringy&, const char*);
  friend bool operator==(const char*, const Stringy&);
  friend bool operator!=(const char*, const Stringy&);
  friend bool operator<(const char*, const Stringy&);
  friend bool operator>(const char*, const Stringy&);
  friend bool operator<=(const char*, const Stringy&);
  friend bool operator>=(const char*, const Stringy&);

  char* m_text = nullptr;    // m_size bytes, the last one NUL; null when m_size is 0
  std::uint32_t m_size = 0;  // length + 1, or 0 without a buffer
};

Stringy operator+(const Stringy& a, const Stringy& b);
Stringy operator+(const Stringy& a, char c);

inline bool operator==(const Stringy& a, const Stringy& b) { return a.Compare(b) == 0; }
inline bool operator!=(const Stringy& a, const Stringy& b) { return a.Compare(b) != 0; }
inline bool operator<(const Stringy& a, const Stringy& b) { return a.Compare(b) < 0; }
inline bool operator>(const Stringy& a, const Stringy& b) { return a.Compare(b) > 0; }
inline bool operator<=(const Stringy& a, const Stringy& b) { return a.Compare(b) <= 0; }
inline bool operator>=(const Stringy& a, const Stringy& b) { return a.Compare(b) >= 0; }

// A null text counts as the empty string.
inline bool operator==(const Stringy& a, const char* b) { return a.CompareText(b) == 0; }
inline bool operator!=(const Stringy& a, const char* b) { return a.CompareText(b) != 0; }
inline bool operator<(const Stringy& a, const char* b) { return a.CompareText(b) < 0; }
inline bool operator>(const Stringy& a, const char* b) { return a.CompareText(b) > 0; }
inline bool operator<=(const Stringy& a, const char* b) { return a.CompareText(b) <= 0; }
inline bool operator>=(const Stringy& a, const char* b) { return a.CompareText(b) >= 0; }
inline bool operator==(const char* a, const Stringy& b) { return b.CompareText(a) == 0; }
inline bool operator!=(const char* a, const Stringy& b) { return b.CompareText(a) != 0; }
inline bool operator<(const char* a, const Stringy& b) { return b.CompareText(a) > 0; }
inline bool operator>(const char* a, const Stringy& b) { return b.CompareText(a) < 0; }
inline bool operator<=(const char* a, const Stringy& b) { return b.CompareText(a) >= 0; }
inline bool operator>=(const char* a, const Stringy& b) { return b.CompareText(a) <= 0; }
