/*
 * Does calendar and clock arithmetic on plain fields. A date is turned into one day number,
 * counted from 1 January of year 0, moved, and turned back; a time of day goes the same way
 * through its second of the day. TimeObject joins the two and carries between them at midnight.
 * Its fields are local to its zone, so a comparison or difference first brings a copy of the other
 * operand into the zone of the left one.
 */
#include "TimeObject.h"

namespace {

constexpr std::uint32_t kSecondsPerDay = 86400;

// Indexed by month - 1, for a common year.
constexpr std::uint8_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// A month outside 1 to 12 reads a table row of its own low bits instead of
// running off the table; the result is unspecified but defined.
unsigned MonthIndex(Month month) { return (static_cast<unsigned>(month) - 1) % 12; }

// The magnitude of a signed 32-bit count, 2^31 included.
std::uint32_t Magnitude(std::int32_t count) {
  return count < 0 ? 0u - static_cast<std::uint32_t>(count) : static_cast<std::uint32_t>(count);
}

// The signed 32-bit difference a - b of two offsets, wrapping.
std::int32_t ZoneDifference(TimeZone a, TimeZone b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a.m_offset) - static_cast<std::uint32_t>(b.m_offset));
}

}  // namespace

std::uint8_t DaysIn(Month month, bool leapYear) {
  if (month == Month::February && leapYear) return 29;
  return kDaysInMonth[MonthIndex(month)];
}

std::uint16_t DaysBefore(Month month, bool leapYear) {
  std::uint16_t days = kDaysBeforeMonth[MonthIndex(month)];
  if (leapYear && month > Month::February) ++days;
  return days;
}

Month MonthOf(std::uint16_t dayOfYear, bool leapYear) {
  unsigned day = dayOfYear;
  // Folds a leap year onto the common-year table: 29 February (day 59) becomes 58 and stays in
  // February, 1 March (day 60) becomes 59, where March starts in the table.
  if (leapYear && day >= 59) --day;
  for (unsigned m = 2; m <= 12; ++m) {
    if (kDaysBeforeMonth[m - 1] > day) return static_cast<Month>(m - 1);
  }
  return Month::December;
}

