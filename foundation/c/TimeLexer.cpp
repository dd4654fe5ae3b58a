/*
 * Splits text into the symbols of the time grammars and reports them to an acceptor. ChooseLexeme
 * picks a lexeme by the first byte: a run of letters is looked up among the reserved words, a run
 * of digits is reported by its digit count, white space is skipped and other bytes go out as
 * single characters. The digit count matters because the grammars tell a day, a year and a zone
 * offset apart by it.
 */
#include "TimeLexer.h"

#include <limits>

#include "CaseFilters.h"

namespace {

using L = TimeLanguage;

// Lower case, in byte order: day names, month names, zone names (seconds east
// of UTC) and the military letters (every letter but j).
const TokenTableAssociation<TimeParsingAction> kReservedWords[] = {
    {"a", {L::MilitaryLetter, 3600}},
    {"apr", {L::MonthName, 4}},
    {"aug", {L::MonthName, 8}},
    {"b", {L::MilitaryLetter, 7200}},
    {"c", {L::MilitaryLetter, 10800}},
    {"cdt", {L::ZoneName, -18000}},
    {"cst", {L::ZoneName, -21600}},
    {"d", {L::MilitaryLetter, 14400}},
    {"dec", {L::MonthName, 12}},
    {"e", {L::MilitaryLetter, 18000}},
    {"edt", {L::ZoneName, -14400}},
    {"est", {L::ZoneName, -18000}},
    {"f", {L::MilitaryLetter, 21600}},
    {"feb", {L::MonthName, 2}},
    {"fri", {L::DayName, 5}},
    {"g", {L::MilitaryLetter, 25200}},
    {"gmt", {L::ZoneName, 0}},
    {"h", {L::MilitaryLetter, 28800}},
    {"i", {L::MilitaryLetter, 32400}},
    {"jan", {L::MonthName, 1}},
    {"jul", {L::MonthName, 7}},
    {"jun", {L::MonthName, 6}},
    {"k", {L::MilitaryLetter, 36000}},
    {"l", {L::MilitaryLetter, 39600}},
    {"m", {L::MilitaryLetter, 43200}},
    {"mar", {L::MonthName, 3}},
    {"may", {L::MonthName, 5}},
    {"mdt", {L::ZoneName, -21600}},
    {"mon", {L::DayName, 1}},
    {"mst", {L::ZoneName, -25200}},
    {"n", {L::MilitaryLetter, -3600}},
    {"nov", {L::MonthName, 11}},
    {"o", {L::MilitaryLetter, -7200}},
    {"oct", {L::MonthName, 10}},
    {"p", {L::MilitaryLetter, -10800}},
    {"pdt", {L::ZoneName, -25200}},
    {"pst", {L::ZoneName, -28800}},
    {"q", {L::MilitaryLetter, -14400}},
    {"r", {L::MilitaryLetter, -18000}},
    {"s", {L::MilitaryLetter, -21600}},
    {"sat", {L::DayName, 6}},
    {"sep", {L::MonthName, 9}},
    {"sun", {L::DayName, 0}},
    {"t", {L::MilitaryLetter, -25200}},
    {"thu", {L::DayName, 4}},
    {"tue", {L::DayName, 2}},
    {"u", {L::MilitaryLetter, -28800}},
    {"ut", {L::ZoneName, 0}},
    {"v", {L::MilitaryLetter, -32400}},
    {"w", {L::MilitaryLetter, -36000}},
    {"wed", {L::DayName, 3}},
    {"x", {L::MilitaryLetter, -39600}},
    {"y", {L::MilitaryLetter, -43200}},
    {"z", {L::MilitaryLetter, 0}},
    {nullptr, {L::NoPartOfSpeech, 0}},
};

}  // namespace

void TimeNumeralLexeme::Start() {
  // Value and digit count are kept apart because leading zeros count: "06" is a two-digit numeral
  // of value 6.
  m_value = 0;
  m_digits = 0;
}

void TimeNumeralLexeme::Lex(ConstBuffer& in) {
  const ByteSet& digits = Ascii::Numeric();
  while (in.m_next < in.m_end && digits.Contains(*in.m_next)) {
    // This may wrap on a long numeral, but a value is passed on only for one to four digits.
    m_value = m_value * 10 + static_cast<std::uint32_t>(*in.m_next - '0');
    // The count stops at its maximum, so a very long numeral cannot wrap round to look like a
    // short one.
    if (m_digits < std::numeric_limits<std::uint32_t>::max()) ++m_digits;
    ++in.m_next;
  }
  // A numeral that reaches the end of the buffer may go on in the next one, so it is held back.
  // With "19" and then "94 ", the second call goes on from 19 and delivers 1994 as four digits.
  if (in.m_next < in.m_end) Deliver();
}

// Delivers a numeral that ran up to the end of the input, with no byte after it to close it.
void TimeNumeralLexeme::End() { Deliver(); }

void TimeNumeralLexeme::Deliver() {
  switch (m_digits) {
    case 1:
      m_acceptor.AcceptOneDigit(m_value);
      break;
    case 2:
      m_acceptor.AcceptTwoDigits(m_value);
      break;
    case 3:
      m_acceptor.AcceptThreeDigits(m_value);
      break;
    case 4:
      m_acceptor.AcceptFourDigits(m_value);
      break;
    default:
      // Five or more digits fit no symbol of the grammars, so the value is left out.
      m_acceptor.AcceptOtherNumeral();
      break;
  }
}

// Words are folded to lower case because the reserved words are stored so; "Nov" and "NOV" both
// match "nov". The white space lexeme gets no acceptor, so blanks only separate symbols.
TimeLexer::TimeLexer(TimeLexemeAcceptor& acceptor)
    : Lexer(acceptor),
      m_word(Ascii::Alphabetic(), Data(m_wordBuffer, sizeof m_wordBuffer), Ascii::lowerCase(), ReservedWords(),
             acceptor),
      m_numeral(acceptor),
      m_whiteSpace(Ascii::WhiteSpace()),
      m_character(acceptor),
      m_whiteSpaceClass(Ascii::WhiteSpace()),
      m_numericClass(Ascii::Numeric()),
      m_alphabeticClass(Ascii::Alphabetic()) {}

Lexeme& TimeLexer::ChooseLexeme(unsigned char c) {
  if (m_whiteSpaceClass.Contains(c)) return m_whiteSpace;
  if (m_alphabeticClass.Contains(c)) return m_word;
  if (m_numericClass.Contains(c)) return m_numeral;
  // Colons, commas and signs come here, as does any byte outside the three classes.
  return m_character;
}

const TokenTable<TimeParsingAction>& TimeLexer::ReservedWords() {
  // Built on the first call and shared by all lexers. Zone values are in seconds: "est" has
  // -18000, which is -5 * 3600.
  static const TokenTable<TimeParsingAction> words(kReservedWords);
  return words;
}
