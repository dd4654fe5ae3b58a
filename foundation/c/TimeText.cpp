/*
 * Writes days, months, dates, times and zones in one fixed layout, as in "Sat, 01 Jan 2000
 * 00:00:00 +0000". The operators for larger values call those of their parts. The ToText functions
 * run an operator into a scratch buffer through Text and then take the result into a value of
 * exact capacity.
 */
#include "TimeText.h"

#include <cstdint>

#include "Numeral.h"

namespace {

const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kFullDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kFullMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
const char* const kMonthDigits[12] = {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"};

// Every text of a valid value fits its capacity; the scratch area also holds
// the longest text of any value the types can carry (a 10-digit year, a
// 6-digit zone hour count, 3-digit fields), so that an overlong text reaches
// the capacity check whole instead of being cut.
constexpr std::size_t kScratch = 64;

// The name tables have no row for a bad day, so it throws; the index is unsigned and needs a test
// at the upper end alone.
unsigned DayIndex(DayOfWeek day) {
  unsigned index = static_cast<unsigned>(day);
  if (index > 6) throw ExceptionPL("c/TimeText.cpp: day <= Saturday");
  return index;
}

// Unlike the helper of the same name in TimeObject.cpp, this one throws for a month out of range
// and does not fold it onto another.
unsigned MonthIndex(Month month) {
  unsigned value = static_cast<unsigned>(month);
  if (value < 1 || value > 12) throw ExceptionPL("c/TimeText.cpp: January <= month && month <= December");
  return value - 1;
}

// value in decimal, zero-padded to at least `least` digits.
Buffer& WriteDigits(Buffer& out, std::uint32_t value, std::uint32_t least) {
  // Padding widens but does not cut: 7 with least 2 gives 07, while 12345 with least 4 keeps its
  // five digits.
  Numeral digits(value, 10);
  digits.PadTo(least);
  return out << static_cast<ConstData>(digits);
}

template <std::size_t N, typename T>
ConstDataOfCapacity<N> Text(const T& value) {
  BufferOfSize<kScratch> scratch;
  scratch << value;
  return ConstDataOfCapacity<N>(scratch.Written());
}

}  // namespace

ConstData DayOfWeekToText(DayOfWeek day) { return kDayNames[DayIndex(day)]; }
ConstData FullNameOfDayOfWeek(DayOfWeek day) { return kFullDayNames[DayIndex(day)]; }
ConstData MonthToText(Month month) { return kMonthNames[MonthIndex(month)]; }
ConstData FullNameOfMonth(Month month) { return kFullMonthNames[MonthIndex(month)]; }
ConstData MonthToTwoDigits(Month month) { return kMonthDigits[MonthIndex(month)]; }

Buffer& operator<<(Buffer& out, DayOfWeek day) { return out << DayOfWeekToText(day); }
Buffer& operator<<(Buffer& out, Month month) { return out << MonthToText(month); }

// The weekday is computed from the date. A bad month throws when its name is reached, after the
// weekday and day have already been written to out.
Buffer& operator<<(Buffer& out, const DateRecord& date) {
  out << date.DayOfWeek() << ',' << ' ';
  WriteDigits(out, date.m_day, 2) << ' ' << date.m_month << ' ';
  return WriteDigits(out, date.m_year, 4);
}

Buffer& operator<<(Buffer& out, const TimeOfDay& time) {
  WriteDigits(out, time.m_hour, 2) << ':';
  WriteDigits(out, time.m_minute, 2) << ':';
  return WriteDigits(out, time.m_second, 2);
}

Buffer& operator<<(Buffer& out, const TimeZone& zone) {
  // The magnitude of -2^31 does not fit a signed 32-bit number.
  const bool west = zone.m_offset < 0;
  const std::uint32_t magnitude =
      west ? std::uint32_t{0} - static_cast<std::uint32_t>(zone.m_offset) : static_cast<std::uint32_t>(zone.m_offset);
  out << (west ? '-' : '+');
  // Leftover seconds are dropped: an offset of -12630 has magnitude 12630, hours 3 and minutes 210
  // % 60 = 30, and is written -0330.
  WriteDigits(out, magnitude / 3600, 2);
  return WriteDigits(out, magnitude / 60 % 60, 2);
}

Buffer& operator<<(Buffer& out, const TimeObject& time) {
  return out << time.m_date << ' ' << time.m_time << ' ' << time.m_zone;
}

Buffer& operator<<(Buffer& out, const ZonedTimeOfDay& time) { return out << time.m_time << ' ' << time.m_zone; }

// The capacities are the exact lengths for a four-digit year and two-digit zone hours: 16 for the
// date, 8 for the time, 5 for the zone, and 16 + 1 + 8 + 1 + 5 = 31 together.
ConstDataOfCapacity<16> DateToText(const DateRecord& date) { return Text<16>(date); }
ConstDataOfCapacity<8> TimeOfDayToText(const TimeOfDay& time) { return Text<8>(time); }
ConstDataOfCapacity<5> TimeZoneToText(TimeZone zone) { return Text<5>(zone); }
ConstDataOfCapacity<31> TimeToText(const TimeObject& time) { return Text<31>(time); }
ConstDataOfCapacity<14> ZonedTimeOfDayToText(const ZonedTimeOfDay& time) { return Text<14>(time); }

ConstDataOfCapacity<31> TimeToText(Instant instant, TimeZone zone) { return TimeToText(TimeObject(instant, zone)); }
