/*
 * Tests dates, times of day and time objects with zones, in which day 0 is 1 January of year 0 in
 * the proleptic Gregorian calendar. A Python script generates random and edge cases with their
 * answers, and the first test replays them line by line. The other tests cover what Python's years
 * 1 to 9999 leave out, such as year 0, day numbers near the 32-bit limit and days outside their
 * month, and then wrapping at midnight and zone shifts.
 */
#include "TimeObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "TestSupport.h"

namespace {

// Casts without checking, so tests can build dates that do not exist, such as month 13 or day 0.
// The day is narrowed to eight bits, so arguments above 255 would wrap.
DateRecord Date(unsigned day, unsigned month, std::uint32_t year) {
  return DateRecord{static_cast<std::uint8_t>(day), static_cast<Month>(month), year};
}

// Unchecked as well, so that hour 24 or minute 60 reaches Valid().
TimeOfDay Clock(unsigned hour, unsigned minute, unsigned second) {
  return TimeOfDay{static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute),
                   static_cast<std::uint8_t>(second)};
}

std::string Show(const DateRecord& d) {
  return std::to_string(d.m_year) + "-" + std::to_string(static_cast<unsigned>(d.m_month)) + "-" +
         std::to_string(d.m_day);
}

std::string Show(const TimeObject& t) {
  return Show(t.m_date) + " " + std::to_string(t.m_time.m_hour) + ":" + std::to_string(t.m_time.m_minute) + ":" +
         std::to_string(t.m_time.m_second) + " " + std::to_string(t.m_zone.m_offset);
}

// Python's proleptic Gregorian calendar (years 1 to 9999) as the judge:
//   A y m d 0                      the date does not exist
//   A y m d 1 abs weekday dayOfYear  abs = ordinal + 365 (our day 0 is 1 January of year 0)
//   P y m d k y2 m2 d2             the date moved by k days
//   T y m d H M S k y2 m2 d2 H2 M2 S2  the calendar time moved by k seconds
const char* kCalendarOracle = R"PY(
import datetime, random
rnd = random.Random(20040104)
D = datetime.date
lo, hi = D.min.toordinal(), D.max.toordinal()
def a_line(y, m, d):
    try:
        x = D(y, m, d)
    except ValueError:
        print("A", y, m, d, 0)
        return
    print("A", y, m, d, 1, x.toordinal() + 365, x.isoweekday() % 7, x.timetuple().tm_yday - 1)
edges = [1, 2, 3, 4, 5, 96, 99, 100, 101, 104, 199, 200, 300, 399, 400, 401, 1582, 1600, 1700, 1800,
         1899, 1900, 1904, 1969, 1970, 1999, 2000, 2001, 2003, 2004, 2037, 2038, 2100, 2400, 9996, 9999]
for y in edges:
    for m, d in [(1, 1), (1, 31), (2, 1), (2, 28), (2, 29), (2, 30), (3, 1), (4, 30), (4, 31), (12, 30), (12, 31)]:
        a_line(y, m, d)
for _ in range(6000):
    x = D.fromordinal(rnd.randint(lo, hi))
    a_line(x.year, x.month, x.day)
for _ in range(3000):
    a_line(rnd.randint(1, 9999), rnd.randint(0, 13), rnd.randint(0, 32))
for _ in range(4000):
    x = D.fromordinal(rnd.choice([lo, hi, rnd.randint(lo, hi)]))
    k = rnd.choice([rnd.randint(-3652058, 3652058), rnd.randint(-1000, 1000)])
    o = x.toordinal() + k
    if lo <= o <= hi:
        z = D.fromordinal(o)
        print("P", x.year, x.month, x.day, k, z.year, z.month, z.day)
DT = datetime.datetime
for _ in range(4000):
    x = DT.fromordinal(rnd.randint(lo, hi)) + datetime.timedelta(seconds=rnd.randint(0, 86399))
    k = rnd.choice([rnd.randint(-10**11, 10**11), rnd.randint(-200000, 200000), rnd.randint(-5, 5)])
    try:
        z = x + datetime.timedelta(seconds=k)
    except OverflowError:
        continue
    print("T", x.year, x.month, x.day, x.hour, x.minute, x.second, k,
          z.year, z.month, z.day, z.hour, z.minute, z.second)
)PY";

