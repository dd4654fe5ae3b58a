// The interval text language: durations written as a number of days, as
// hours:minutes:seconds, or as both, as in "2 days, 03:04:05", "1.5 days" or
// "00:10:00".
//
// TextToInterval reads one such text. Every number may have a fraction;
// white space may stand between all tokens; "day" and "days" match in any
// case; hours, minutes and seconds have no range limits. The arithmetic is in
// double-precision seconds, truncated to microseconds at the end, so whole
// seconds come out exact (up to about 104,000 days) while a fraction may come
// out one microsecond low. Results beyond the signed 64-bit range saturate at
// its largest value. A text outside the language throws ParsingFailure; five
// numbers in a row throw StackFull.
//
// IntervalToText and operator<< write an interval in the same style, with a
// leading "-" for a negative interval and up to six fraction digits: "1 day",
// "2 days, 00:00:01", "-00:01:30", "00:00:01.500". Every text written for a
// non-negative whole-second interval reads back to the same interval; the
// reader refuses the minus sign, so negative texts do not read back.
//
// The grammar and the tables are process-wide, built on first use
// (thread-safe) and only read afterwards; every reading builds its own lexer,
// parser and automaton.
#pragma once

#include "Buffer.h"
#include "CharacterLexeme.h"
#include "ConstDataOfCapacity.h"
#include "Data.h"
#include "FloatingPointNumeralLexeme.h"
#include "Grammar.h"
#include "Instant.h"
#include "Lexer.h"
#include "Parser.h"
#include "Stack.h"
#include "TokenTable.h"
#include "WordLexeme.h"

class IntervalRPNSemantics;

class IntervalLanguage {
public:
  enum PartOfSpeech {
    numeral = 0,
    dayKeyword = 1,             // "day" or "days"
    colon = 2,
    comma = 3,
    days = 4,                   // numeral, day keyword
    hoursMinutesSeconds = 5,    // numeral : numeral : numeral
    stop = 6                    // a complete interval
  };

  // The five productions: days; hours-minutes-seconds; days, comma,
  // hours-minutes-seconds; days alone; hours-minutes-seconds alone.
  static const Grammar<IntervalLanguage, IntervalRPNSemantics>& TheGrammar();
};

// The semantic actions, called in reverse Polish order.
class IntervalRPNSemantics {
public:
  virtual ~IntervalRPNSemantics() = default;

  virtual void Reset() {}
  virtual void PushNumber(double number) = 0;
  // N day(s): the top number times 86400.
  virtual void MakeDays() = 0;
  // H:M:S: the top three numbers become (H x 60 + M) x 60 + S.
  virtual void MakeHoursMinutesSeconds() = 0;
  // The top two numbers become their sum.
  virtual void AddTimes() = 0;
};

// Computes in seconds on a stack of at most four numbers.
class IntervalAutomaton : public IntervalRPNSemantics {
public:
  // Empties the number stack.
  void Reset() override;
  // A fifth number throws StackFull.
  void PushNumber(double number) override;
  void MakeDays() override;
  void MakeHoursMinutesSeconds() override;
  void AddTimes() override;

  // The top number (seconds) in microseconds, truncated toward zero, or the
  // largest signed 64-bit count when it does not fit; zero when the stack is
  // empty.
  TimeInterval Result() const;

private:
  FiniteStack<double, 4> m_numbers;
};

class IntervalLexemeAcceptor : public ReservedWordAcceptor<IntervalLanguage::PartOfSpeech>,
                               public FloatingPointNumeralLexemeAcceptor,
                               public CharacterLexemeAcceptor,
                               public EndLexemeAcceptor {};

// Turns the lexemes of an interval text into parts of speech and numbers.
class IntervalParser : public IntervalLexemeAcceptor {
public:
  explicit IntervalParser(IntervalRPNSemantics& semantics);

  // The parser's Reset, then the semantics' Reset.
  void Reset() override;
  void AcceptReservedWord(IntervalLanguage::PartOfSpeech p) override;
  // Every other word, and every word of five or more letters: ParsingFailure.
  void AcceptOrdinaryWord(ConstData word) override;
  void AcceptWordOverflow() override;
  void AcceptNumeral(double value) override;
  // "," and ":"; any other character throws ParsingFailure.
  void AcceptCharacter(unsigned char c) override;
  // The parser's Flush.
  void AcceptEnd() override;

private:
  IntervalRPNSemantics& m_semantics;
  Parser<IntervalLanguage, IntervalRPNSemantics> m_parser;
};

class IntervalLexer : public Lexer {
public:
  explicit IntervalLexer(IntervalLexemeAcceptor& acceptor);

  // White space starts ignored text; a letter a word; a digit or "." a
  // numeral; anything else is a character.
  Lexeme& ChooseLexeme(unsigned char c) override;

  // {"day", dayKeyword}, {"days", dayKeyword}; the default is stop.
  static const TokenTable<IntervalLanguage::PartOfSpeech>& ReservedWords();
  // The digits and the period.
  static const ByteSet& NumericWithPeriod();

private:
  u8 m_wordStorage[5];
  ReservedWordLexeme<IntervalLanguage::PartOfSpeech> m_word;
  FloatingPointNumeralLexeme m_numeral;
  IgnoredTextLexeme m_whiteSpace;
  CharacterLexeme m_character;
  const ByteSet& m_whiteSpaceClass;
  const ByteSet& m_numericClass;
  const ByteSet& m_alphabeticClass;
};

// Reads one interval text.
TimeInterval TextToInterval(ConstData text);

// Writes the interval; the separators "-", ":" and "." throw DataOverflow on
// a full buffer, while digits and words are cut to the room left.
Buffer& operator<<(Buffer& out, TimeInterval interval);

// The interval as text; at most 32 characters, so it never fails.
ConstDataOfCapacity<33> IntervalToText(TimeInterval interval);
