// StringPL: the portable layer's owned, growable text string.
//
// The text lives in one heap block behind an 8-byte header {capacity, length}
// (BufferInfo). A StringPL never holds a null pointer: an empty string owns a
// block of capacity 1 holding the NUL. Always length + 1 <= capacity and the
// byte at index length is NUL. Copies get a block of exactly length + 1 bytes;
// appends double the capacity. The length is at most 2147483647, since the
// interface gives lengths and indexes as int; a longer result throws
// StringPLOutOfBoundsException and leaves the string unchanged, as does every
// index or count outside the ranges given below. Every operation that reads a
// text argument also accepts one that lies inside this string.
//
// Not locked: a StringPL belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "Exceptions.h"

DECLARE_EXCEPTION(StringPLOutOfBoundsException, ExceptionPL);

// The header in front of every string text.
struct BufferInfo {
  std::uint32_t capacity;  // bytes available for the text and its NUL
  std::uint32_t length;    // characters of the text
};

// Allocates a block for n bytes of text (capacity n, length 0, NUL at index 0
// when n > 0) and returns the text's address. Throws
// StringPLOutOfBoundsException when n + 8 does not fit 32 bits.
char* AllocateStringBufferOfSize(unsigned n);
// Frees the block of a text address given by AllocateStringBufferOfSize; null
// does nothing.
void DeleteStringBuffer(char* text);
// The header of a text address given by AllocateStringBufferOfSize.
BufferInfo* GetBufferInfoOfString(char* text);

class StringPL {
public:
  StringPL();
  // A copy of the text; null gives the empty string.
  StringPL(const char* text);
  // n characters: the text's bytes up to n or its NUL, the rest NUL bytes.
  StringPL(const char* text, unsigned n);
  StringPL(const StringPL& other);
  ~StringPL();

  // Null counts as the empty text.
  StringPL& operator=(const char* text);
  StringPL& operator=(const StringPL& other);

  const char* AsChar() const { return m_text; }
  operator const char*() const { return m_text; }
  int GetLength() const { return static_cast<int>(Info()->length); }
  bool IsEmpty() const { return Info()->length == 0; }
  unsigned GetBufferLength() const { return Info()->capacity; }
  // Sets the length and puts the NUL at it; n + 1 above the capacity throws.
  void SetStringLength(unsigned n);
  // Length 0, keeping the block.
  void MakeEmpty();

  StringPL& operator+=(const char* text);
  // Appends n characters: the text's bytes up to n or its NUL, the rest NUL.
  void Append(const char* text, unsigned n);
  StringPL operator+(const char* text) const;

  // printf-style: replaces the text by the formatted arguments, of any length.
  // The capacity becomes the larger of 64 and the old capacity, doubled until
  // the output and two more bytes fit. An output that vsnprintf cannot produce
  // (an encoding error, or longer than the length limit) throws
  // StringPLOutOfBoundsException and leaves the string unchanged.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The character at i, 0 <= i < length.
  char GetAt(int i) const;
  // min(length - start, count) characters from start; 0 <= start <= length
  // and count >= 0.
  StringPL Mid(int start, int count) const;
  StringPL Mid(int start) const;
  StringPL Left(int n) const;
  StringPL Right(int n) const;

  // Indexes, -1 when not found; a negative start or offset throws.
  int Find(const char* text, int start) const;
  int FindNoCase(const char* text, int start) const;
  int Find(char c, int start) const;
  // Backward from index length - offset - 1 (offset 0: the last character).
  int ReverseFind(char c, int offset) const;
  bool Contains(const char* text) const;
  bool ContainsNoCase(const char* text) const;
  bool Contains(char c) const;

  // Through the locale's toupper / tolower, byte by byte.
  void MakeUpper();
  void MakeLower();
  // Replaces every occurrence of oldText, left to right; the inserted text is
  // never searched again. An empty oldText does nothing.
  void Replace(const char* oldText, const char* newText);

  // Byte-wise as unsigned bytes: negative, 0 or positive.
  int Compare(const char* text) const;
  bool Equals(const char* text) const { return Compare(text) == 0; }
  // ASCII letters folded.
  int CompareNoCase(const char* text) const;
  bool EqualsIgnoringCase(const char* text) const { return CompareNoCase(text) == 0; }

private:
  BufferInfo* Info() const { return reinterpret_cast<BufferInfo*>(m_text - sizeof(BufferInfo)); }
  // A new block of capacity n + 1 holding the n bytes and a NUL.
  static char* CopyBlock(const char* bytes, std::uint64_t n);
  // Frees the current block and takes the given one.
  void Take(char* block);
  // Appends the first copy bytes of source, then n - copy NUL bytes.
  void AppendBytes(const char* source, std::uint64_t copy, std::uint64_t n);

  char* m_text;
};

bool operator==(const StringPL& a, const StringPL& b);
bool operator!=(const StringPL& a, const StringPL& b);
bool operator<(const StringPL& a, const StringPL& b);
bool operator>(const StringPL& a, const StringPL& b);
bool operator<=(const StringPL& a, const StringPL& b);
bool operator>=(const StringPL& a, const StringPL& b);

bool operator==(const StringPL& a, const char* b);
bool operator!=(const StringPL& a, const char* b);
bool operator<(const StringPL& a, const char* b);
bool operator>(const StringPL& a, const char* b);
bool operator<=(const StringPL& a, const char* b);
bool operator>=(const StringPL& a, const char* b);

bool operator==(const char* a, const StringPL& b);
bool operator!=(const char* a, const StringPL& b);
bool operator<(const char* a, const StringPL& b);
bool operator>(const char* a, const StringPL& b);
bool operator<=(const char* a, const StringPL& b);
bool operator>=(const char* a, const StringPL& b);
