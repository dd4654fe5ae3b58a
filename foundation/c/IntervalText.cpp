/*
 * Reads text such as "2 days, 3:04:05.5" into a time interval and writes intervals as text. On
 * reading, the lexer cuts the bytes into words, numerals and characters, the parser passes them to
 * the grammar as symbols, and the productions call the automaton, which computes seconds on a
 * stack of doubles. The result is scaled to microseconds at the end. Writing uses none of this: it
 * divides the integer count by one unit after another.
 */
#include "IntervalText.h"

#include <cstdint>
#include <limits>

#include "CaseFilters.h"
#include "Numeral.h"

// The grammar -------------------------------------------------------------

namespace {

using IntervalGrammar = Grammar<IntervalLanguage, IntervalRPNSemantics>;
using IntervalProduction = Production<IntervalLanguage, IntervalRPNSemantics>;
using IntervalState = GrammaticState<IntervalLanguage, IntervalRPNSemantics>;
using L = IntervalLanguage;

// The productions and their states, in static storage. Each production's
// states run from its first symbol's state to its final state.
struct IntervalGrammarTables {
  // The number is the count of symbols on the right-hand side, and the last argument is the symbol
  // they become.
  IntervalProduction days{&IntervalRPNSemantics::MakeDays, 2, L::days};
  IntervalProduction hms{&IntervalRPNSemantics::MakeHoursMinutesSeconds, 5, L::hoursMinutesSeconds};
  IntervalProduction daysAndHms{&IntervalRPNSemantics::AddTimes, 3, L::stop};
  // With a single symbol there is nothing to compute: its value already stands on the automaton's
  // stack.
  IntervalProduction daysAlone{nullptr, 1, L::stop};
  IntervalProduction hmsAlone{nullptr, 1, L::stop};

  // numeral, day keyword
  IntervalState days2{days};
  IntervalState days1{days, L::dayKeyword, days2};
  // numeral, colon, numeral, colon, numeral
  IntervalState hms5{hms};
  IntervalState hms4{hms, L::numeral, hms5};
  IntervalState hms3{hms, L::colon, hms4};
  IntervalState hms2{hms, L::numeral, hms3};
  IntervalState hms1{hms, L::colon, hms2};
  // days, comma, hours-minutes-seconds
  IntervalState both3{daysAndHms};
  IntervalState both2{daysAndHms, L::hoursMinutesSeconds, both3};
  IntervalState both1{daysAndHms, L::comma, both2};
  // days
  IntervalState daysAlone1{daysAlone};
  // hours-minutes-seconds
  IntervalState hmsAlone1{hmsAlone};

  IntervalGrammar grammar;

  // Two productions start with a numeral and two with days. The next symbol decides: a day keyword
  // or a colon after the numeral, a comma or the end after days.
  IntervalGrammarTables() {
    grammar.AttachProduction(L::numeral, days1);
    grammar.AttachProduction(L::numeral, hms1);
    grammar.AttachProduction(L::days, both1);
    grammar.AttachProduction(L::days, daysAlone1);
    grammar.AttachProduction(L::hoursMinutesSeconds, hmsAlone1);
  }
};

}  // namespace

const Grammar<IntervalLanguage, IntervalRPNSemantics>& IntervalLanguage::TheGrammar() {
  static const IntervalGrammarTables tables;
  return tables.grammar;
}

// The automaton -----------------------------------------------------------

void IntervalAutomaton::Reset() { m_numbers.Pop(m_numbers.Depth()); }

void IntervalAutomaton::PushNumber(double number) { m_numbers.Push(number); }

// Works in place: 2 becomes 172800 seconds.
void IntervalAutomaton::MakeDays() { *m_numbers.AtDepth(0) *= 86400; }

// Seconds are on top, with minutes and hours below. Two values are popped and the third is
// overwritten, so 1:02:03 leaves (1 * 60 + 2) * 60 + 3 = 3723.
void IntervalAutomaton::MakeHoursMinutesSeconds() {
  double h = *m_numbers.AtDepth(2);
  double m = *m_numbers.AtDepth(1);
  double s = *m_numbers.AtDepth(0);
  m_numbers.Pop(2);
  *m_numbers.AtDepth(0) = (h * 60 + m) * 60 + s;
}

// The clock part is on top of the days, both in seconds by now: "1 day, 1:00:00" adds 3600 to
// 86400 and leaves 90000.
void IntervalAutomaton::AddTimes() {
  double top = *m_numbers.AtDepth(0);
  m_numbers.Pop();
  *m_numbers.AtDepth(0) += top;
}

TimeInterval IntervalAutomaton::Result() const {
  const double* top = m_numbers.AtDepth(0);
  if (!top) return TimeInterval();
  double microseconds = *top * 1000000;
  // The largest count as a double rounds up to 2^63, which itself does not
  // convert; every product from there on saturates.
  constexpr double kLimit = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  if (microseconds >= kLimit) return TimeInterval(std::numeric_limits<std::int64_t>::max());
  // The conversion drops any fraction of a microsecond.
  return TimeInterval(static_cast<std::int64_t>(microseconds));
}

// The parser --------------------------------------------------------------

IntervalParser::IntervalParser(IntervalRPNSemantics& semantics)
    : m_semantics(semantics), m_parser(IntervalLanguage::TheGrammar(), semantics) {}

// The parser's state and the number stack belong together, so both are cleared.
void IntervalParser::Reset() {
  m_parser.Reset();
  m_semantics.Reset();
}

void IntervalParser::AcceptReservedWord(IntervalLanguage::PartOfSpeech p) {
  m_parser.Append(p);
  m_parser.Shift();
}

void IntervalParser::AcceptOrdinaryWord(ConstData) { throw ParsingFailure(); }

