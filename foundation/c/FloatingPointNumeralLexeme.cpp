/*
 * Builds a decimal numeral from input that may arrive in pieces and hands it to the acceptor at
 * the first byte that cannot continue it, or at End.
 */
#include "FloatingPointNumeralLexeme.h"

namespace {
bool IsDigit(u8 c) { return c >= '0' && c <= '9'; }
}  // namespace

void FloatingPointNumeralLexeme::Start() {
  m_value = 0.0;
  m_scale = 1.0;
  m_inFraction = false;
}

void FloatingPointNumeralLexeme::Lex(ConstBuffer& in) {
  if (!m_inFraction) {
    while (!in.Exhausted() && IsDigit(*in.m_next)) {
      m_value = m_value * 10 + (*in.m_next - '0');
      ++in.m_next;
    }
    if (!in.Exhausted() && *in.m_next == '.') {
      ++in.m_next;
      m_inFraction = true;
      m_scale = 1.0;
    }
  }
  // More digits may follow in the next piece, so nothing is reported yet.
  if (in.Exhausted()) return;
  while (!in.Exhausted() && IsDigit(*in.m_next)) {
    m_scale = m_scale / 10;
    m_value = m_value + m_scale * (*in.m_next - '0');
    ++in.m_next;
  }
  if (in.Exhausted()) return;
  m_acceptor->AcceptNumeral(m_value);
}

void FloatingPointNumeralLexeme::End() { m_acceptor->AcceptNumeral(m_value); }
