/*
 * A changeable text kept in one heap block: a header with capacity and length, then the
 * characters, with m_text pointing past the header so that it reads as a C string. Operations that
 * need a new block fill it completely and then hand it to Take, which frees the old one. So
 * arguments may point into the string's own text, and a throw before that leaves the old text in
 * place. Searches go by the stored length, while comparisons stop at the first NUL.
 */
#include "StringPL.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The largest block capacity whose block size (capacity + 8) fits 32 bits.
constexpr std::uint64_t kMaxCapacity = 4294967287u;
// Lengths and indexes are ints.
constexpr std::uint64_t kMaxLength = INT_MAX;

void CheckLength(std::uint64_t length) {
  if (length > kMaxLength) throw StringPLOutOfBoundsException();
}

}  // namespace

// The capacity includes the byte for the NUL, so a text of length L needs L + 1. With a capacity
// of 0 there is no room for a NUL and none is written.
char* AllocateStringBufferOfSize(unsigned n) {
  if (n > kMaxCapacity) throw StringPLOutOfBoundsException();
  char* block = static_cast<char*>(::operator new(std::size_t(n) + sizeof(BufferInfo)));
  BufferInfo* info = reinterpret_cast<BufferInfo*>(block);
  info->capacity = n;
  info->length = 0;
  char* text = block + sizeof(BufferInfo);
  if (n > 0) text[0] = '\0';
  return text;
}

// Accepts null; other pointers must come from AllocateStringBufferOfSize, since the block starts
// one header earlier.
void DeleteStringBuffer(char* text) {
  if (text) ::operator delete(text - sizeof(BufferInfo));
}

BufferInfo* GetBufferInfoOfString(char* text) { return reinterpret_cast<BufferInfo*>(text - sizeof(BufferInfo)); }

char* StringPL::CopyBlock(const char* bytes, std::uint64_t n) {
  // Checked in 64 bits before the cast, so n + 1 cannot wrap.
  CheckLength(n);
  char* block = AllocateStringBufferOfSize(static_cast<unsigned>(n + 1));
  if (n) std::memcpy(block, bytes, n);
  block[n] = '\0';
  GetBufferInfoOfString(block)->length = static_cast<std::uint32_t>(n);
  return block;
}

// Takes ownership of |block|, which must already hold its text, NUL and length.
void StringPL::Take(char* block) {
  DeleteStringBuffer(m_text);
  m_text = block;
}

StringPL::StringPL() : m_text(CopyBlock("", 0)) {}

StringPL::StringPL(const char* text) : m_text(CopyBlock(text ? text : "", text ? std::strlen(text) : 0)) {}

// The length is |n| even when the text is shorter; the rest is filled with zeros. "ab" with n = 5
// copies 2 bytes and clears 4, three of padding and the final NUL. strnlen keeps the read from
// passing the text's NUL.
StringPL::StringPL(const char* text, unsigned n) : m_text(nullptr) {
  if (!text) n = 0;
  CheckLength(n);
  m_text = AllocateStringBufferOfSize(n + 1);
  std::size_t copied = n ? strnlen(text, n) : 0;
  if (copied) std::memcpy(m_text, text, copied);
  std::memset(m_text + copied, 0, n - copied + 1);
  Info()->length = n;
}

StringPL::StringPL(const StringPL& other) : m_text(CopyBlock(other.m_text, other.Info()->length)) {}

StringPL::~StringPL() { DeleteStringBuffer(m_text); }

StringPL& StringPL::operator=(const char* text) {
  if (text == m_text) return *this;
  if (!text) text = "";
  // The copy is complete before the old block is freed, so |text| may point into the middle of
  // this string.
  Take(CopyBlock(text, std::strlen(text)));
  return *this;
}

StringPL& StringPL::operator=(const StringPL& other) {
  if (this != &other) Take(CopyBlock(other.m_text, other.Info()->length));
  return *this;
}