TEST(Calendar, AgreesWithPythonOverItsWholeRange) {
  std::istringstream lines(testsupport::RunPython(kCalendarOracle));
  std::string line;
  // Counts the cases of each kind, for the minimums checked after the loop.
  int dates = 0, moves = 0, times = 0, invalid = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "A") {
      unsigned y, m, d, valid;
      in >> y >> m >> d >> valid;
      const DateRecord date = Date(d, m, y);
      EXPECT_EQ(date.Valid(), valid == 1) << line;
      // A line for a nonexistent date ends after the 0. Reading on would fail, so the remaining
      // checks are skipped.
      if (!valid) {
        ++invalid;
        continue;
      }
      std::uint32_t absolute;
      unsigned weekday, dayOfYear;
      in >> absolute >> weekday >> dayOfYear;
      EXPECT_EQ(date.AbsoluteDay(), absolute) << line;
      // The script reduces isoweekday modulo 7, so the enumeration has to count from Sunday as 0
      // to Saturday as 6.
      EXPECT_EQ(static_cast<unsigned>(date.DayOfWeek()), weekday) << line;
      EXPECT_EQ(date.DayOfYear(), dayOfYear) << line;
      EXPECT_EQ(DateRecord::YearOf(absolute), y) << line;
      DateRecord back;
      back.SetAbsoluteDay(absolute);
      EXPECT_EQ(back, date) << line << " gave " << Show(back);
      // Starts at 1 January of the right year, because the day of the year alone does not
      // determine the year. The count is zero-based: 0 stays on 1 January, and 59 is 29 February
      // in a leap year.
      DateRecord fromDayOfYear{1, Month::January, y};
      fromDayOfYear.SetDayOfYear(static_cast<std::uint16_t>(dayOfYear));
      EXPECT_EQ(fromDayOfYear, date) << line << " gave " << Show(fromDayOfYear);
      ++dates;
    } else if (kind == "P") {
      unsigned y, m, d, y2, m2, d2;
      std::int32_t k;
      in >> y >> m >> d >> k >> y2 >> m2 >> d2;
      const DateRecord from = Date(d, m, y);
      const DateRecord to = Date(d2, m2, y2);
      DateRecord moved = from;
      moved += k;
      EXPECT_EQ(moved, to) << line << " gave " << Show(moved);
      EXPECT_EQ(to - from, k) << line;
      // The comparison is strict, so a move by 0 days must give false, just as a move backwards
      // does.
      EXPECT_EQ(from < to, k > 0) << line;
      moved -= k;
      EXPECT_EQ(moved, from) << line;
      ++moves;
    } else if (kind == "T") {
      unsigned y, m, d, hh, mm, ss, y2, m2, d2, hh2, mm2, ss2;
      long long k;
      in >> y >> m >> d >> hh >> mm >> ss >> k >> y2 >> m2 >> d2 >> hh2 >> mm2 >> ss2;
      // Python's datetimes here carry no zone, so both sides use offset 0 and the calendar fields
      // can be compared directly.
      const TimeObject from(Date(d, m, y), Clock(hh, mm, ss), TimeZone(0));
      const TimeObject expected(Date(d2, m2, y2), Clock(hh2, mm2, ss2), TimeZone(0));
      const TimeObject moved = from + k;
      // Compares the fields themselves, since equality of time objects only says that they denote
      // the same moment, which can hold for different dates and clock times.
      EXPECT_TRUE(moved.m_date == expected.m_date && moved.m_time == expected.m_time)
          << line << " gave " << Show(moved);
      EXPECT_EQ(moved - from, k) << line;
      EXPECT_EQ(moved - k, from) << line;
      ++times;
    } else {
      ADD_FAILURE() << "unexpected oracle line: " << line;
    }
  }
  // Guards against an oracle that printed little or nothing, in which case the loop would pass
  // without testing. The 6000 random dates alone do not exceed this limit; valid dates from the
  // edge list or the random triples must arrive too.
  EXPECT_GT(dates, 6000);
  EXPECT_GT(invalid, 500);
  EXPECT_GT(moves, 1000);
  EXPECT_GT(times, 3000);
}

