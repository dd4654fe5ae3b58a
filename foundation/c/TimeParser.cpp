/*
 * Turns the words, numerals and characters of a time text into grammar tokens. Reserved words and
 * numerals go through Token, which also hands their value to the semantics the parser was built
 * with; punctuation goes to the parser alone. Input that has no token here ends in ParsingFailure.
 */
#include "TimeParser.h"

#include "Stack.h"

TimeParser::TimeParser(TimeRPNSemantics& semantics, const TimeGrammar& grammar)
    : m_semantics(semantics), m_parser(grammar, semantics) {}

// The value is pushed between Append and Shift, so Append runs before this token's number is in
// place and Shift runs after.
void TimeParser::Token(TimeLanguage::PartOfSpeech p, long value) {
  m_parser.Append(p);
  try {
    m_semantics.PushNumber(value);
  } catch (const StackFull&) {
    // Only openings that no production completes pile up numbers.
    throw ParsingFailure();
  }
  m_parser.Shift();
}

void TimeParser::AcceptReservedWord(TimeParsingAction action) { Token(action.kind, action.value); }
void TimeParser::AcceptOrdinaryWord(ConstData) { throw ParsingFailure(); }
void TimeParser::AcceptWordOverflow() { throw ParsingFailure(); }

void TimeParser::Reset() {
  m_parser.Reset();
  m_semantics.Reset();
}

// The digit count is part of the token, since the value loses it: 05 comes as TwoDigits with 5,
// but 5 as OneDigit with 5.
void TimeParser::AcceptOneDigit(unsigned long value) { Token(TimeLanguage::OneDigit, static_cast<long>(value)); }
void TimeParser::AcceptTwoDigits(unsigned long value) { Token(TimeLanguage::TwoDigits, static_cast<long>(value)); }
void TimeParser::AcceptThreeDigits(unsigned long value) {
  Token(TimeLanguage::ThreeDigits, static_cast<long>(value));
}
void TimeParser::AcceptFourDigits(unsigned long value) { Token(TimeLanguage::FourDigits, static_cast<long>(value)); }
void TimeParser::AcceptOtherNumeral() { throw ParsingFailure(); }

void TimeParser::AcceptCharacter(unsigned char c) {
  TimeLanguage::PartOfSpeech p;
  switch (c) {
    case ',':
      p = TimeLanguage::Comma;
      break;
    case ':':
      p = TimeLanguage::Colon;
      break;
    case '+':
      p = TimeLanguage::Plus;
      break;
    case '-':
      p = TimeLanguage::Minus;
      break;
    default:
      throw ParsingFailure();
  }
  m_parser.Append(p);
  m_parser.Shift();
}

void TimeParser::AcceptEnd() { m_parser.Flush(); }
