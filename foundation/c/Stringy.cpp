/*
 * Holds text in one heap buffer that each string owns alone, with a NUL after the last byte.
 * m_size counts that NUL, so a text of n bytes has size n + 1; an empty string has either no
 * buffer and size 0, or a one-byte buffer and size 1. Assign and Append fill a new buffer before
 * they free the old one, so a failed allocation leaves the string as it was. Comparisons and
 * slices work on the stored length and accept both empty forms.
 */
#include "Stringy.h"

#include <cstring>
#include <limits>

#include "Ascii.h"
#include "Numeral.h"

namespace {

// A count of bytes as a 32-bit length; throws when the count and its NUL do
// not fit in 32 bits.
std::uint32_t CheckedLength(unsigned long long n) {
  // 4294967295 fits in 32 bits but leaves no room for the NUL, so the largest length accepted is
  // 4294967294.
  if (n > std::numeric_limits<std::uint32_t>::max() || !CanAdd(static_cast<std::uint32_t>(n), std::uint32_t{1}))
    throw StringyLengthTooLong();
  return static_cast<std::uint32_t>(n);
}

// Vertical tab and form feed do not count as white here.
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Clamps a signed position or count to 0..length.
std::uint32_t Clamp(long value, std::uint32_t length) {
  if (value <= 0) return 0;
  // The value is positive by now, so the cast to unsigned keeps it.
  return static_cast<unsigned long>(value) > length ? length : static_cast<std::uint32_t>(value);
}

}  // namespace

Stringy::Stringy(const char* text) {
  // Null leaves the string without a buffer, while "" gets the one-byte buffer.
  if (text) Assign(text, CheckedLength(std::strlen(text)));
}

Stringy::Stringy(const char* bytes, unsigned long n) {
  std::uint32_t length = CheckedLength(n);
  // Unlike the constructor above, zero bytes leave no buffer.
  if (length) Assign(bytes, length);
}

Stringy::Stringy(const unsigned char* bytes, unsigned long n) : Stringy(reinterpret_cast<const char*>(bytes), n) {}

Stringy::Stringy(const ConstData& bytes) : Stringy(bytes.Chars(), bytes.Length()) {}

Stringy::Stringy(int value) : Stringy(static_cast<ConstData>(Numeral(static_cast<long long>(value), 10))) {}

Stringy::Stringy(long value) : Stringy(static_cast<ConstData>(Numeral(static_cast<long long>(value), 10))) {}

Stringy::Stringy(unsigned int value)
    : Stringy(static_cast<ConstData>(Numeral(static_cast<unsigned long long>(value), 10))) {}

Stringy::Stringy(unsigned long value)
    : Stringy(static_cast<ConstData>(Numeral(static_cast<unsigned long long>(value), 10))) {}

// Byte for byte, so the one-byte form stays the one-byte form.
Stringy::Stringy(const Stringy& other) {
  if (other.m_size) {
    m_text = new char[other.m_size];
    std::memcpy(m_text, other.m_text, other.m_size);
    m_size = other.m_size;
  }
}

Stringy::~Stringy() { delete[] m_text; }

// The new bytes are copied before the old buffer goes, so the source may lie
// inside it.
void Stringy::Assign(const char* bytes, std::uint32_t n) {
  // n + 1 cannot wrap: callers pass a checked length or part of an existing text.
  char* text = new char[n + 1];
  std::memcpy(text, bytes, n);
  text[n] = '\0';
  delete[] m_text;
  m_text = text;
  m_size = n + 1;
}

Stringy& Stringy::operator=(const char* text) {
  // Only the start of the own buffer is caught here; a pointer further inside goes through Assign,
  // which copies first.
  if (text && text == m_text) return *this;
  if (!text) {
    delete[] m_text;
    m_text = nullptr;
    m_size = 0;
  } else {
    Assign(text, CheckedLength(std::strlen(text)));
  }
  return *this;
}

Stringy& Stringy::operator=(const Stringy& other) {
  if (this == &other) return *this;
  // Both empty forms end as no buffer here, whereas the copy constructor keeps the one-byte form.
  if (other.m_size < 2) {
    delete[] m_text;
    m_text = nullptr;
    m_size = 0;
  } else {
    Assign(other.m_text, other.m_size - 1);
  }
  return *this;
}

void Stringy::Append(const char* bytes, std::uint32_t n) {
  std::uint32_t length = GetLength();
  // The sum is taken in 64 bits, so it cannot wrap before the check. Lengths 5 and 3 give total 8
  // and m_size 9.
  std::uint32_t total = CheckedLength(std::uint64_t{length} + n);
  char* text = new char[total + 1];
  if (length) std::memcpy(text, m_text, length);
  // The bytes may be this string's own text, as in s += s, so the old buffer must outlive this
  // copy.
  std::memcpy(text + length, bytes, n);
  text[total] = '\0';
  delete[] m_text;
  m_text = text;
  m_size = total + 1;
}

Stringy& Stringy::operator+=(const Stringy& other) {
  if (other.m_size >= 2) Append(other.m_text, other.m_size - 1);
  return *this;
}

Stringy& Stringy::operator+=(const char* text) {
  if (text && *text) Append(text, CheckedLength(std::strlen(text)));
  return *this;
}

Stringy& Stringy::operator+=(char c) {
  // A NUL is dropped, so it never becomes part of the text by this way.
  if (c != '\0') Append(&c, 1);
  return *this;
}