// Meant for text written straight into the buffer. It does not grow the block, and bytes beyond
// the former length are taken as they stand.
void StringPL::SetStringLength(unsigned n) {
  if (std::uint64_t(n) + 1 > Info()->capacity) throw StringPLOutOfBoundsException();
  Info()->length = n;
  m_text[n] = '\0';
}

// The block and its capacity are kept for reuse.
void StringPL::MakeEmpty() {
  Info()->length = 0;
  m_text[0] = '\0';
}

// Appends |copy| bytes from the source and then zeros up to |n| in all, so |copy| must not exceed
// |n|.
void StringPL::AppendBytes(const char* source, std::uint64_t copy, std::uint64_t n) {
  const std::uint64_t length = Info()->length;
  const std::uint64_t total = length + n;
  CheckLength(total);
  // The blocks made for strings in this class hold at least the NUL, so the capacity is not 0 and
  // the doubling below ends.
  std::uint64_t capacity = Info()->capacity;
  if (total + 1 <= capacity) {
    // The source may be this string's own text: it ends at or before the old
    // NUL, where the copy starts.
    std::memmove(m_text + length, source, copy);
    std::memset(m_text + length + copy, 0, n - copy + 1);
  } else {
    while (capacity < total + 1) capacity *= 2;
    // A capacity of 6 that must hold 21 bytes goes to 12 and then 24. Doubling from just below
    // 2^31 can pass the largest allowed capacity; the cut still leaves enough, as total + 1 is at
    // most 2^31.
    capacity = std::min(capacity, kMaxCapacity);
    char* block = AllocateStringBufferOfSize(static_cast<unsigned>(capacity));
    std::memcpy(block, m_text, length);
    std::memcpy(block + length, source, copy);
    std::memset(block + length + copy, 0, n - copy + 1);
    // Only now is the old block freed; |source| may have been part of it.
    Take(block);
  }
  Info()->length = static_cast<std::uint32_t>(total);
}

StringPL& StringPL::operator+=(const char* text) {
  if (text) {
    std::size_t n = std::strlen(text);
    AppendBytes(text, n, n);
  }
  return *this;
}

// Adds |n| characters whatever the text's length, padding with zeros as the constructor with a
// length does. Null adds nothing.
void StringPL::Append(const char* text, unsigned n) {
  if (text) AppendBytes(text, n ? strnlen(text, n) : 0, n);
}

StringPL StringPL::operator+(const char* text) const {
  StringPL result(*this);
  result += text;
  return result;
}

void StringPL::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measuring;
  // The first pass only measures. It works on a copy, because a va_list cannot be read a second
  // time after vsnprintf has used it.
  va_copy(measuring, args);
  int result = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (result < 0) {
    va_end(args);
    throw StringPLOutOfBoundsException();
  }
  // The old block stays until the end: an argument may point into it.
  std::uint64_t size = std::max<std::uint64_t>(64, Info()->capacity);
  while (size < std::uint64_t(result) + 2) size *= 2;
  // The size is at least result + 2, since the writing pass is given size - 1 bytes and needs
  // result + 1 of them. A result of 70 with a small old block takes 64 to 128.
  size = std::min(size, kMaxCapacity);
  char* block;
  try {
    block = AllocateStringBufferOfSize(static_cast<unsigned>(size));
  } catch (...) {
    // va_end must run before the exception leaves this function.
    va_end(args);
    throw;
  }
  int written = std::vsnprintf(block, size - 1, format, args);
  va_end(args);
  // The two passes must agree; if not, the new block is dropped and the old text stays.
  if (written != result) {
    DeleteStringBuffer(block);
    throw StringPLOutOfBoundsException();
  }
  block[result] = '\0';
  GetBufferInfoOfString(block)->length = static_cast<std::uint32_t>(result);
  Take(block);
}

