// The push-style lexer of the small text languages, and the lexeme interface.
//
// A Lexer is a DataReceiver: it takes a text in pieces split anywhere and cuts
// it into lexemes. At each byte that starts a new lexeme the language's
// ChooseLexeme picks the lexeme object; that lexeme consumes its bytes from
// the front of the unread input and, when it ends inside the piece, delivers
// its token to its acceptor. A lexeme that uses up the piece stays open and
// carries its partial token into the next Receive. At ReceiveEnd the open
// lexeme delivers what it has, and then the end acceptor (normally the
// language's parser) hears AcceptEnd.
//
// A lexer is used for one text at a time: Start, any number of Receive,
// ReceiveEnd. It allocates nothing. After an exception from a lexeme or an
// acceptor its state is undefined until the next Start.
#pragma once

#include "Buffer.h"
#include "Data.h"
#include "DataReceiver.h"

class Lexeme {
public:
  virtual ~Lexeme() = default;

  // A new lexeme of this kind begins.
  virtual void Start() {}
  // Consumes the bytes of this lexeme from the front of the unread input and
  // delivers the token when the lexeme ends inside the input.
  virtual void Lex(ConstBuffer& in) = 0;
  // The input ended while this lexeme was open: deliver what it has.
  virtual void End() = 0;
};

// Hears the start and the end of every text.
class EndLexemeAcceptor {
public:
  virtual ~EndLexemeAcceptor() = default;

  // A new text begins (the lexer's Start).
  virtual void Reset() {}
  // The text ended and its last lexeme has been delivered.
  virtual void AcceptEnd() = 0;
};

class Lexer : public DataReceiver {
public:
  explicit Lexer(EndLexemeAcceptor& acceptor) : m_acceptor(&acceptor) {}

  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // No lexeme open; the acceptor's Reset.
  void Start() override;
  // Lexes the bytes of the piece; an empty piece changes nothing.
  void Receive(ConstData piece) override;
  // Ends the open lexeme, if any, then the acceptor's AcceptEnd.
  void ReceiveEnd() override;

  // The lexeme that starts with byte c. It must consume at least that byte
  // when it is started on it; a lexeme that consumes nothing there is refused
  // with an ExceptionPL naming "c/Lexer.cpp", rather than looping.
  virtual Lexeme& ChooseLexeme(unsigned char c) = 0;

protected:
  Lexeme* m_current = nullptr;  // null between lexemes
  EndLexemeAcceptor* m_acceptor;
};