bool DateRecord::IsLeapYear(std::uint32_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

std::uint16_t DateRecord::DaysIn(std::uint32_t year) { return IsLeapYear(year) ? 366 : 365; }

std::uint32_t DateRecord::DaysBefore(std::uint32_t year) {
  if (year == 0) return 0;
  // Leap days are counted over the years 1 to y: for 2000 that is 499 - 19 + 4 = 484, so its first
  // day is 730000 + 484 + 1 = 730485.
  const std::uint32_t y = year - 1;
  // The final 1 is the leap day of year 0.
  return 365u * year + y / 4 - y / 100 + y / 400 + 1;
}

std::uint32_t DateRecord::YearOf(std::uint32_t absoluteDay) {
  // In 64 bits: near the top of the 32-bit day numbers the middle term
  // passes 2^32, and the year would come out wrong.
  const std::uint64_t m = absoluteDay == 0 ? 0 : absoluteDay - 1u;
  // Undoes DaysBefore: a day is dropped per 400 years, added per century and dropped per four
  // years, which leaves years of 365 days. Day 730544, 29 February 2000, gives m = 730543, a =
  // 730538, b = 730558 and (730558 - 500) / 365 = 2000.
  const std::uint64_t a = m - m / 146097;
  const std::uint64_t b = a + a / 36524;
  return static_cast<std::uint32_t>((b - b / 1461) / 365);
}

bool DateRecord::Valid() const {
  // The month is tested first because DaysIn folds a bad month onto some table row and could
  // accept the day.
  if (m_month < Month::January || m_month > Month::December) return false;
  return m_day >= 1 && m_day <= ::DaysIn(m_month, IsLeapYear(m_year));
}

std::uint16_t DateRecord::DayOfYear() const {
  return static_cast<std::uint16_t>(m_day + ::DaysBefore(m_month, IsLeapYear(m_year)) - 1);
}

// The day counts from 0, and m_year must already be set, since it decides the leap year. Day 59 of
// a leap year gives 59 - 31 + 1 = 29 February.
void DateRecord::SetDayOfYear(std::uint16_t dayOfYear) {
  const bool leap = IsLeapYear(m_year);
  m_month = MonthOf(dayOfYear, leap);
  m_day = static_cast<std::uint8_t>(dayOfYear - ::DaysBefore(m_month, leap) + 1);
}

std::uint32_t DateRecord::AbsoluteDay() const {
  // Summed in 32 bits, so that day 0 of January is the day before 1 January
  // rather than a wrapped 16-bit day of the year.
  return DaysBefore(m_year) + ::DaysBefore(m_month, IsLeapYear(m_year)) + m_day - 1u;
}

void DateRecord::SetAbsoluteDay(std::uint32_t absoluteDay) {
  m_year = YearOf(absoluteDay);
  SetDayOfYear(static_cast<std::uint16_t>(absoluteDay - DaysBefore(m_year)));
}

DayOfWeek DateRecord::DayOfWeek() const {
  // Day 0 of year 0 is a Saturday.
  return static_cast<::DayOfWeek>((AbsoluteDay() + 6u) % 7u);
}

DateRecord& DateRecord::operator+=(std::uint32_t days) {
  SetAbsoluteDay(AbsoluteDay() + days);
  return *this;
}

DateRecord& DateRecord::operator-=(std::uint32_t days) {
  SetAbsoluteDay(AbsoluteDay() - days);
  return *this;
}

// A negative count goes to the opposite operator as a magnitude. The cast selects the unsigned
// overload; a signed argument would call this operator again without end.
DateRecord& DateRecord::operator+=(std::int32_t days) {
  return days < 0 ? *this -= Magnitude(days) : *this += static_cast<std::uint32_t>(days);
}

DateRecord& DateRecord::operator-=(std::int32_t days) {
  return days < 0 ? *this += Magnitude(days) : *this -= static_cast<std::uint32_t>(days);
}

// The unsigned difference is read as signed, so it is right while the dates lie less than 2^31
// days apart.
std::int32_t DateRecord::operator-(const DateRecord& other) const {
  return static_cast<std::int32_t>(AbsoluteDay() - other.AbsoluteDay());
}

bool DateRecord::operator==(const DateRecord& other) const {
  return m_day == other.m_day && m_month == other.m_month && m_year == other.m_year;
}

bool DateRecord::operator<(const DateRecord& other) const {
  if (m_year != other.m_year) return m_year < other.m_year;
  if (m_month != other.m_month) return m_month < other.m_month;
  return m_day < other.m_day;
}

bool TimeOfDay::Valid() const { return m_hour < 24 && m_minute < 60 && m_second < 60; }

std::uint32_t TimeOfDay::SecondOfDay() const {
  return (static_cast<std::uint32_t>(m_hour) * 60 + m_minute) * 60 + m_second;
}

void TimeOfDay::SetSecondOfDay(std::uint32_t second) {
  second %= kSecondsPerDay;
  m_hour = static_cast<std::uint8_t>(second / 3600);
  m_minute = static_cast<std::uint8_t>(second / 60 % 60);
  m_second = static_cast<std::uint8_t>(second % 60);
}

TimeOfDay& TimeOfDay::operator+=(std::uint32_t seconds) {
  SetSecondOfDay(SecondOfDay() + seconds % kSecondsPerDay);
  return *this;
}

TimeOfDay& TimeOfDay::operator-=(std::uint32_t seconds) {
  // A day is added so that the result does not stay below zero: 00:00:10 less 20 seconds is 10 -
  // 20 + 86400 = 86390, or 23:59:50.
  SetSecondOfDay(SecondOfDay() - seconds % kSecondsPerDay + kSecondsPerDay);
  return *this;
}

TimeOfDay& TimeOfDay::operator+=(std::int32_t seconds) {
  return seconds < 0 ? *this -= Magnitude(seconds) : *this += static_cast<std::uint32_t>(seconds);
}

TimeOfDay& TimeOfDay::operator-=(std::int32_t seconds) {
  return seconds < 0 ? *this += Magnitude(seconds) : *this -= static_cast<std::uint32_t>(seconds);
}

std::int32_t TimeOfDay::operator-(const TimeOfDay& other) const {
  return static_cast<std::int32_t>(SecondOfDay()) - static_cast<std::int32_t>(other.SecondOfDay());
}

bool TimeOfDay::operator==(const TimeOfDay& other) const {
  return m_hour == other.m_hour && m_minute == other.m_minute && m_second == other.m_second;
}

bool TimeOfDay::operator<(const TimeOfDay& other) const {
  if (m_hour != other.m_hour) return m_hour < other.m_hour;
  if (m_minute != other.m_minute) return m_minute < other.m_minute;
  return m_second < other.m_second;
}

bool TimeObject::Valid() const { return m_date.Valid() && m_time.Valid(); }

TimeObject& TimeObject::operator+=(long long seconds) {
  long long days = seconds / kSecondsPerDay;
  long long rest = seconds % kSecondsPerDay;
  // Division truncates toward zero, so a negative rest borrows a day: -1 second becomes days -1
  // and rest 86399.
  if (rest < 0) {
    --days;
    rest += kSecondsPerDay;
  }
  // Days beyond the 32-bit day numbers wrap with them.
  m_date += static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(days)));
  const std::uint32_t r = static_cast<std::uint32_t>(rest);
  // Tested before m_time changes, since its own += would drop the carry. 23:00:00 plus 7200
  // seconds passes midnight: the date moves on one day and the time goes back by 86400 - 7200 =
  // 79200 to 01:00:00.
  if (m_time.SecondOfDay() + r < kSecondsPerDay) {
    m_time += r;
  } else {
    m_date += 1u;
    m_time -= kSecondsPerDay - r;
  }
  return *this;
}