TEST(Calendar, LeapYears) {
  // A year divisible by 100 is a leap year only if 400 divides it as well: 1900 is not, 2000 is.
  // The last row, 4294967200 = 400 * 10737418, tries the rule close to the top of the 32-bit
  // range.
  struct Row {
    std::uint32_t year;
    bool leap;
  } rows[] = {{0, true}, {1, false}, {4, true}, {100, false}, {400, true}, {1900, false},
              {2000, true}, {2003, false}, {2004, true}, {2100, false}, {4294967200u, true}};
  for (const Row& row : rows) {
    EXPECT_EQ(DateRecord::IsLeapYear(row.year), row.leap) << row.year;
    EXPECT_EQ(DateRecord::DaysIn(row.year), row.leap ? 366 : 365) << row.year;
  }
}

TEST(Calendar, ValidDates) {
  struct Row {
    unsigned day, month;
    std::uint32_t year;
    bool valid;
  } rows[] = {
      {29, 2, 2000, true}, {29, 2, 2004, true}, {29, 2, 0, true},    {29, 2, 1900, false},
      {29, 2, 2003, false}, {31, 4, 2004, false}, {30, 4, 2004, true}, {0, 1, 2004, false},
      {1, 13, 2004, false}, {1, 0, 2004, false},  {31, 12, 0, true},   {1, 1, 4000000000u, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Date(row.day, row.month, row.year).Valid(), row.valid)
        << row.day << "." << row.month << "." << row.year;
  }
}

TEST(Calendar, MonthTables) {
  EXPECT_EQ(DaysIn(Month::February, true), 29);
  EXPECT_EQ(DaysIn(Month::February, false), 28);
  EXPECT_EQ(DaysIn(Month::April, true), 30);
  EXPECT_EQ(DaysBefore(Month::January, true), 0);
  EXPECT_EQ(DaysBefore(Month::February, true), 31);
  EXPECT_EQ(DaysBefore(Month::March, true), 60);
  EXPECT_EQ(DaysBefore(Month::March, false), 59);
  EXPECT_EQ(DaysBefore(Month::December, false), 334);

  // Days are zero-based, so 31 is 1 February. Day 59 is still 29 February in a leap year but 1
  // March otherwise. Day 400 lies beyond any year and must give December.
  struct Row {
    std::uint16_t day;
    bool leap;
    Month month;
  } rows[] = {
      {0, false, Month::January},    {30, false, Month::January},   {31, false, Month::February},
      {58, true, Month::February},   {59, true, Month::February},   {59, false, Month::March},
      {60, true, Month::March},      {334, false, Month::December}, {333, false, Month::November},
      {365, true, Month::December},  {364, false, Month::December}, {400, false, Month::December},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MonthOf(row.day, row.leap), row.month) << row.day << " leap " << row.leap;
  }
}

TEST(Calendar, YearZeroIsALeapYearAndHoldsDayZero) {
  const DateRecord first = Date(1, 1, 0);
  EXPECT_EQ(first.AbsoluteDay(), 0u);
  EXPECT_EQ(first.DayOfWeek(), DayOfWeek::Saturday);
  // Year 0 has 366 days, numbered 0 to 365, so year 1 begins at 366. This is also why the script
  // adds 365 to Python's ordinal, which is 1 on that day.
  EXPECT_EQ(Date(31, 12, 0).AbsoluteDay(), 365u);
  EXPECT_EQ(Date(1, 1, 1).AbsoluteDay(), 366u);
  EXPECT_EQ(DateRecord::DaysBefore(0), 0u);
  EXPECT_EQ(DateRecord::DaysBefore(1), 366u);
  EXPECT_EQ(DateRecord::YearOf(0), 0u);
  EXPECT_EQ(DateRecord::YearOf(365), 0u);
  EXPECT_EQ(DateRecord::YearOf(366), 1u);

  DateRecord leapDay;
  // January takes days 0 to 30 and February begins at 31, so 59 = 31 + 28 is the 29th of February.
  leapDay.SetAbsoluteDay(59);
  EXPECT_EQ(leapDay, Date(29, 2, 0));
  DateRecord fromYearOne = Date(1, 1, 1);
  fromYearOne -= 1;
  EXPECT_EQ(fromYearOne, Date(31, 12, 0));
}

