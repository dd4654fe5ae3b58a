// Dates, times of day, zone offsets and calendar times written as text, in
// the fixed form the date-time reader takes back:
//   Sun, 04 Jan 2004 13:05:09 +0100
//
// The names are compiled-in English texts, never translated. The Buffer
// writers append and return the buffer so that they chain; a name or digit
// group is copied as far as the buffer has room (the rest is cut), while a
// one-byte separator or sign that finds the buffer full throws DataOverflow,
// the bytes before it staying written. A zone's seconds are dropped.
//
// The ...ToText functions return a ConstDataOfCapacity<N> whose N is the
// longest text of the kind for years 0 to 9999, valid times of day and zones
// below 100 hours. A value whose text is longer (a year above 9999, a zone of
// 100 hours or more) throws ConstDataCapacityExceeded instead of returning a
// cut text that would read back as another value.
//
// A day of the week outside 0..6 or a month outside 1..12 has no name: every
// function here throws an ExceptionPL naming the failed check for it.
// Nothing here allocates or keeps state; any thread may call anything.
#pragma once

#include "Buffer.h"
#include "ConstDataOfCapacity.h"
#include "Data.h"
#include "Instant.h"
#include "TimeObject.h"

// "Sun" .. "Sat" and "Sunday" .. "Saturday".
ConstData DayOfWeekToText(DayOfWeek day);
ConstData FullNameOfDayOfWeek(DayOfWeek day);
// "Jan" .. "Dec", "January" .. "December" and "01" .. "12".
ConstData MonthToText(Month month);
ConstData FullNameOfMonth(Month month);
ConstData MonthToTwoDigits(Month month);

// The three-letter names.
Buffer& operator<<(Buffer& out, DayOfWeek day);
Buffer& operator<<(Buffer& out, Month month);
// Sun, 04 Jan 2004: the weekday of the date, the day as two digits, the
// month's name and the year padded to at least four digits.
Buffer& operator<<(Buffer& out, const DateRecord& date);
// 09:05:00
Buffer& operator<<(Buffer& out, const TimeOfDay& time);
// +0100, -0500, +0000: "+" for zero and east of UTC; hours padded to at least
// two digits, then two digits of minutes.
Buffer& operator<<(Buffer& out, const TimeZone& zone);
// Sun, 04 Jan 2004 13:05:09 +0100
Buffer& operator<<(Buffer& out, const TimeObject& time);
// 13:05:09 +0100
Buffer& operator<<(Buffer& out, const ZonedTimeOfDay& time);

ConstDataOfCapacity<16> DateToText(const DateRecord& date);
ConstDataOfCapacity<8> TimeOfDayToText(const TimeOfDay& time);
ConstDataOfCapacity<5> TimeZoneToText(TimeZone zone);
ConstDataOfCapacity<31> TimeToText(const TimeObject& time);
ConstDataOfCapacity<14> ZonedTimeOfDayToText(const ZonedTimeOfDay& time);
// The instant as read on the clocks of the zone.
ConstDataOfCapacity<31> TimeToText(Instant instant, TimeZone zone);
