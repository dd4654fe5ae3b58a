// The parts of speech, semantic actions and grammars of the date-time text
// language (see DateTimeText.h for the texts it reads).
//
// The four grammars are process-wide, built once on first use (thread-safe)
// and only read afterwards, so any number of parsers may share them.
#pragma once

#include <cstdint>

#include "Grammar.h"

class TimeLanguage;
class TimeRPNSemantics;
using TimeGrammar = Grammar<TimeLanguage, TimeRPNSemantics>;

class TimeLanguage {
public:
  enum PartOfSpeech {
    DayName = 0,         // "sun" .. "sat", value 0..6
    MonthName = 1,       // "jan" .. "dec", value 1..12
    OneDigit = 2,        // numerals of one to four digits
    TwoDigits = 3,
    ThreeDigits = 4,
    FourDigits = 5,
    ZoneName = 6,        // value: seconds east of UTC
    MilitaryLetter = 7,  // accepted where a zone may stand; gives no zone
    Comma = 8,
    Colon = 9,
    Plus = 10,
    Minus = 11,
    HourMinute = 12,
    ClockTime = 13,  // with or without seconds
    MonthYear = 14,
    Date = 15,           // day, month and year
    FullDate = 16,       // a date with or without a leading day name
    NoPartOfSpeech = 18,  // the end of a text, a final state, a complete text
    stop = NoPartOfSpeech
  };

  // A full date-time: [day name ","] day month year hh:mm[:ss] [zone].
  static const TimeGrammar& TheGrammar();
  // [day name ","] day month year.
  static const TimeGrammar& DateGrammar();
  // h:mm[:ss] or hh:mm[:ss].
  static const TimeGrammar& TimeOfDayGrammar();
  // A time of day as above with an optional zone.
  static const TimeGrammar& ZonedTimeOfDayGrammar();
};

// The value of a reserved word: its part of speech and its number.
struct TimeParsingAction {
  TimeLanguage::PartOfSpeech kind;
  std::int32_t value;
};

// The semantic actions, called in reverse Polish order as the grammar
// reduces; each works on a stack of numbers pushed by the parser.
class TimeRPNSemantics {
public:
  virtual ~TimeRPNSemantics() = default;

  virtual void Reset() = 0;
  virtual void PushNumber(long number) = 0;
  // A two-digit year: the top number plus 1900.
  virtual void Add1900() = 0;
  // Day, month and year from the third, second and top numbers.
  virtual void BuildDate() = 0;
  // Whether the built date falls on the weekday of the top number.
  virtual void CheckDay() = 0;
  // Hour, minute and second from the third, second and top numbers.
  virtual void BuildTimeWithSeconds() = 0;
  // Hour and minute from the second and top numbers; second 0.
  virtual void BuildTimeWithNoSeconds() = 0;
  // The zone from the top number (seconds east of UTC).
  virtual void MakeNamedZone() = 0;
  // The zone from a top number hhmm, east or west of UTC.
  virtual void MakePositiveZone() = 0;
  virtual void MakeNegativeZone() = 0;
};
