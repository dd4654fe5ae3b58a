#include "ConstCString.h"

long Compare(ConstCString a, ConstCString b) {
  if (a.m_text == b.m_text) return 0;
  const u8* x = reinterpret_cast<const u8*>(a.m_text);
  const u8* y = reinterpret_cast<const u8*>(b.m_text);
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  return long(*x) - long(*y);
}

// No shortcut for a view that starts at the text itself: such a view may stop
// before the text's NUL or run past it, and then the two differ.
long Compare(ConstCString text, ConstData word) {
  const u8* t = reinterpret_cast<const u8*>(text.m_text);
  const u8* w = word.m_start;
  for (;; ++t, ++w) {
    if (w == word.m_end) return long(*t);
    if (*t == 0) return -1;
    if (*t != *w) return long(*t) - long(*w);
  }
}

bool ConstCString::operator==(ConstCString other) const { return Compare(*this, other) == 0; }
bool ConstCString::operator>=(ConstCString other) const { return Compare(*this, other) >= 0; }
bool ConstCString::operator==(ConstData word) const { return Compare(*this, word) == 0; }
bool ConstCString::operator>=(ConstData word) const { return Compare(*this, word) >= 0; }
