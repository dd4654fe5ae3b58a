/*
 * Collects a run of bytes from a set into one word, which may span several input buffers. An
 * unfiltered word that ends within its first buffer goes to the acceptor straight from the input.
 */
#include "WordLexeme.h"

void WordLexeme::Lex(ConstBuffer& in) {
  const u8* word = in.m_next;
  const u8* end = word;
  while (end != in.m_end && m_set->Contains(*end)) ++end;
  bool ended = end != in.m_end;  // a byte outside the set follows here
  in.m_next = end;
  ConstData bytes(word, end);
  if (ended && !m_filter && m_buffer.UsedLength() == 0) {
    m_acceptor->AcceptWord(bytes);
    return;
  }
  if (m_filter) {
    (*m_filter)(bytes, m_buffer);
  } else {
    m_buffer << bytes;
  }
  if (ended) SendBuffer();
}

void WordLexeme::SendBuffer() {
  // A completely full buffer counts as overflow, even if the word fits exactly.
  if (m_buffer.m_next < m_buffer.m_end) {
    m_acceptor->AcceptWord(m_buffer.Written());
  } else {
    m_acceptor->AcceptWordOverflow();
  }
}