void IntervalParser::AcceptWordOverflow() { throw ParsingFailure(); }

// The grammar sees just the symbol; the value travels on the automaton's stack, where the
// productions find it by depth.
void IntervalParser::AcceptNumeral(double value) {
  m_parser.Append(IntervalLanguage::numeral);
  m_semantics.PushNumber(value);
  m_parser.Shift();
}

// A '-' is refused here too, so a negative interval cannot be read from text.
void IntervalParser::AcceptCharacter(unsigned char c) {
  if (c == ',') {
    m_parser.Append(IntervalLanguage::comma);
  } else if (c == ':') {
    m_parser.Append(IntervalLanguage::colon);
  } else {
    throw ParsingFailure();
  }
  m_parser.Shift();
}

void IntervalParser::AcceptEnd() { m_parser.Flush(); }

// The lexer ---------------------------------------------------------------

IntervalLexer::IntervalLexer(IntervalLexemeAcceptor& acceptor)
    : Lexer(acceptor),
      m_word(Ascii::Alphabetic(), Data(m_wordStorage, sizeof m_wordStorage), Ascii::lowerCase(), ReservedWords(),
             acceptor),
      m_numeral(acceptor),
      m_whiteSpace(Ascii::WhiteSpace()),
      m_character(acceptor),
      m_whiteSpaceClass(Ascii::WhiteSpace()),
      m_numericClass(NumericWithPeriod()),
      m_alphabeticClass(Ascii::Alphabetic()) {}

Lexeme& IntervalLexer::ChooseLexeme(unsigned char c) {
  if (m_whiteSpaceClass.Contains(c)) return m_whiteSpace;
  if (m_alphabeticClass.Contains(c)) return m_word;
  if (m_numericClass.Contains(c)) return m_numeral;
  return m_character;
}

// Both spellings give the same keyword, so the grammar does not check that the number agrees with
// the word.
const TokenTable<IntervalLanguage::PartOfSpeech>& IntervalLexer::ReservedWords() {
  static const TokenTableAssociation<IntervalLanguage::PartOfSpeech> rows[] = {
      {"day", IntervalLanguage::dayKeyword},
      {"days", IntervalLanguage::dayKeyword},
      {nullptr, IntervalLanguage::stop}};
  static const TokenTable<IntervalLanguage::PartOfSpeech> words(rows);
  return words;
}

// A '.' is included so that a fraction without a leading zero, such as .5, also goes to the
// numeral lexeme.
const ByteSet& IntervalLexer::NumericWithPeriod() {
  static const ByteSet set = ByteSet().AddRange('0', '9').Add('.');
  return set;
}

// Reading and writing -----------------------------------------------------

TimeInterval TextToInterval(ConstData text) {
  // Each object refers to the one before it, so this order of construction matters.
  IntervalAutomaton automaton;
  IntervalParser parser(automaton);
  IntervalLexer lexer(parser);
  lexer.Start();
  lexer.Receive(text);
  lexer.ReceiveEnd();
  return automaton.Result();
}

namespace {

// The writer's units, in microseconds.
struct IntervalUnits {
  std::int64_t zero;
  std::int64_t day;
  std::int64_t hour;
  std::int64_t minute;
  std::int64_t second;
  std::int64_t millisecond;
  std::int64_t microsecond;
};

const IntervalUnits& Units() {
  static const IntervalUnits units{0, 86400000000LL, 3600000000LL, 60000000LL, 1000000LL, 1000LL, 1LL};
  return units;
}

// Decimal digits, at least least of them.
void AppendDigits(Buffer& out, std::int64_t value, std::uint32_t least) {
  // The cast needs a value that is not negative; the writer removes the sign before it calls this.
  out << ConstData(MakeAsciiDecimalNumeral64(static_cast<std::uint64_t>(value), least));
}

}  // namespace

// For example, 90061500000 microseconds hold one day with 3661500000 left over, and give "1 day,
// 01:01:01.500".
Buffer& operator<<(Buffer& out, TimeInterval interval) {
  const IntervalUnits& units = Units();
  std::int64_t x = interval.Microseconds();
  std::int64_t sign = x < units.zero ? -1 : 1;
  if (sign < 0) out << '-';
  // The whole days of |x|; dividing by a negative day keeps the most
  // negative value in range.
  std::int64_t days = x / (sign * units.day);
  if (days >= 1) {
    AppendDigits(out, days, 1);
    out << ConstData(days == 1 ? " day" : " days");
    x -= days * sign * units.day;
    // Whole days stand alone, as in "2 days", whereas a zero interval has no days and comes out as
    // 00:00:00.
    if (x == 0) return out;
    out << ConstData(", ");
  }
  // What is left is less than a day, so negating it cannot overflow, as it could for the full
  // count.
  if (sign < 0) x = -x;
  AppendDigits(out, x / units.hour, 2);
  out << ':';
  x %= units.hour;
  AppendDigits(out, x / units.minute, 2);
  out << ':';
  x %= units.minute;
  AppendDigits(out, x / units.second, 2);
  x %= units.second;
  if (x == 0) return out;
  out << '.';
  // The fraction has three digits, or six when microseconds remain: half a second gives .500 and
  // 250 microseconds give .000250.
  AppendDigits(out, x / units.millisecond, 3);
  x %= units.millisecond;
  if (x == 0) return out;
  AppendDigits(out, x / units.microsecond, 3);
  return out;
}

// The longest text, for the most negative count, is "-106751991 days, 04:00:54.775808" with 32
// characters, so it fits the capacity. A change to the format must keep within it.
ConstDataOfCapacity<33> IntervalToText(TimeInterval interval) {
  BufferOfSize<33> buffer;
  buffer << interval;
  return ConstDataOfCapacity<33>(buffer.Written());
}
