/*
 * Builds a date, a time of day and a zone from numbers on a stack, as the actions of a parser.
 * Numbers go on in reading order, so depth 0 is the latest; the build steps pop what they use.
 */
#include "TimeAutomaton.h"

TimeAutomaton::TimeAutomaton() : m_date{0, static_cast<Month>(0), 0}, m_time{0, 0, 0}, m_zone(0) {}

void TimeAutomaton::Reset() {
  m_numbers.Pop(m_numbers.Depth());
  m_zoneGiven = 0;
  // Starts as true, so a text without a day name is not rejected for it.
  m_weekdayMatches = 1;
}

void TimeAutomaton::PushNumber(long number) { m_numbers.Push(static_cast<std::int32_t>(number)); }

std::int32_t TimeAutomaton::At(unsigned d) const {
  const std::int32_t* number = m_numbers.AtDepth(d);
  if (!number) throw ExceptionPL("c/TimeAutomaton.cpp: d < m_numbers.Depth()");
  return *number;
}

void TimeAutomaton::Add1900() {
  // At throws on an empty stack, so the pointer used next is not null.
  const std::int32_t year = At(0);
  *m_numbers.AtDepth(0) = year + 1900;
}

void TimeAutomaton::BuildDate() {
  // Numerals have at most four digits, so every field fits.
  m_date.m_day = static_cast<std::uint8_t>(At(2));
  // For "6 nov 1994" the stack is 6, 11, 1994 from the bottom, so the month is at depth 1.
  m_date.m_month = static_cast<Month>(At(1));
  m_date.m_year = static_cast<std::uint32_t>(At(0));
  m_numbers.Pop(3);
}

void TimeAutomaton::CheckDay() {
  // Needs BuildDate to have run: it pops the date's three numbers and leaves the day name's on
  // top.
  m_weekdayMatches = static_cast<std::int32_t>(m_date.DayOfWeek()) == At(0);
  m_numbers.Pop(1);
}

void TimeAutomaton::BuildTimeWithSeconds() {
  m_time.m_hour = static_cast<std::uint8_t>(At(2));
  m_time.m_minute = static_cast<std::uint8_t>(At(1));
  m_time.m_second = static_cast<std::uint8_t>(At(0));
  m_numbers.Pop(3);
}

void TimeAutomaton::BuildTimeWithNoSeconds() {
  m_time.m_hour = static_cast<std::uint8_t>(At(1));
  m_time.m_minute = static_cast<std::uint8_t>(At(0));
  m_time.m_second = 0;
  m_numbers.Pop(2);
}

void TimeAutomaton::MakeNamedZone() {
  m_zone = TimeZone(At(0));
  m_numbers.Pop(1);
  m_zoneGiven = 1;
}

std::int32_t TimeAutomaton::PopHoursMinutes() {
  const std::int32_t n = At(0);
  m_numbers.Pop(1);
  // For 530, 5 * 60 + 30 is 330 minutes, or 19800 seconds.
  return (n / 100 * 60 + n % 100) * 60;
}

void TimeAutomaton::MakePositiveZone() {
  m_zone = TimeZone(PopHoursMinutes());
  m_zoneGiven = 1;
}

void TimeAutomaton::MakeNegativeZone() {
  m_zone = TimeZone(-PopHoursMinutes());
  m_zoneGiven = 1;
}

bool TimeAutomaton::Valid() const { return m_weekdayMatches && m_date.Valid() && m_time.Valid(); }
