/*
 * Checks conversions between microsecond counts from the 1970 epoch and calendar times read in a
 * zone, along with the arithmetic, comparisons and clock readings around them. The widest check
 * parses lines printed by a Python script and compares conversions in both directions. Hand-picked
 * rows then cover what Python's datetime cannot express or rounds differently, such as year 0,
 * zones beyond a day and fractions before the epoch. Arithmetic at the 64-bit limits is expected
 * to wrap round, while division by zero must throw. Tests that depend on the process's zone change
 * TZ through a fixture, which refreshes the zone data after each change and restores the old value
 * at the end.
 */
#include "Instant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "TestSupport.h"

namespace {

constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Takes the day first, unlike the oracle's lines, which start with the year. The casts narrow
// without a range check, so callers must pass values that fit the fields.
TimeObject Calendar(unsigned day, unsigned month, std::uint32_t year, unsigned hour, unsigned minute,
                    unsigned second, std::int32_t zone) {
  return TimeObject(DateRecord{static_cast<std::uint8_t>(day), static_cast<Month>(month), year},
                    TimeOfDay{static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute),
                              static_cast<std::uint8_t>(second)},
                    TimeZone(zone));
}

// Prints the fields unpadded with the zone offset in seconds, as in "2004-1-4 7:5:9 -18000". The
// tests compare this text because == on two TimeObjects holds for the same instant read in
// different zones, and so would miss a wrong field or offset.
std::string Show(const TimeObject& t) {
  return std::to_string(t.m_date.m_year) + "-" + std::to_string(static_cast<unsigned>(t.m_date.m_month)) + "-" +
         std::to_string(t.m_date.m_day) + " " + std::to_string(t.m_time.m_hour) + ":" +
         std::to_string(t.m_time.m_minute) + ":" + std::to_string(t.m_time.m_second) + " " +
         std::to_string(t.m_zone.m_offset);
}

// Python's aware datetimes as the judge, zones within its +-24 hours:
//   I us zone y m d H M S        the instant as read in the zone
//   C y m d H M S zone us        the instant a calendar time denotes
//   D <calendar time a> <calendar time b> seconds(a - b) a<b a==b
// Instants before the epoch are whole seconds here: below a second our
// conversion truncates towards zero where datetime floors (a named case).
const char* kInstantOracle = R"PY(
import datetime, random
rnd = random.Random(1073217909)
UTC = datetime.timezone.utc
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=UTC)
US = datetime.timedelta(microseconds=1)
LO = datetime.datetime.min.replace(tzinfo=UTC)
HI = datetime.datetime.max.replace(tzinfo=UTC)
lo_us, hi_us = (LO - EPOCH) // US, (HI - EPOCH) // US
def zone():
    return rnd.choice([0, 3600, -18000, 19800, -1800, 59, -59, 86399, -86399, rnd.randint(-86399, 86399)])
def fields(t):
    return "%d %d %d %d %d %d" % (t.year, t.month, t.day, t.hour, t.minute, t.second)
def i_line(us, z):
    try:
        t = (EPOCH + us * US).astimezone(datetime.timezone(datetime.timedelta(seconds=z)))
    except OverflowError:
        return
    print("I", us, z, fields(t))
for us in [0, 1, 999999, 1000000, -1000000, -86400000000, 1073217909000000, lo_us, hi_us,
           lo_us + 86400 * 10**6, hi_us - 86400 * 10**6, 2**31 * 10**6, -2**31 * 10**6, 2**32 * 10**6]:
    for z in [0, 3600, -3600, 86399, -86399]:
        i_line(us, z)
for _ in range(6000):
    us = rnd.randint(lo_us, hi_us)
    if us < 0:
        us -= us % 10**6
    i_line(us, zone())
def calendar(z):
    while True:
        t = datetime.datetime.fromordinal(rnd.randint(1, 3652059)) + datetime.timedelta(seconds=rnd.randint(0, 86399))
        tz = datetime.timezone(datetime.timedelta(seconds=z))
        t = t.replace(tzinfo=tz)
        try:
            t.astimezone(UTC)
            return t
        except OverflowError:
            pass