char StringPL::GetAt(int i) const {
  // The position of the final NUL is refused too.
  if (i < 0 || i >= GetLength()) throw StringPLOutOfBoundsException();
  return m_text[i];
}

// A start equal to the length is allowed and gives an empty text, and a count past the end is cut:
// "hello" from 3 with count 10 gives "lo".
StringPL StringPL::Mid(int start, int count) const {
  const int length = GetLength();
  if (start < 0 || start > length || count < 0) throw StringPLOutOfBoundsException();
  StringPL result;
  result.Take(CopyBlock(m_text + start, std::min(length - start, count)));
  return result;
}

StringPL StringPL::Mid(int start) const {
  if (start < 0 || start > GetLength()) throw StringPLOutOfBoundsException();
  return Mid(start, GetLength() - start);
}

StringPL StringPL::Left(int n) const {
  if (n < 0) throw StringPLOutOfBoundsException();
  return Mid(0, std::min(n, GetLength()));
}

// "hello" with n = 2 becomes Mid(3, 2), "lo"; an n beyond the length gives the whole text.
StringPL StringPL::Right(int n) const {
  if (n < 0) throw StringPLOutOfBoundsException();
  int m = std::min(n, GetLength());
  return Mid(GetLength() - m, m);
}

int StringPL::Find(const char* text, int start) const {
  if (start < 0) throw StringPLOutOfBoundsException();
  const long long length = GetLength();
  const long long textLength = static_cast<long long>(std::strlen(text));
  // Signed 64-bit values let length - textLength go negative when the text is longer than this
  // string, so the loop does not run. An empty text matches at |start| if that is within the
  // length.
  for (long long i = start; i <= length - textLength; ++i) {
    if (std::memcmp(m_text + i, text, static_cast<std::size_t>(textLength)) == 0) return static_cast<int>(i);
  }
  return -1;
}

int StringPL::FindNoCase(const char* text, int start) const {
  if (start < 0) throw StringPLOutOfBoundsException();
  const long long length = GetLength();
  const long long textLength = static_cast<long long>(std::strlen(text));
  for (long long i = start; i <= length - textLength; ++i) {
    // strncasecmp folds case by the current locale.
    if (strncasecmp(m_text + i, text, static_cast<std::size_t>(textLength)) == 0) return static_cast<int>(i);
  }
  return -1;
}

int StringPL::Find(char c, int start) const {
  if (start < 0) throw StringPLOutOfBoundsException();
  const int length = GetLength();
  // Keeps the count given to memchr positive. The final NUL is outside the searched range, so '\0'
  // is found only inside the text.
  if (start >= length) return -1;
  const void* at = std::memchr(m_text + start, c, static_cast<std::size_t>(length - start));
  return at ? static_cast<int>(static_cast<const char*>(at) - m_text) : -1;
}

int StringPL::ReverseFind(char c, int offset) const {
  // A negative offset would start at or past the NUL.
  if (offset < 0) throw StringPLOutOfBoundsException();
  // The offset counts back from the end. In "a.b.c", looking for '.' with offset 0 gives 3; with
  // offset 2 the search starts at 'b' and gives 1.
  for (long long i = static_cast<long long>(GetLength()) - offset - 1; i >= 0; --i) {
    if (m_text[i] == c) return static_cast<int>(i);
  }
  return -1;
}

bool StringPL::Contains(const char* text) const { return Find(text, 0) != -1; }
bool StringPL::ContainsNoCase(const char* text) const { return FindNoCase(text, 0) != -1; }
bool StringPL::Contains(char c) const { return Find(c, 0) != -1; }

void StringPL::MakeUpper() {
  for (std::uint32_t i = 0; i < Info()->length; ++i) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    m_text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(m_text[i])));
  }
}

void StringPL::MakeLower() {
  for (std::uint32_t i = 0; i < Info()->length; ++i) {
    m_text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(m_text[i])));
  }
}

