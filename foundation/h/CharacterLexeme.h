// The two simplest lexemes: one byte as one token, and a run of bytes of a
// set that nobody hears (white space between tokens).
#pragma once

#include "Ascii.h"
#include "Lexer.h"

class CharacterLexemeAcceptor {
public:
  virtual ~CharacterLexemeAcceptor() = default;
  virtual void AcceptCharacter(unsigned char c) = 0;
};

// One byte is one lexeme: the first byte it is given goes to the acceptor;
// afterwards, until the next Start, it consumes nothing, so the lexer
// chooses afresh at the following byte.
class CharacterLexeme : public Lexeme {
public:
  explicit CharacterLexeme(CharacterLexemeAcceptor& acceptor) : m_acceptor(&acceptor) {}

  void Start() override { m_done = false; }
  void Lex(ConstBuffer& in) override;
  void End() override {}

private:
  CharacterLexemeAcceptor* m_acceptor;
  bool m_done = false;
};

// A run of bytes of the set, delivered to nobody. The set must outlive the
// lexeme.
class IgnoredTextLexeme : public Lexeme {
public:
  explicit IgnoredTextLexeme(const ByteSet& set) : m_set(&set) {}

  // Advances over the leading bytes that belong to the set.
  void Lex(ConstBuffer& in) override;
  void End() override {}

private:
  const ByteSet* m_set;
};