def text(t):
    return "%s %d" % (fields(t), t.utcoffset() // datetime.timedelta(seconds=1))
for _ in range(6000):
    t = calendar(zone())
    print("C", text(t), (t - EPOCH) // US)
for _ in range(3000):
    a = calendar(zone())
    r = rnd.random()
    if r < 0.3:
        try:
            b = a.astimezone(datetime.timezone(datetime.timedelta(seconds=zone())))
        except OverflowError:
            continue
    elif r < 0.6:
        try:
            b = a + datetime.timedelta(seconds=rnd.randint(-90000, 90000))
            b.astimezone(UTC)
        except OverflowError:
            continue
    else:
        b = calendar(zone())
    print("D", text(a), text(b), (a - b) // datetime.timedelta(seconds=1), int(a < b), int(a == b))
)PY";

// Consumes one calendar time and leaves the stream after it, so two calls in a row read both times
// of a D line. The fields arrive year first and are reordered for Calendar.
TimeObject ReadCalendar(std::istream& in) {
  unsigned y, m, d, hh, mm, ss;
  std::int32_t z;
  in >> y >> m >> d >> hh >> mm >> ss >> z;
  return Calendar(d, m, y, hh, mm, ss, z);
}

TEST(Instant, CalendarConversionsAgreeWithPython) {
  std::istringstream lines(testsupport::RunPython(kInstantOracle));
  std::string line;
  int readings = 0, conversions = 0, comparisons = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "I") {
      std::int64_t us;
      std::int32_t z;
      in >> us >> z;
      TimeObject expected = ReadCalendar(in);
      expected.m_zone = TimeZone(z);
      const TimeObject reading{Instant(us), TimeZone(z)};
      EXPECT_EQ(Show(reading), Show(expected)) << line;
      // A calendar time holds whole seconds, so the way back loses the fraction: 999999 returns as
      // 0. The oracle's negative instants are whole seconds, for which the remainder is 0 and the
      // value returns unchanged.
      EXPECT_EQ(Instant(reading).Microseconds(), us - us % kSecond) << line;
      ++readings;
    } else if (kind == "C") {
      const TimeObject t = ReadCalendar(in);
      std::int64_t us;
      in >> us;
      EXPECT_EQ(Instant(t).Microseconds(), us) << line;
      // The way back must restore every field, so the instant is read in the time's own zone.
      EXPECT_EQ(Show(TimeObject(Instant(us), t.m_zone)), Show(t)) << line;
      ++conversions;
    } else if (kind == "D") {
      const TimeObject a = ReadCalendar(in);
      const TimeObject b = ReadCalendar(in);
      long long seconds;
      int less, equal;
      in >> seconds >> less >> equal;
      // Subtracting calendar times gives whole seconds between the instants they denote, whatever
      // their zones. Some D lines hold one instant in two zones, where the difference must be 0
      // and a == b must hold.
      EXPECT_EQ(a - b, seconds) << line;
      EXPECT_EQ(a < b, less == 1) << line;
      EXPECT_EQ(a == b, equal == 1) << line;
      EXPECT_EQ((Instant(a) - Instant(b)).Microseconds(), seconds * kSecond) << line;
      ++comparisons;
    } else {
      ADD_FAILURE() << "unexpected oracle line: " << line;
    }
  }
  // Without these counts an empty or shortened oracle output would pass with nothing checked. They
  // are lower bounds because the script skips times outside Python's range: it tries 14 * 5 = 70
  // fixed and 6000 random readings, and 3000 comparisons.
  EXPECT_GT(readings, 6000);
  EXPECT_GT(conversions, 5000);
  EXPECT_GT(comparisons, 2000);
}

