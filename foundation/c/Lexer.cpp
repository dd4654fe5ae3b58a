#include "Lexer.h"

#include "Exceptions.h"

void Lexer::Start() {
  m_current = nullptr;
  m_acceptor->Reset();
}

void Lexer::Receive(ConstData piece) {
  if (piece.Empty()) return;
  ConstBuffer in(piece);
  // An open lexeme goes on first; it may end at once, consuming nothing.
  if (m_current) m_current->Lex(in);
  while (!in.Exhausted()) {
    const u8* before = in.m_next;
    m_current = &ChooseLexeme(*in.m_next);
    m_current->Start();
    m_current->Lex(in);
    // A lexeme that takes nothing of the byte it was chosen for would be
    // chosen again for ever.
    if (in.m_next == before) throw ExceptionPL("c/Lexer.cpp: the chosen lexeme consumes its first byte");
  }
}

void Lexer::ReceiveEnd() {
  if (m_current) {
    Lexeme* open = m_current;
    m_current = nullptr;
    open->End();
  }
  m_acceptor->AcceptEnd();
}