TEST(Calendar, EpochAndKnownWeekdays) {
  const DateRecord epoch = Date(1, 1, 1970);
  EXPECT_EQ(epoch.AbsoluteDay(), 719528u);
  DateRecord back;
  back.SetAbsoluteDay(719528);
  EXPECT_EQ(back, epoch);
  EXPECT_EQ(epoch.DayOfWeek(), DayOfWeek::Thursday);
  EXPECT_EQ(Date(4, 1, 2004).DayOfWeek(), DayOfWeek::Sunday);
}

TEST(Calendar, YearOfInvertsDaysBeforeOverAll32BitDayNumbers) {
  std::uint32_t failures = 0;
  // Has no upper bound of its own: it ends when the first day of the next year wraps around 32
  // bits and becomes smaller than the current one.
  for (std::uint32_t year = 0;; ++year) {
    const std::uint32_t start = DateRecord::DaysBefore(year);
    const std::uint32_t next = DateRecord::DaysBefore(year + 1);
    if (next < start) break;  // the next year's first day no longer fits 32 bits
    // Testing the first and the last day of each year is enough to catch a boundary that is off by
    // one in either direction.
    if (DateRecord::YearOf(start) != year || DateRecord::YearOf(next - 1) != year) {
      // Prints the first nine failures at most, while the counter goes on, so a broken conversion
      // does not flood the output with millions of lines.
      if (++failures < 10) ADD_FAILURE() << "year " << year;
    }
  }
  EXPECT_EQ(failures, 0u);
  // The loop stops before the year that the 32-bit range cuts off, so the largest day number is
  // checked separately.
  EXPECT_EQ(DateRecord::YearOf(std::numeric_limits<std::uint32_t>::max()), 11759221u);
}