TEST(Instant, KnownConversions) {
  EXPECT_EQ(Instant(TimeObject()).Microseconds(), 0);
  EXPECT_EQ(Show(TimeObject(Instant(0), TimeZone(0))), "1970-1-1 0:0:0 0");

  // 13:05:09 one hour east is 12:05:09 in UTC, which reads as 7:05:09 five hours west.
  const TimeObject t = Calendar(4, 1, 2004, 13, 5, 9, 3600);
  EXPECT_EQ(Instant(t).Microseconds(), 1073217909000000);
  EXPECT_EQ(Show(TimeObject(Instant(t), TimeZone(-18000))), "2004-1-4 7:5:9 -18000");
  // The same clock reading one hour east is one hour earlier.
  EXPECT_EQ((Instant(Calendar(4, 1, 2004, 13, 5, 9, 0)) - Instant(t)).Microseconds(), 3600 * kSecond);
}

TEST(Instant, InstantsBeforeTheEpochTruncateTowardsZero) {
  // Dropping the fraction towards zero makes second 0 cover -999999 to 999999. For -1000001 the
  // result is second -1, hence 23:59:59, where rounding down would give 23:59:58.
  struct Row {
    std::int64_t us;
    const char* reading;
  } rows[] = {
      {-1, "1970-1-1 0:0:0 0"},
      {-999999, "1970-1-1 0:0:0 0"},
      {-1000000, "1969-12-31 23:59:59 0"},
      {-1000001, "1969-12-31 23:59:59 0"},
      {-1999999, "1969-12-31 23:59:59 0"},
      {999999, "1970-1-1 0:0:0 0"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Show(TimeObject(Instant(row.us), TimeZone(0))), row.reading) << row.us;
  }
}

TEST(Instant, YearZeroAndZonesBeyondADay) {
  const TimeObject yearZero = Calendar(1, 1, 0, 0, 0, 0, 0);
  // Year 0 starts 719528 days before the epoch, earlier than Python's first year, so the oracle
  // cannot cover it. The LL suffix makes the product 64-bit from its first step; days times 86400
  // already exceeds 32 bits.
  const std::int64_t us = -719528LL * 86400 * kSecond;
  EXPECT_EQ(Instant(yearZero).Microseconds(), us);
  EXPECT_EQ(Show(TimeObject(Instant(us), TimeZone(0))), "0-1-1 0:0:0 0");
  // Year 0 is a leap year: 31 + 28 = 59 days after 1 January comes 29 February, and year 1 begins
  // after 366 days.
  EXPECT_EQ(Show(TimeObject(Instant(us + 59LL * 86400 * kSecond), TimeZone(0))), "0-2-29 0:0:0 0");
  EXPECT_EQ(Show(TimeObject(Instant(us + 366LL * 86400 * kSecond), TimeZone(0))), "1-1-1 0:0:0 0");

  // 99 hours east and west, the widest zones the texts write.
  const TimeObject east(Instant(0), TimeZone(356400));
  // 356400 seconds are 4 days and 3 hours, so the offset moves the date by several days and not
  // just to the next one.
  EXPECT_EQ(Show(east), "1970-1-5 3:0:0 356400");
  EXPECT_EQ(Instant(east).Microseconds(), 0);
  const TimeObject west(Instant(0), TimeZone(-356400));
  // -356400 is -5 days plus 75600 seconds, so the time of day stays positive, at 21:00, on the
  // fifth day before 1 January.
  EXPECT_EQ(Show(west), "1969-12-27 21:0:0 -356400");
  EXPECT_EQ(Instant(west).Microseconds(), 0);
}

// The converted values are discarded, so apart from the last check a failure here shows only as a
// crash or a sanitizer's report.
TEST(Instant, ExtremeValuesWrapWithoutFailing) {
  // Far outside the calendar's range the results are unspecified; they must
  // still be computed without undefined behaviour.
  const TimeObject smallest(Instant::Smallest(), TimeZone(std::numeric_limits<std::int32_t>::max()));
  const TimeObject largest(Instant(kMax), TimeZone(std::numeric_limits<std::int32_t>::min()));
  (void)Instant(smallest);
  (void)Instant(largest);
  (void)Instant(Calendar(31, 12, std::numeric_limits<std::uint32_t>::max(), 23, 59, 59, 0));
  EXPECT_EQ(Instant::Smallest().Microseconds(), kMin);
}

