// The semantics of the date-time text language: builds a date, a time of day
// and a zone from the numbers the parser pushes.
//
// The numbers live on a fixed stack of six; the grammars' productions each
// pop exactly what their own symbols pushed, so the stack never underflows.
// A seventh number throws StackFull (only nested openings without a
// complete production reach it; the text functions report that as a parsing
// failure). Nothing is checked here beyond that: Valid() tells whether the
// result is a real date and time whose weekday matched.
#pragma once

#include <cstdint>

#include "Stack.h"
#include "TimeLanguage.h"
#include "TimeObject.h"

class TimeAutomaton : public TimeRPNSemantics {
public:
  // Zero date, time and zone; no zone given; weekday matches.
  TimeAutomaton();

  // Empties the number stack, no zone given, weekday matches; the result
  // fields keep their values.
  void Reset() override;
  void PushNumber(long number) override;
  void Add1900() override;
  void BuildDate() override;
  void CheckDay() override;
  void BuildTimeWithSeconds() override;
  void BuildTimeWithNoSeconds() override;
  void MakeNamedZone() override;
  void MakePositiveZone() override;
  void MakeNegativeZone() override;

  // The weekday matched, the date is valid and the time of day is valid.
  bool Valid() const;

  const DateRecord& Date() const { return m_date; }
  const TimeOfDay& Time() const { return m_time; }
  TimeZone Zone() const { return m_zone; }
  bool ZoneGiven() const { return m_zoneGiven != 0; }
  bool WeekdayMatches() const { return m_weekdayMatches != 0; }

private:
  // The number at depth d (0 is the top).
  std::int32_t At(unsigned d) const;
  // (hh x 60 + mm) x 60 for a top number hhmm; pops it.
  std::int32_t PopHoursMinutes();

  FiniteStack<std::int32_t, 6> m_numbers;
  DateRecord m_date;
  TimeOfDay m_time;
  TimeZone m_zone;
  std::uint8_t m_zoneGiven = 0;
  std::uint8_t m_weekdayMatches = 1;
};