TEST(Calendar, EveryDayOfTenThousandYearsFollowsItsPredecessor) {
  DateRecord previous;
  previous.SetAbsoluteDay(0);
  std::uint32_t failures = 0;
  // This is the number of 1 January 10000. The loop includes it, so the last step also crosses a
  // year boundary.
  const std::uint32_t end = DateRecord::DaysBefore(10000);
  for (std::uint32_t n = 1; n <= end; ++n) {
    DateRecord day;
    day.SetAbsoluteDay(n);
    DateRecord expected = previous;
    // Derives the expected date by a plain calendar step from the day before: next day, else first
    // of the next month, else 1 January of the next year. This relies on the conversion under test
    // only through the previous day, which was itself checked.
    if (previous.m_day < DaysIn(previous.m_month, DateRecord::IsLeapYear(previous.m_year))) {
      ++expected.m_day;
    } else if (previous.m_month != Month::December) {
      expected = Date(1, static_cast<unsigned>(previous.m_month) + 1, previous.m_year);
    } else {
      expected = Date(1, 1, previous.m_year + 1);
    }
    // Checks the round trip too, since the right date could still be turned back into a wrong
    // number.
    if (!(day == expected) || !day.Valid() || day.AbsoluteDay() != n) {
      if (++failures < 10) ADD_FAILURE() << "day " << n << " gave " << Show(day);
    }
    previous = day;
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(previous, Date(1, 1, 10000));
}

TEST(Calendar, ArithmeticAcceptsADayOutsideItsMonth) {
  // The day counts as an offset from the start of the month: 32 January is one day after the 31st,
  // and day 0 is the last day of the month before, even across a year boundary.
  EXPECT_EQ(Date(32, 1, 2004).AbsoluteDay(), Date(1, 2, 2004).AbsoluteDay());
  EXPECT_EQ(Date(0, 3, 2004).AbsoluteDay(), Date(29, 2, 2004).AbsoluteDay());
  EXPECT_EQ(Date(0, 1, 2004).AbsoluteDay(), Date(31, 12, 2003).AbsoluteDay());
  EXPECT_EQ(Date(31, 2, 2004).DayOfWeek(), Date(2, 3, 2004).DayOfWeek());
  DateRecord normalised = Date(31, 4, 2004);
  // Moving by zero days still rewrites the date in its normal form, so 31 April becomes 1 May.
  normalised += 0u;
  EXPECT_EQ(normalised, Date(1, 5, 2004));
}

TEST(Calendar, DateMovesAndDifferences) {
  DateRecord d = Date(1, 3, 2004);
  d += -1;
  EXPECT_EQ(d, Date(29, 2, 2004));
  d -= -2;
  EXPECT_EQ(d, Date(2, 3, 2004));
  d -= 2u;
  EXPECT_EQ(d, Date(29, 2, 2004));
  EXPECT_EQ(Date(1, 1, 1970) - Date(4, 1, 2004), -12421);

  // The magnitude of the smallest 32-bit count is 2^31 days.
  DateRecord far = Date(1, 1, 4000000);
  // Year 4000000 begins at day 1460970000, which is less than 2^31. The move therefore wraps below
  // zero to day 3608453648, and the unsigned difference wraps back to exactly 2^31.
  const std::uint32_t start = far.AbsoluteDay();
  far += std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(start - far.AbsoluteDay(), 2147483648u);

  EXPECT_TRUE(Date(31, 12, 2003) < Date(1, 1, 2004));
  EXPECT_TRUE(Date(30, 1, 2004) < Date(1, 2, 2004));
  EXPECT_TRUE(Date(1, 2, 2004) < Date(2, 2, 2004));
  EXPECT_FALSE(Date(2, 2, 2004) < Date(2, 2, 2004));
}

TEST(Calendar, TimeOfDayWrapsAroundMidnight) {
  EXPECT_TRUE(Clock(23, 59, 59).Valid());
  EXPECT_FALSE(Clock(24, 0, 0).Valid());
  EXPECT_FALSE(Clock(0, 60, 0).Valid());
  EXPECT_FALSE(Clock(0, 0, 60).Valid());
  // 13 * 3600 + 5 * 60 + 9 = 47109.
  EXPECT_EQ(Clock(13, 5, 9).SecondOfDay(), 47109u);

  struct Row {
    TimeOfDay start;
    long long seconds;  // applied with the operator named by add
    bool add;
    TimeOfDay result;
  } rows[] = {
      {Clock(23, 59, 59), 1, true, Clock(0, 0, 0)},      {Clock(0, 0, 0), 1, false, Clock(23, 59, 59)},
      {Clock(13, 5, 9), 86400, true, Clock(13, 5, 9)},   {Clock(13, 5, 9), 86400, false, Clock(13, 5, 9)},
      {Clock(0, 0, 0), -1, true, Clock(23, 59, 59)},     {Clock(23, 59, 59), -1, false, Clock(0, 0, 0)},
      {Clock(1, 0, 0), 3 * 86400 + 61, true, Clock(1, 1, 1)},
      {Clock(1, 0, 0), 3 * 86400 + 3601, false, Clock(23, 59, 59)},
  };
  for (const Row& row : rows) {
    TimeOfDay t = row.start;
    // The rows are small enough for 32 bits. Negative counts run through this signed form, where
    // adding -1 must equal taking 1.
    const auto count = static_cast<std::int32_t>(row.seconds);
    if (row.add) {
      t += count;
    } else {
      t -= count;
    }
    EXPECT_EQ(t, row.result) << row.seconds << (row.add ? " added" : " taken");
    // Negative counts are left out of the unsigned form: -1 would become 2^32 - 1, which is 23295
    // seconds modulo a day and not one second back.
    if (row.seconds >= 0) {
      TimeOfDay u = row.start;
      if (row.add) {
        u += static_cast<std::uint32_t>(row.seconds);
      } else {
        u -= static_cast<std::uint32_t>(row.seconds);
      }
      EXPECT_EQ(u, row.result) << row.seconds << " unsigned";
    }
  }

  TimeOfDay t;
  t.SetSecondOfDay(86400 + 5);
  EXPECT_EQ(t, Clock(0, 0, 5));
  // Moves wrap at midnight but differences do not: the result is signed and lies between -86399
  // and 86399.
  EXPECT_EQ(Clock(0, 0, 0) - Clock(23, 59, 59), -86399);
  EXPECT_EQ(Clock(23, 59, 59) - Clock(0, 0, 0), 86399);
  EXPECT_TRUE(Clock(9, 59, 59) < Clock(10, 0, 0));
  EXPECT_TRUE(Clock(10, 0, 59) < Clock(10, 1, 0));
  EXPECT_FALSE(Clock(10, 1, 0) < Clock(10, 1, 0));
}

TEST(Calendar, TimeObjectMovesCarryIntoTheDate) {
  // A default time object is the start of 1970 at offset 0, which the other expectations here
  // build on.
  const TimeObject epoch;
  EXPECT_EQ(Show(epoch), "1970-1-1 0:0:0 0");
  EXPECT_EQ(Show(epoch - 1), "1969-12-31 23:59:59 0");
  // 1970 has 365 days, so 366 days lead to 2 January 1971 and not to the 1st.
  EXPECT_EQ(Show(epoch + 86400LL * 366), "1971-1-2 0:0:0 0");
  EXPECT_EQ(Show(epoch + (-86400LL - 1)), "1969-12-30 23:59:59 0");
  EXPECT_EQ(Show(TimeObject(Date(31, 12, 2003), Clock(23, 59, 59), TimeZone(0)) + 1), "2004-1-1 0:0:0 0");
  EXPECT_EQ(Show(TimeObject(Date(1, 1, 1), Clock(0, 0, 0), TimeZone(0)) - 1), "0-12-31 23:59:59 0");
}

TEST(Calendar, TimeObjectZonesDenoteTheSameMoment) {
  // The offset is what local time is ahead of UTC, in seconds. Half past midnight at 3600 is 23:30
  // UTC on the previous day, so changing the zone has to move the date as well as the clock.
  TimeObject t(Date(4, 1, 2004), Clock(0, 30, 0), TimeZone(3600));
  const TimeObject original = t;
  t.SetTimeZone(TimeZone(0));
  EXPECT_EQ(Show(t), "2004-1-3 23:30:0 0");
  EXPECT_EQ(t, original);
  EXPECT_EQ(original, t);
  EXPECT_EQ(t - original, 0);

  const TimeObject a(Date(2, 1, 1970), Clock(0, 0, 0), TimeZone(0));
  // 23:00 at one hour behind UTC is midnight UTC of the next day, the same moment as the first
  // object although date, clock and zone all differ. Ordering has to agree with equality, so
  // neither is less than the other.
  const TimeObject b(Date(1, 1, 1970), Clock(23, 0, 0), TimeZone(-3600));
  EXPECT_EQ(a - b, 0);
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);

  const TimeObject c(Date(2, 1, 1970), Clock(0, 0, 1), TimeZone(0));
  EXPECT_EQ(c - b, 1);
  EXPECT_EQ(b - c, -1);
  EXPECT_TRUE(b < c);
  EXPECT_FALSE(c < b);
  EXPECT_NE(b, c);
}

