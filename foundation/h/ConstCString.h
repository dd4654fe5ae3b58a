// ConstCString: a non-owning reference to a NUL-terminated text.
//
// It holds one pointer and copies nothing; the text must outlive it (in token
// tables it is a string literal). It is the key type of TokenTable, so it
// orders itself byte-wise as unsigned bytes and compares itself with a byte
// view, whose end stands for a NUL. A null reference is allowed (it ends a
// token table's rows) and has length 0; the comparisons need non-null texts.
#pragma once

#include "Data.h"

class ConstCString {
public:
  constexpr ConstCString(const char* text = nullptr) : m_text(text) {}

  // The number of bytes before the NUL.
  unsigned long Length() const { return m_text ? std::strlen(m_text) : 0; }

  bool operator==(ConstCString other) const;
  bool operator>=(ConstCString other) const;
  bool operator==(ConstData word) const;
  bool operator>=(ConstData word) const;

  const char* m_text;
};

// 0 when both refer to the same text; otherwise the first byte minus the second
// at the first place where they differ or the first text ends, so a text that
// is a prefix of the other sorts first.
long Compare(ConstCString a, ConstCString b);

// The text against the bytes of a view, the view's end counting as a NUL: -1
// when the text ends while the view still has bytes, otherwise the text byte
// minus the view byte (0 at the view's end) where they first differ.
long Compare(ConstCString text, ConstData word);