Stringy& Stringy::operator+=(const ConstData& bytes) {
  if (!bytes.Empty()) Append(bytes.Chars(), CheckedLength(bytes.Length()));
  return *this;
}

Stringy operator+(const Stringy& a, const Stringy& b) {
  Stringy result(a);
  result += b;
  return result;
}

Stringy operator+(const Stringy& a, char c) {
  Stringy result(a);
  result += c;
  return result;
}

int Stringy::Find(char c) const {
  std::uint32_t length = GetLength();
  for (std::uint32_t i = 0; i < length; ++i)
    if (m_text[i] == c) return static_cast<int>(i);
  return -1;
}

// strstr stops at the first NUL, while Find looks through the whole length. A string without a
// buffer contains nothing, not even ""; otherwise text must not be null.
bool Stringy::Contains(const char* text) const { return m_text && std::strstr(m_text, text) != nullptr; }

int Stringy::Replace(char from, char to) {
  int replaced = 0;
  std::uint32_t length = GetLength();
  for (std::uint32_t i = 0; i < length; ++i) {
    if (m_text[i] == from) {
      // The length stays the same even when the new character is NUL.
      m_text[i] = to;
      ++replaced;
    }
  }
  return replaced;
}

Stringy Stringy::Mid(long start, long count) const {
  std::uint32_t length = GetLength();
  if (!m_text || start > static_cast<long>(length)) return Stringy();
  // A negative start moves to 0 without shortening the count: on "abcdef", Mid(-2, 3) gives "abc".
  // Mid(4, 10) has its count cut to 2 and gives "ef".
  std::uint32_t from = Clamp(start, length);
  std::uint32_t n = Clamp(count, length - from);
  return Stringy(m_text + from, n);
}

// A negative start counts as 0, so the tail is the whole text.
Stringy Stringy::Mid(long start) const {
  long length = static_cast<long>(GetLength());
  // A start past the end makes this count negative, but the other Mid returns an empty string
  // before using it.
  return start < 0 ? Mid(0, length) : Mid(start, length - start);
}

Stringy Stringy::Left(long n) const {
  if (!m_text) return Stringy();
  return Stringy(m_text, Clamp(n, GetLength()));
}

Stringy Stringy::Right(long n) const {
  if (!m_text) return Stringy();
  std::uint32_t length = GetLength();
  std::uint32_t count = Clamp(n, length);
  // Right(2) of "abcdef" starts at 6 - 2 = 4 and gives "ef".
  return Stringy(m_text + (length - count), count);
}

void Stringy::TrimLeft() {
  std::uint32_t length = GetLength();
  if (length == 0) return;
  std::uint32_t white = 0;
  while (white < length && IsWhite(m_text[white])) ++white;
  if (white == 0) return;
  // Text that is all white ends without a buffer, not as the one-byte form.
  if (white == length) {
    delete[] m_text;
    m_text = nullptr;
    m_size = 0;
    return;
  }
  Assign(m_text + white, length - white);
}

void Stringy::StripLeadingAndTrailingWhite() {
  std::uint32_t length = GetLength();
  std::uint32_t first = 0;
  while (first < length && m_text[first] != '\0' && IsWhite(m_text[first])) ++first;
  // An empty string also arrives here, with both values 0, so a one-byte buffer is released.
  if (first == length) {
    delete[] m_text;
    m_text = nullptr;
    m_size = 0;
    return;
  }
  // The byte at first is not white, so the scan back can stop after it and at least one byte is
  // kept. For " ab ", first is 1 and end becomes 3, which leaves "ab".
  std::uint32_t end = length;  // one past the last kept byte
  while (end > first + 1 && IsWhite(m_text[end - 1])) --end;
  if (first == 0 && end == length) return;
  Assign(m_text + first, end - first);
}

namespace {

// Both empty: 0; only a empty: -1; only b empty: 1; otherwise strcmp's order
// of unsigned bytes.
int CompareTexts(const char* a, bool aEmpty, const char* b, bool bEmpty) {
  // The flags are tested before any byte is read, so a null pointer is accepted when its flag says
  // empty.
  if (aEmpty) return bEmpty ? 0 : -1;
  if (bEmpty) return 1;
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && *x == *y) {
    ++x;
    ++y;
  }
  // Only the sign carries the order, not the size: "ab" against "abc" gives 0 - 99 = -99.
  return static_cast<int>(*x) - static_cast<int>(*y);
}

}  // namespace

int Stringy::Compare(const Stringy& other) const {
  return CompareTexts(m_text, m_size < 2, other.m_text, other.m_size < 2);
}

int Stringy::CompareText(const char* text) const {
  return CompareTexts(m_text, m_size < 2, text, !text || *text == '\0');
}

int Stringy::CompareNoCase(const Stringy& other) const {
  // A missing buffer sorts before the one-byte form here, whereas Compare treats the two as equal.
  if (!m_text) return other.m_text ? -1 : 0;
  if (!other.m_text) return 1;
  return static_cast<int>(
      Ascii::CompareUppercase(ConstData(m_text, std::size_t{m_size}), ConstData(other.m_text, std::size_t{other.m_size})));
}

bool Stringy::EqualIgnoringCase(const Stringy& other) const {
  return Ascii::EqualIgnoringCase(ConstData(m_text, std::size_t{m_size}), ConstData(other.m_text, std::size_t{other.m_size}));
}