TEST(Instant, IntervalArithmetic) {
  const TimeInterval second(kSecond);
  EXPECT_EQ((second + second).Microseconds(), 2 * kSecond);
  EXPECT_EQ((second - second * 3).Microseconds(), -2 * kSecond);
  EXPECT_EQ((4 * second).Microseconds(), 4 * kSecond);
  EXPECT_EQ((-second).Microseconds(), -kSecond);
  EXPECT_EQ(TimeInterval().Microseconds(), 0);

  // Quotients round towards zero, so -7 / 2 is -3. For kMin / -1 the true result, 2^63, does not
  // fit and must wrap to kMin; the built-in division would be undefined there.
  struct Row {
    std::int64_t a, b, quotient;
  } rows[] = {
      {7, 2, 3}, {-7, 2, -3}, {7, -2, -3}, {-7, -2, 3}, {1, 2, 0}, {kMin, 1, kMin}, {kMin, -1, kMin}, {kMax, -1, -kMax},
  };
  // Dividing by an interval gives a plain number and dividing by a number gives an interval; both
  // forms must agree on every row.
  for (const Row& row : rows) {
    EXPECT_EQ(TimeInterval(row.a) / TimeInterval(row.b), row.quotient) << row.a << " / " << row.b;
    EXPECT_EQ((TimeInterval(row.a) / row.b).Microseconds(), row.quotient) << row.a << " / " << row.b;
  }
  EXPECT_THROW((void)(second / TimeInterval(0)), IntervalDivisionByZero);
  EXPECT_THROW((void)(second / 0), IntervalDivisionByZero);

  TimeInterval sum(kMax);
  sum += TimeInterval(1);
  EXPECT_EQ(sum.Microseconds(), kMin);
  sum -= TimeInterval(1);
  EXPECT_EQ(sum.Microseconds(), kMax);
  // Twice kMax is 2^64 - 2, which wraps to -2.
  EXPECT_EQ((TimeInterval(kMax) * 2).Microseconds(), -2);

  EXPECT_TRUE(TimeInterval(1) < TimeInterval(2));
  EXPECT_TRUE(TimeInterval(-1) <= TimeInterval(-1));
  EXPECT_TRUE(TimeInterval(3) > TimeInterval(-3));
  EXPECT_TRUE(TimeInterval(3) >= TimeInterval(3));
  EXPECT_TRUE(TimeInterval(3) != TimeInterval(4));
}

TEST(Instant, InstantArithmetic) {
  const Instant start(1073217909 * kSecond);
  const TimeInterval hour(3600 * kSecond);
  EXPECT_EQ((start + hour).Microseconds(), 1073221509 * kSecond);
  EXPECT_EQ((hour + start), (start + hour));
  EXPECT_EQ((start - hour).Microseconds(), 1073214309 * kSecond);
  // The difference of two instants is an interval, so it compares with hour and not with an
  // instant.
  EXPECT_EQ((start + hour) - start, hour);
  Instant moved = start;
  moved += hour;
  moved -= hour * 2;
  EXPECT_EQ(moved, start - hour);
  EXPECT_EQ(Instant().Microseconds(), 0);

  // Never minus a delay wraps round, as plain 64-bit arithmetic does.
  EXPECT_EQ((Instant::Smallest() - TimeInterval(1)).Microseconds(), kMax);
  // Adding to the smallest instant stays in range and in order, whereas subtracting from it, as
  // above, lands on the largest value and so compares later than the rest.
  EXPECT_EQ((Instant::Smallest() + hour).Microseconds(), kMin + 3600 * kSecond);
  EXPECT_TRUE(Instant::Smallest() < Instant(0));
  EXPECT_TRUE(Instant(1) > Instant(0));
  EXPECT_TRUE(Instant(1) >= Instant(1));
  EXPECT_TRUE(Instant(0) <= Instant(1));
  EXPECT_TRUE(Instant(0) != Instant(1));
}

