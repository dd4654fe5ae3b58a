/*
 * Copies, compares and searches byte ranges, and appends them to buffers. The range operators copy
 * what fits and return the unused remainder, so nothing throws when space runs short; the buffer
 * operators hand that remainder to Advance to record how far they wrote. Ropes are written piece
 * by piece in the same way.
 */
#include "Data.h"

#include <algorithm>

#include "Buffer.h"
#include "ConstDataOfCapacity.h"

// Returns the part of the source that did not fit, empty if all was copied. The two ranges must
// not overlap, because this copies with memcpy.
ConstData ConstData::operator>>(Data target) const {
  std::size_t n = std::min(Length(), target.Length());
  // An empty range may have null pointers, which memcpy does not accept even for zero bytes.
  if (n) std::memcpy(target.m_start, m_start, n);
  return ConstData(m_start + n, m_end);
}

// Returns the free part of the target, and unlike operator>> allows overlap.
Data Data::operator<<(ConstData source) const {
  std::size_t n = std::min(Length(), source.Length());
  if (n) std::memmove(m_start, source.m_start, n);
  return Data(m_start + n, m_end);
}

Data& operator<<(Data& window, unsigned char byte) {
  // A single byte cannot be cut short, so a full window throws where a range would be truncated.
  if (window.Empty()) throw DataOverflow();
  *window.m_start++ = byte;
  return window;
}

bool ConstData::StartsWith(ConstData prefix) const {
  // The length test comes first so that Sub stays within the range. An empty prefix matches any
  // data.
  return prefix.Length() <= Length() && Sub(0, prefix.Length()) == prefix;
}

bool ConstData::EndsWith(ConstData suffix) const {
  return suffix.Length() <= Length() && From(Length() - suffix.Length()) == suffix;
}

bool ConstData::Contains(ConstData part) const {
  if (part.Length() > Length()) return false;
  // An empty part is found at once at i = 0, even in empty data.
  for (std::size_t i = 0; i + part.Length() <= Length(); ++i) {
    if (Sub(i, i + part.Length()) == part) return true;
  }
  return false;
}

bool operator==(const ConstData& a, const ConstData& b) {
  return a.Length() == b.Length() && (a.Empty() || std::memcmp(a.m_start, b.m_start, a.Length()) == 0);
}

// Bytes compare as unsigned and the first difference is returned; a prefix sorts before the longer
// range.
std::int32_t Compare(ConstData a, ConstData b) {
  std::size_t common = std::min(a.Length(), b.Length());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return std::int32_t(a[i]) - std::int32_t(b[i]);
  }
  if (a.Length() == b.Length()) return 0;
  return a.Length() < b.Length() ? -1 : 1;
}

// Compares from the last byte backwards: "ba" sorts before "ab" here, since 'a' is less than 'b'
// at the end.
std::int32_t CompareReversed(ConstData a, ConstData b) {
  std::size_t common = std::min(a.Length(), b.Length());
  for (std::size_t i = 1; i <= common; ++i) {
    u8 x = a.m_end[-std::ptrdiff_t(i)], y = b.m_end[-std::ptrdiff_t(i)];
    if (x != y) return std::int32_t(x) - std::int32_t(y);
  }
  if (a.Length() == b.Length()) return 0;
  return a.Length() < b.Length() ? -1 : 1;
}

bool operator<(const ConstData& a, const ConstData& b) { return Compare(a, b) < 0; }
bool operator<=(const ConstData& a, const ConstData& b) { return Compare(a, b) <= 0; }

std::string MakeString(ConstData bytes) { return std::string(bytes.Chars(), bytes.Length()); }

Buffer& operator<<(Buffer& out, ConstData bytes) {
  out.Advance(out.Window() << bytes);
  return out;
}

Buffer& operator<<(Buffer& out, unsigned char byte) {
  // The byte operator moves the start of this local window, and Advance then passes the new
  // position to the buffer.
  Data window = out.Window();
  window << byte;
  out.Advance(window);
  return out;
}

Buffer& operator<<(Buffer& out, ConstBuffer& in) {
  // Limited by both sides, so input that does not fit stays unread in the buffer it came from.
  std::size_t n = std::min(in.UnreadLength(), out.UnusedLength());
  out << ConstData(in.m_next, n);
  in.m_next += n;
  return out;
}

// Drops the first n filled bytes and moves the rest to the front: with 10 filled and n = 4, six
// bytes move down and m_next falls by 4.
void BufferMaster::ShiftOut(std::size_t n) {
  std::size_t filled = UsedLength();
  if (n >= filled) {
    m_next = m_start;
    return;
  }
  // The old and new places can overlap, hence memmove.
  std::memmove(m_start, m_start + n, filled - n);
  m_next -= n;
}

std::uint32_t TotalLength(ConstDataRopeReference rope) {
  std::uint32_t total = 0;
  for (const ConstData* piece = rope.first; piece != rope.end; ++piece) total += static_cast<std::uint32_t>(piece->Length());
  return total;
}

Data operator<<(Data target, ConstDataRopeReference rope) {
  // A piece that does not fit fills the window, so the pieces after it write nothing.
  for (const ConstData* piece = rope.first; piece != rope.end; ++piece) target = target << *piece;
  return target;
}

Buffer& operator<<(Buffer& out, ConstDataRopeReference rope) {
  out.Advance(out.Window() << rope);
  return out;
}

std::string MakeString(ConstDataRopeReference rope) {
  std::string text;
  text.reserve(TotalLength(rope));
  for (const ConstData* piece = rope.first; piece != rope.end; ++piece) text.append(piece->Chars(), piece->Length());
  return text;
}
