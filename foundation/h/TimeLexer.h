// The lexer of the date-time text language.
//
// White space between tokens is skipped and never required. A run of letters
// is a word, lower-cased into a 4-byte buffer, so words of four or more
// letters overflow; a word of up to three letters is looked up among the 54
// reserved words (days, months, zone names, military letters). A run of
// decimal digits is a numeral of one, two, three or four digits, or another
// numeral when longer. Every other byte is a one-byte character.
//
// The reserved-word table is constant data; a lexer is used for one text at
// a time and allocates nothing.
#pragma once

#include <cstdint>

#include "Ascii.h"
#include "CharacterLexeme.h"
#include "Lexer.h"
#include "TimeLanguage.h"
#include "TokenTable.h"
#include "WordLexeme.h"

class TimeNumeralLexemeAcceptor {
public:
  virtual ~TimeNumeralLexemeAcceptor() = default;
  virtual void AcceptOneDigit(unsigned long value) = 0;
  virtual void AcceptTwoDigits(unsigned long value) = 0;
  virtual void AcceptThreeDigits(unsigned long value) = 0;
  virtual void AcceptFourDigits(unsigned long value) = 0;
  // Five digits or more.
  virtual void AcceptOtherNumeral() = 0;
};

// A run of decimal digits, counted and read in decimal ("04" is 4).
class TimeNumeralLexeme : public Lexeme {
public:
  explicit TimeNumeralLexeme(TimeNumeralLexemeAcceptor& acceptor) : m_acceptor(acceptor) {}

  void Start() override;
  void Lex(ConstBuffer& in) override;
  void End() override;

private:
  void Deliver();

  TimeNumeralLexemeAcceptor& m_acceptor;
  std::uint32_t m_value = 0;   // wraps for long runs, which are never read
  std::uint32_t m_digits = 0;  // stops counting at its largest value
};

class TimeLexemeAcceptor : public ReservedWordAcceptor<TimeParsingAction>,
                           public TimeNumeralLexemeAcceptor,
                           public CharacterLexemeAcceptor,
                           public EndLexemeAcceptor {};

class TimeLexer : public Lexer {
public:
  explicit TimeLexer(TimeLexemeAcceptor& acceptor);

  // White space, a letter, a digit, anything else.
  Lexeme& ChooseLexeme(unsigned char c) override;

  // The 54 reserved words in byte order; the default is {NoPartOfSpeech, 0}.
  static const TokenTable<TimeParsingAction>& ReservedWords();

private:
  u8 m_wordBuffer[4];
  ReservedWordLexeme<TimeParsingAction> m_word;
  TimeNumeralLexeme m_numeral;
  IgnoredTextLexeme m_whiteSpace;
  CharacterLexeme m_character;
  const ByteSet& m_whiteSpaceClass;
  const ByteSet& m_numericClass;
  const ByteSet& m_alphabeticClass;
};
