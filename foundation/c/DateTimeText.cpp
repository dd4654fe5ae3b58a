/*
 * Turns text into dates, times of day and zoned times. A reading object pushes the text through
 * lexer, parser and automaton with the grammar for the wanted kind, all in its constructor. The
 * functions then run the checks that matter for their result and read the automaton. A failed
 * check throws, so a value is built only from parts that passed.
 */
#include "DateTimeText.h"

#include "TimeAutomaton.h"
#include "TimeLanguage.h"
#include "TimeLexer.h"
#include "TimeParser.h"

namespace {

// One text through a fresh lexer, parser and automaton.
class TimeReading {
public:
  TimeReading(ConstData text, const TimeGrammar& grammar) : m_parser(m_automaton, grammar), m_lexer(m_parser) {
    m_lexer.Start();
    m_lexer.Receive(text);
    m_lexer.ReceiveEnd();
  }

  const TimeAutomaton& Result() const { return m_automaton; }

  void CheckDate() const {
    if (!m_automaton.Date().Valid()) throw NoSuchDate();
  }
  void CheckTimeOfDay() const {
    if (!m_automaton.Time().Valid()) throw NoSuchTimeOfDay();
  }
  void CheckDayOfWeek() const {
    if (!m_automaton.WeekdayMatches()) throw WrongDayOfWeek();
  }
  void CheckZone() const {
    if (!m_automaton.ZoneGiven()) throw NoTimeZone();
  }

private:
  // Declared in the order of construction: the parser is handed the automaton and the lexer the
  // parser, so moving a member would pass on an object not yet built.
  TimeAutomaton m_automaton;
  TimeParser m_parser;
  TimeLexer m_lexer;
};

}  // namespace

TimeObject TextToTime(ConstData text) {
  const TimeReading reading(text, TimeLanguage::TheGrammar());
  // The order decides which error a text with several faults raises: a bad date is reported before
  // a missing zone.
  reading.CheckDate();
  reading.CheckTimeOfDay();
  reading.CheckDayOfWeek();
  reading.CheckZone();
  const TimeAutomaton& r = reading.Result();
  return TimeObject(r.Date(), r.Time(), r.Zone());
}

TimeObject TextToTime(ConstData text, TimeZone zone) {
  const TimeReading reading(text, TimeLanguage::TheGrammar());
  reading.CheckDate();
  reading.CheckTimeOfDay();
  reading.CheckDayOfWeek();
  const TimeAutomaton& r = reading.Result();
  // A text without a zone is read as being in the given one. A text with its own zone is built in
  // that zone first and only then switched to the given one.
  if (!r.ZoneGiven()) return TimeObject(r.Date(), r.Time(), zone);
  TimeObject time(r.Date(), r.Time(), r.Zone());
  time.SetTimeZone(zone);
  return time;
}

DateRecord TextToDate(ConstData text) {
  const TimeReading reading(text, TimeLanguage::DateGrammar());
  reading.CheckDate();
  reading.CheckDayOfWeek();
  return reading.Result().Date();
}

TimeOfDay TextToTimeOfDay(ConstData text) {
  const TimeReading reading(text, TimeLanguage::TimeOfDayGrammar());
  reading.CheckTimeOfDay();
  return reading.Result().Time();
}

ZonedTimeOfDay TextToZonedTimeOfDay(ConstData text) {
  const TimeReading reading(text, TimeLanguage::ZonedTimeOfDayGrammar());
  reading.CheckTimeOfDay();
  reading.CheckZone();
  return ZonedTimeOfDay{reading.Result().Time(), reading.Result().Zone()};
}

ZonedTimeOfDay TextToZonedTimeOfDay(ConstData text, TimeZone zone) {
  const TimeReading reading(text, TimeLanguage::ZonedTimeOfDayGrammar());
  reading.CheckTimeOfDay();
  const TimeAutomaton& r = reading.Result();
  ZonedTimeOfDay time{r.Time(), r.ZoneGiven() ? r.Zone() : zone};
  time.SetTimeZone(zone);
  return time;
}