TEST(Calendar, TimeObjectValidityIgnoresTheZone) {
  // The offset of -356400 seconds is 99 hours, more than a day, and still does not affect
  // validity.
  EXPECT_TRUE(TimeObject(Date(29, 2, 2004), Clock(23, 59, 59), TimeZone(-356400)).Valid());
  EXPECT_FALSE(TimeObject(Date(29, 2, 2003), Clock(0, 0, 0), TimeZone(0)).Valid());
  EXPECT_FALSE(TimeObject(Date(1, 1, 2003), Clock(24, 0, 0), TimeZone(0)).Valid());
}

TEST(Calendar, ZonedTimeOfDayWrapsAroundMidnight) {
  const ZonedTimeOfDay east{Clock(0, 30, 0), TimeZone(3600)};
  const ZonedTimeOfDay utc{Clock(23, 30, 0), TimeZone(0)};
  EXPECT_TRUE(east == utc);
  EXPECT_TRUE(utc == east);
  // The same clock reading in another zone is another time of day, so comparing the clock fields
  // alone would not do.
  EXPECT_FALSE(east == (ZonedTimeOfDay{Clock(0, 30, 0), TimeZone(0)}));

  ZonedTimeOfDay moved = utc;
  moved.SetTimeZone(TimeZone(-18000));
  EXPECT_EQ(moved.m_time, Clock(18, 30, 0));
  EXPECT_EQ(moved.m_zone.m_offset, -18000);
  // Converts from the zone set just before, not from UTC: 18:30 at -18000 is 23:30 UTC, and five
  // and a half hours more give 29:00, which wraps to 5:00. No date is kept, so the day change is
  // lost.
  moved.SetTimeZone(TimeZone(19800));
  EXPECT_EQ(moved.m_time, Clock(5, 0, 0));
}

}  // namespace
