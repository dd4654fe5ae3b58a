// Word lexemes: a run of bytes of a character set, delivered as one word.
//
// A word that lies whole inside one piece of input, when there is no filter,
// is delivered in place without copying. Otherwise its bytes are collected in
// the storage the owner gives (through the filter, such as the case-lowering
// filter, when there is one) and delivered from there when the word ends.
// Bytes beyond the storage are dropped, and a word that fills the storage is
// an overflow: storage of n bytes takes words of at most n - 1 bytes. A word
// may arrive split across any number of Receive calls.
//
// ReservedWordLexeme looks every word up in a token table and delivers either
// the row's value or the ordinary word.
#pragma once

#include "Ascii.h"
#include "Buffer.h"
#include "DataReceiver.h"
#include "Lexer.h"
#include "TokenTable.h"

class WordLexemeAcceptor {
public:
  virtual ~WordLexemeAcceptor() = default;
  // The word; the view is valid only during the call.
  virtual void AcceptWord(ConstData word) = 0;
  // The word did not fit the storage.
  virtual void AcceptWordOverflow() = 0;
};

template <typename T>
class ReservedWordAcceptor {
public:
  virtual ~ReservedWordAcceptor() = default;
  // The value of the table row named by the word.
  virtual void AcceptReservedWord(T value) = 0;
  // A word that is not in the table; valid only during the call.
  virtual void AcceptOrdinaryWord(ConstData word) = 0;
  // The word did not fit the storage.
  virtual void AcceptWordOverflow() = 0;
};

class WordLexeme : public Lexeme {
public:
  // The set, the storage and the filter must outlive the lexeme.
  WordLexeme(const ByteSet& set, Data storage, WordLexemeAcceptor& acceptor)
      : m_set(&set), m_buffer(storage), m_acceptor(&acceptor) {}
  WordLexeme(const ByteSet& set, Data storage, DataFilter& filter, WordLexemeAcceptor& acceptor)
      : m_set(&set), m_buffer(storage), m_filter(&filter), m_acceptor(&acceptor) {}

  WordLexeme(const WordLexeme&) = delete;
  WordLexeme& operator=(const WordLexeme&) = delete;

  // Empties the storage.
  void Start() override { m_buffer.Restart(); }
  void Lex(ConstBuffer& in) override;
  // The word ran to the end of the input.
  void End() override { SendBuffer(); }

protected:
  // The collected word, or the overflow when the storage is full.
  void SendBuffer();

private:
  const ByteSet* m_set;
  Buffer m_buffer;
  DataFilter* m_filter = nullptr;
  WordLexemeAcceptor* m_acceptor;
};

template <typename T>
class ReservedWordLexeme : private WordLexemeAcceptor, public WordLexeme {
public:
  // The table, like the set, the storage and the filter, must outlive the
  // lexeme.
  ReservedWordLexeme(const ByteSet& set, Data storage, const TokenTable<T>& words, ReservedWordAcceptor<T>& acceptor)
      : WordLexeme(set, storage, static_cast<WordLexemeAcceptor&>(*this)), m_words(&words), m_wordAcceptor(&acceptor) {}
  ReservedWordLexeme(const ByteSet& set, Data storage, DataFilter& filter, const TokenTable<T>& words,
                     ReservedWordAcceptor<T>& acceptor)
      : WordLexeme(set, storage, filter, static_cast<WordLexemeAcceptor&>(*this)),
        m_words(&words),
        m_wordAcceptor(&acceptor) {}

private:
  void AcceptWord(ConstData word) override {
    const T* value = m_words->LookFor(word);
    if (value) {
      m_wordAcceptor->AcceptReservedWord(*value);
    } else {
      m_wordAcceptor->AcceptOrdinaryWord(word);
    }
  }
  void AcceptWordOverflow() override { m_wordAcceptor->AcceptWordOverflow(); }

  const TokenTable<T>* m_words;
  ReservedWordAcceptor<T>* m_wordAcceptor;
};
