/*
 * Walks a UTF-8 format string as a run of literal and braced segments: "a{x}b" gives the literal
 * a, the argument x and the literal b. GetNextSegment describes the segment at the current
 * position and notes where the next begins, and Advance moves there.
 */
#include "UFormatIterator.h"

#include <cstring>

UFormatIterator::UFormatIterator(UStringRef<UTF8> format) : UFormatIterator(format, format.Start()) {}

UFormatIterator::UFormatIterator(UStringRef<UTF8> format, const unsigned char* position)
    : m_format(format), m_position(position), m_next(position) {
  GetNextSegment();
}

void UFormatIterator::GetNextSegment() {
  const unsigned char* const end = m_format.End();
  // At the end the segment is an empty literal and the next position stays put, so a further
  // Advance changes nothing.
  if (m_position == end) {
    m_segment = UFormatSegment{false, Middle<UTF8>(m_position, m_position)};
    m_next = m_position;
    return;
  }
  const std::size_t rest = static_cast<std::size_t>(end - m_position);
  const auto* open = static_cast<const unsigned char*>(std::memchr(m_position, '{', rest));
  // Also taken when no brace is left: the literal then runs to the end.
  if (open != m_position) {
    const unsigned char* literalEnd = open ? open : end;
    m_segment = UFormatSegment{false, Middle<UTF8>(m_position, literalEnd)};
    m_next = literalEnd;
    return;
  }
  // The first closing brace ends the segment, so "{}" gives an empty argument and "{a{b}" gives
  // "a{b".
  const auto* close = static_cast<const unsigned char*>(std::memchr(open + 1, '}', rest - 1));
  if (!close) throw BadFormatStringError();
  m_segment = UFormatSegment{true, Middle<UTF8>(open + 1, close)};
  m_next = close + 1;
}

void UFormatIterator::Advance() {
  m_position = m_next;
  GetNextSegment();
}