// One pass to size the result, one to fill a new block; the old block (where
// either text may lie) is freed only at the end. Matches are taken left to
// right without overlap, and the search resumes after each replaced text, so
// inserted text is never searched again.
void StringPL::Replace(const char* oldText, const char* newText) {
  const std::size_t oldLength = std::strlen(oldText);
  if (oldLength == 0) return;
  const std::size_t newLength = std::strlen(newText);
  const std::size_t length = Info()->length;

  std::uint64_t matches = 0;
  // Must step exactly as the filling loop does, because this count sizes the block.
  for (std::size_t i = 0; i + oldLength <= length;) {
    if (std::memcmp(m_text + i, oldText, oldLength) == 0) {
      ++matches;
      i += oldLength;
    } else {
      ++i;
    }
  }
  if (matches == 0) return;

  // For "aXbX" with "X" replaced by "yz": 4 - 2 * 1 + 2 * 2 = 6. Matches do not overlap, so the
  // subtraction cannot go below zero.
  const std::uint64_t total = length - matches * oldLength + matches * newLength;
  CheckLength(total);
  char* block = AllocateStringBufferOfSize(static_cast<unsigned>(total + 1));
  char* out = block;
  std::size_t i = 0;
  while (i < length) {
    if (i + oldLength <= length && std::memcmp(m_text + i, oldText, oldLength) == 0) {
      std::memcpy(out, newText, newLength);
      out += newLength;
      i += oldLength;
    } else {
      *out++ = m_text[i++];
    }
  }
  *out = '\0';
  GetBufferInfoOfString(block)->length = static_cast<std::uint32_t>(total);
  Take(block);
}

// Stops at the first NUL, so strings that differ only in zero padding compare equal although their
// lengths differ.
int StringPL::Compare(const char* text) const { return std::strcmp(m_text, text); }

int StringPL::CompareNoCase(const char* text) const { return strcasecmp(m_text, text); }

bool operator==(const StringPL& a, const StringPL& b) { return a.Compare(b.AsChar()) == 0; }
bool operator!=(const StringPL& a, const StringPL& b) { return a.Compare(b.AsChar()) != 0; }
bool operator<(const StringPL& a, const StringPL& b) { return a.Compare(b.AsChar()) < 0; }
bool operator>(const StringPL& a, const StringPL& b) { return a.Compare(b.AsChar()) > 0; }
bool operator<=(const StringPL& a, const StringPL& b) { return a.Compare(b.AsChar()) <= 0; }
bool operator>=(const StringPL& a, const StringPL& b) { return a.Compare(b.AsChar()) >= 0; }

bool operator==(const StringPL& a, const char* b) { return a.Compare(b) == 0; }
bool operator!=(const StringPL& a, const char* b) { return a.Compare(b) != 0; }
bool operator<(const StringPL& a, const char* b) { return a.Compare(b) < 0; }
bool operator>(const StringPL& a, const char* b) { return a.Compare(b) > 0; }
bool operator<=(const StringPL& a, const char* b) { return a.Compare(b) <= 0; }
bool operator>=(const StringPL& a, const char* b) { return a.Compare(b) >= 0; }

// With the plain text on the left strcmp is called directly, keeping the operands in order so that
// the sign needs no reversal.
bool operator==(const char* a, const StringPL& b) { return std::strcmp(a, b.AsChar()) == 0; }
bool operator!=(const char* a, const StringPL& b) { return std::strcmp(a, b.AsChar()) != 0; }
bool operator<(const char* a, const StringPL& b) { return std::strcmp(a, b.AsChar()) < 0; }
bool operator>(const char* a, const StringPL& b) { return std::strcmp(a, b.AsChar()) > 0; }
bool operator<=(const char* a, const StringPL& b) { return std::strcmp(a, b.AsChar()) <= 0; }
bool operator>=(const char* a, const StringPL& b) { return std::strcmp(a, b.AsChar()) >= 0; }
