// Calendar values: a date, a time of day, a zone offset and a calendar time
// made of the three, with all calendar arithmetic of the system.
//
// The calendar is the proleptic Gregorian calendar extended back to a year 0,
// which is a leap year. Absolute day numbers count days from 1 January of
// year 0 (day 0) as unsigned 32-bit numbers; 1 January 1970 is day 719528.
// Every type here is a small value: nothing allocates, locks or throws.
// Nothing enforces validity either: Valid() tells, and the arithmetic also
// accepts a day outside its month (a parsed date's weekday is computed before
// the date is checked). With a month outside 1 to 12, or a date moved before
// day 0, results are unspecified but never undefined behaviour.
#pragma once

#include <cstdint>
#include <ctime>

#include "Instant.h"

enum class Month : std::uint8_t {
  January = 1,
  February = 2,
  March = 3,
  April = 4,
  May = 5,
  June = 6,
  July = 7,
  August = 8,
  September = 9,
  October = 10,
  November = 11,
  December = 12,
};

enum class DayOfWeek : std::uint8_t {
  Sunday = 0,
  Monday = 1,
  Tuesday = 2,
  Wednesday = 3,
  Thursday = 4,
  Friday = 5,
  Saturday = 6,
};

// Days of the month; 29 for February when leapYear.
std::uint8_t DaysIn(Month month, bool leapYear);
// Days of the year before the first of the month.
std::uint16_t DaysBefore(Month month, bool leapYear);
// The month that holds the 0-based day of the year; December for any day
// past the end of the year.
Month MonthOf(std::uint16_t dayOfYear, bool leapYear);

struct DateRecord {
  std::uint8_t m_day = 1;
  Month m_month = Month::January;
  std::uint32_t m_year = 1970;

  static bool IsLeapYear(std::uint32_t year);
  static std::uint16_t DaysIn(std::uint32_t year);
  // Absolute day number of 1 January of the year.
  static std::uint32_t DaysBefore(std::uint32_t year);
  // The year that holds the absolute day: the inverse of DaysBefore.
  static std::uint32_t YearOf(std::uint32_t absoluteDay);

  bool Valid() const;
  // 0-based: 1 January is day 0.
  std::uint16_t DayOfYear() const;
  void SetDayOfYear(std::uint16_t dayOfYear);
  std::uint32_t AbsoluteDay() const;
  void SetAbsoluteDay(std::uint32_t absoluteDay);
  ::DayOfWeek DayOfWeek() const;

  DateRecord& operator+=(std::uint32_t days);
  DateRecord& operator-=(std::uint32_t days);
  DateRecord& operator+=(std::int32_t days);
  DateRecord& operator-=(std::int32_t days);
  // Days from other to this.
  std::int32_t operator-(const DateRecord& other) const;

  bool operator==(const DateRecord& other) const;
  bool operator!=(const DateRecord& other) const { return !(*this == other); }
  bool operator<(const DateRecord& other) const;
};

struct TimeOfDay {
  std::uint8_t m_hour = 0;
  std::uint8_t m_minute = 0;
  std::uint8_t m_second = 0;

  bool Valid() const;
  std::uint32_t SecondOfDay() const;
  // Takes the second modulo 86400.
  void SetSecondOfDay(std::uint32_t second);

  // The time wraps around midnight; nothing carries into a date.
  TimeOfDay& operator+=(std::uint32_t seconds);
  TimeOfDay& operator-=(std::uint32_t seconds);
  TimeOfDay& operator+=(std::int32_t seconds);
  TimeOfDay& operator-=(std::int32_t seconds);
  // Seconds from other to this within one day: -86399 to 86399.
  std::int32_t operator-(const TimeOfDay& other) const;

  bool operator==(const TimeOfDay& other) const;
  bool operator!=(const TimeOfDay& other) const { return !(*this == other); }
  bool operator<(const TimeOfDay& other) const;
};

// Seconds east of UTC (local time minus UTC): +3600 is +0100.
struct TimeZone {
  std::int32_t m_offset = 0;

  constexpr TimeZone() = default;
  constexpr explicit TimeZone(std::int32_t secondsEast) : m_offset(secondsEast) {}

  // The local zone's offset now, daylight-saving time included.
  static TimeZone Local();
};

// A calendar time as read on the clocks of one zone. Two objects in different
// zones that denote the same moment compare equal.
class TimeObject {
public:
  // 1 January 1970 00:00:00 +0000.
  TimeObject() = default;
  TimeObject(const DateRecord& date, const TimeOfDay& time, TimeZone zone)
      : m_date(date), m_time(time), m_zone(zone) {}
  // The instant as read on the clocks of the zone; the part below a second
  // is dropped (truncating towards zero).
  TimeObject(Instant instant, TimeZone zone);

  bool Valid() const;

  // Moves the calendar time by a signed count of seconds, carrying into the
  // date.
  TimeObject& operator+=(long long seconds);
  TimeObject operator+(long long seconds) const;
  TimeObject operator-(long long seconds) const;

  // The same moment expressed in another zone.
  void SetTimeZone(TimeZone zone);

  // Seconds from other to this.
  long long operator-(const TimeObject& other) const;
  bool operator==(const TimeObject& other) const;
  bool operator!=(const TimeObject& other) const { return !(*this == other); }
  bool operator<(const TimeObject& other) const;

  DateRecord m_date;
  TimeOfDay m_time;
  TimeZone m_zone;
};

// The date and time of day of a broken-down time (as localtime_r fills it),
// as read in zone.
TimeObject TimeObjectFromFields(const std::tm& fields, TimeZone zone);

struct ZonedTimeOfDay {
  TimeOfDay m_time;
  TimeZone m_zone;

  // The same clock moment in another zone, wrapping around midnight.
  void SetTimeZone(TimeZone zone);
};

// a is moved into b's zone and the times of day compared, so 00:30 +0100
// equals 23:30 +0000.
bool operator==(ZonedTimeOfDay a, const ZonedTimeOfDay& b);
inline bool operator!=(const ZonedTimeOfDay& a, const ZonedTimeOfDay& b) { return !(a == b); }
