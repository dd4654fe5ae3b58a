/*
 * Builds a decimal number from bytes arriving in pieces, skipping linear white space even between
 * digits. Overflow or another byte fails the whole number, and ReceiveEnd then leaves the target
 * as it was, as it does without digits.
 */
#include "IntegerMaker.h"

#include "Ascii.h"
#include "Numeral.h"

void IntegerMaker::Start() {
  m_sawDigit = false;
  m_failed = false;
  m_value = 0;
}

void IntegerMaker::Receive(ConstData bytes) {
  const ByteSet& skipped = Ascii::LinearWhiteSpace();
  for (std::size_t i = 0; i < bytes.Length() && !m_failed; ++i) {
    u8 c = bytes[i];
    if (c >= '0' && c <= '9') {
      std::uint32_t digit = c - '0';
      m_sawDigit = true;
      if (!CanMultiply(m_value, std::uint32_t{10}) || !CanAdd(m_value * 10, digit)) {
        m_failed = true;
      } else {
        m_value = m_value * 10 + digit;
      }
    } else if (!skipped.Contains(c)) {
      m_failed = true;
    }
  }
}

void IntegerMaker::ReceiveEnd() {
  if (m_target && m_sawDigit && !m_failed) *m_target = m_value;
}
