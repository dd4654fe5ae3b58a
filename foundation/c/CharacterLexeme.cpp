/*
 * One lexeme passes a single character to its acceptor; the other skips characters in a set.
 */
#include "CharacterLexeme.h"

void CharacterLexeme::Lex(ConstBuffer& in) {
  if (m_done || in.Exhausted()) return;
  unsigned char c = *in.m_next;
  ++in.m_next;
  m_done = true;
  m_acceptor->AcceptCharacter(c);
}

void IgnoredTextLexeme::Lex(ConstBuffer& in) {
  while (!in.Exhausted() && m_set->Contains(*in.m_next)) ++in.m_next;
}