// Runs the test with TZ set, and puts the process's zone back afterwards.
class InstantLocalZone : public ::testing::Test {
protected:
  void SetUp() override {
    // The text is copied because a later setenv may invalidate the pointer that getenv returned.
    if (const char* tz = std::getenv("TZ")) m_saved = tz;
  }
  // A TZ that was unset is removed again and not set to an empty string, since the two can mean
  // different zones.
  void TearDown() override {
    if (m_saved) {
      setenv("TZ", m_saved->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Must follow the change to TZ, or the zone data would still be that of the test.
    RefreshTimeZoneInfo();
  }
  static void Use(const char* tz) {
    setenv("TZ", tz, 1);
    RefreshTimeZoneInfo();
  }

private:
  // Empty when TZ was not set before the test, which differs from a TZ set to an empty string.
  std::optional<std::string> m_saved;
};

TEST_F(InstantLocalZone, OffsetFollowsTheRefreshedZone) {
  // TZ strings count hours west as positive, the reverse of m_offset. XYZ+3:30:15 is therefore
  // -(10800 + 1800 + 15) = -12615. None of the strings has a summer time rule, so the offsets do
  // not depend on the date of the run.
  struct Row {
    const char* tz;
    std::int32_t offset;
  } rows[] = {{"UTC0", 0}, {"CET-1", 3600}, {"EST5", -18000}, {"IST-5:30", 19800}, {"XYZ+3:30:15", -12615},
              {"LINT-14", 50400}};
  for (const Row& row : rows) {
    Use(row.tz);
    EXPECT_EQ(TimeZone::Local().m_offset, row.offset) << row.tz;
  }
}

TEST_F(InstantLocalZone, NowIsTheSystemTimeInWholeSecondsInAnyZone) {
  for (const char* tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30"}) {
    Use(tz);
    // The system time is read on both sides of Now, which must fall between them. The bounds are
    // inclusive because all three are whole seconds and are often equal. std::time does not depend
    // on TZ, so a zone offset wrongly added to Now would show.
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    const Instant now = Instant::Now();
    const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_EQ(now.Microseconds() % kSecond, 0) << tz;
    EXPECT_GE(now.Microseconds(), before * kSecond) << tz;
    EXPECT_LE(now.Microseconds(), after * kSecond) << tz;
  }
}

TEST_F(InstantLocalZone, TodayIsTheDateOfNowInTheZone) {
  Use("UTC0");
  // The outermost zones lie 50400 + 43200 = 93600 seconds, or 26 hours, apart, so at any moment
  // the list covers at least two different dates.
  for (std::int32_t zone : {0, 3600, -18000, 50400, -43200}) {
    const DateRecord before = TimeObject(Instant::Now(), TimeZone(zone)).m_date;
    const DateRecord today = Today(TimeZone(zone));
    const DateRecord after = TimeObject(Instant::Now(), TimeZone(zone)).m_date;
    // Midnight may pass between the calls, so the date read just before or just after is accepted.
    EXPECT_TRUE(today == before || today == after) << zone;
    EXPECT_TRUE(today.Valid());
  }
}

TEST(Instant, TimeMarksDoNotGoBackBetweenTwoReadings) {
  const TimeMark first = TimeMark::Now();
  EXPECT_GE(first.Microseconds(), 0);
  TimeMark previous = first;
  for (int i = 0; i < 1000; ++i) {
    const TimeMark next = TimeMark::Now();
    // Neighbouring readings may be equal, so a step of 0 is allowed and only a step backwards
    // fails.
    EXPECT_GE((next - previous).Microseconds(), 0);
    previous = next;
  }
  EXPECT_EQ(TimeMark().Microseconds(), 0);
}

}  // namespace