TimeObject TimeObject::operator+(long long seconds) const {
  TimeObject moved(*this);
  moved += seconds;
  return moved;
}

TimeObject TimeObject::operator-(long long seconds) const {
  TimeObject moved(*this);
  moved += static_cast<long long>(0ull - static_cast<unsigned long long>(seconds));
  return moved;
}

// Keeps the instant and changes its local reading: 12:00:00 at offset 0 becomes 13:00:00 at offset
// 3600. The old zone is needed for the shift, so m_zone is replaced last.
void TimeObject::SetTimeZone(TimeZone zone) {
  *this += ZoneDifference(zone, m_zone);
  m_zone = zone;
}

long long TimeObject::operator-(const TimeObject& other) const {
  TimeObject o(other);
  o.SetTimeZone(m_zone);
  // The two parts may differ in sign: 00:30:00 less 23:30:00 of the day before is 86400 - 82800 =
  // 3600.
  return static_cast<long long>(m_date - o.m_date) * kSecondsPerDay + (m_time - o.m_time);
}

bool TimeObject::operator==(const TimeObject& other) const {
  TimeObject o(other);
  o.SetTimeZone(m_zone);
  return m_date == o.m_date && m_time == o.m_time;
}

bool TimeObject::operator<(const TimeObject& other) const {
  TimeObject o(other);
  o.SetTimeZone(m_zone);
  if (m_date == o.m_date) return m_time < o.m_time;
  return m_date < o.m_date;
}

// With no date to carry into, the time wraps at midnight: 23:30:00 at offset 0 becomes 00:30:00 at
// offset 3600.
void ZonedTimeOfDay::SetTimeZone(TimeZone zone) {
  m_time += ZoneDifference(zone, m_zone);
  m_zone = zone;
}

bool operator==(ZonedTimeOfDay a, const ZonedTimeOfDay& b) {
  a.SetTimeZone(b.m_zone);
  return a.m_time == b.m_time;
}

// std::tm counts months from 0 and years from 1900. Nothing is range-checked here: fields are
// narrowed to their types, and a tm_sec of 60 makes a time that Valid() rejects.
TimeObject TimeObjectFromFields(const std::tm& fields, TimeZone zone) {
  DateRecord date;
  date.m_day = static_cast<std::uint8_t>(fields.tm_mday);
  date.m_month = static_cast<Month>(fields.tm_mon + 1);
  date.m_year = static_cast<std::uint32_t>(fields.tm_year + 1900);
  TimeOfDay time;
  time.m_hour = static_cast<std::uint8_t>(fields.tm_hour);
  time.m_minute = static_cast<std::uint8_t>(fields.tm_min);
  time.m_second = static_cast<std::uint8_t>(fields.tm_sec);
  return TimeObject(date, time, zone);
}
