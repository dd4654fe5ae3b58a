/*
 * Passes on the lines that begin with the key's digits and have a ':' near the start, and throws
 * NoMoreAnswers at an unmatched number at or above the key, so lines must be sorted by number.
 */
#include "AnswerReceiver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

AnswerReceiver::AnswerReceiver(LineReceiver& output, unsigned long key)
    : m_output(output), m_key(static_cast<std::uint32_t>(key)) {
  m_keyLength = static_cast<std::uint32_t>(std::snprintf(m_keyText, sizeof m_keyText, "%u", m_key));
}

void AnswerReceiver::ClearLine() {
  m_held = 0;
  m_copy = m_skip = false;
}

// m_lastSeek holds the start of the current line, so after NoMoreAnswers it still points at the
// line that ended the search.
void AnswerReceiver::Start(std::uint32_t position) {
  m_lastSeek = position;
  ClearLine();
}

void AnswerReceiver::Receive(ConstData bytes) {
  if (m_copy) {
    m_output.Receive(bytes);
    return;
  }
  if (m_skip) return;
  const std::uint32_t before = m_held;
  const std::uint32_t take = std::min<std::uint32_t>(bytes.Length(), kStartSize - m_held);
  std::memcpy(m_start + m_held, bytes.Chars(), take);
  m_held += take;
  if (std::memchr(m_start, ':', m_held)) {
    Decide(bytes, before);
  } else if (m_held == kStartSize) {
    m_skip = true;  // no ':' among the first 40 bytes
  }
}

// Bytes of earlier pieces survive only in m_start, so they go out first, followed by the whole
// current piece. With key 123, the pieces "12" and "3:yes" are passed on as "12" and "3:yes".
void AnswerReceiver::Decide(ConstData piece, std::uint32_t heldBefore) {
  // The digit check keeps key 12 from matching a line numbered 123.
  if (m_held > m_keyLength && std::memcmp(m_start, m_keyText, m_keyLength) == 0 && !IsDigit(m_start[m_keyLength])) {
    m_copy = true;
    if (heldBefore) m_output.Receive(ConstData(m_start, heldBefore));
    m_output.Receive(piece);
    return;
  }
  std::uint32_t digits = 0;
  while (digits < m_held && IsDigit(m_start[digits])) ++digits;
  if (digits) {
    std::uint64_t value = 0;
    bool fits = true;
    for (std::uint32_t i = 0; i < digits && fits; ++i) {
      value = value * 10 + static_cast<std::uint64_t>(m_start[i] - '0');
      fits = value <= UINT32_MAX;
    }
    if (fits && value >= m_key) throw NoMoreAnswers();
  }
  m_skip = true;
}

void AnswerReceiver::ReceiveLineBreak(Range<std::uint32_t> lineBreak) {
  if (m_copy) m_output.ReceiveLineBreak(lineBreak);
  m_lastSeek = lineBreak.last;
  ClearLine();
}
