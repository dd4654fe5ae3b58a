// Turns the lexemes of a date-time text into parts of speech for the
// parser and numbers for the semantics.
//
// Per token: the parser's Append of its part of speech, then the token's
// number (if any) to the semantics, then Shift; so the reductions a token
// triggers run before its own number is pushed. Words that are not reserved,
// words of four or more letters, numerals of five or more digits and every
// character but "," ":" "+" "-" throw ParsingFailure. A text that opens more
// nested productions than the semantics' number stack holds is a parsing
// failure too. Used for one text at a time.
#pragma once

#include "Parser.h"
#include "TimeLanguage.h"
#include "TimeLexer.h"

class TimeParser : public TimeLexemeAcceptor {
public:
  // The grammar and the semantics must outlive the parser.
  TimeParser(TimeRPNSemantics& semantics, const TimeGrammar& grammar);

  void AcceptReservedWord(TimeParsingAction action) override;
  void AcceptOrdinaryWord(ConstData word) override;
  void AcceptWordOverflow() override;
  // The parser's Reset, then the semantics' Reset.
  void Reset() override;
  void AcceptOneDigit(unsigned long value) override;
  void AcceptTwoDigits(unsigned long value) override;
  void AcceptThreeDigits(unsigned long value) override;
  void AcceptFourDigits(unsigned long value) override;
  void AcceptOtherNumeral() override;
  void AcceptCharacter(unsigned char c) override;
  // The parser's Flush.
  void AcceptEnd() override;

private:
  void Token(TimeLanguage::PartOfSpeech p, long value);

  TimeRPNSemantics& m_semantics;
  Parser<TimeLanguage, TimeRPNSemantics> m_parser;
};
