/*
 * Checks the text forms of dates, times of day, zones and instants, as in "Sun, 04 Jan 2004
 * 13:05:09 +0100". Values go through two routes: functions that return a text of limited capacity
 * and refuse what does not fit, and stream writers that fill a caller's buffer as far as it goes.
 * Fixed tables cover names, padding, signs and limits. Two further tests compare many instants
 * with what Python and the date command print for them.
 */
#include "TimeText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "TestSupport.h"

namespace {

// An Instant counts microseconds from the start of 1970, so whole seconds are multiplied by this.
constexpr std::int64_t kSecond = 1000000;

// Nothing is checked here, so a month such as 13 reaches the code under test. A day above 255
// would wrap in the cast.
DateRecord Date(unsigned day, unsigned month, std::uint32_t year) {
  return DateRecord{static_cast<std::uint8_t>(day), static_cast<Month>(month), year};
}

// Hour 100 still fits the eight bits and arrives unchanged, but 300 would arrive as 44.
TimeOfDay Time(unsigned hour, unsigned minute, unsigned second) {
  return TimeOfDay{static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute),
                   static_cast<std::uint8_t>(second)};
}

template <typename T>
std::string Written(const T& value) {
  // A full time text takes 31 characters, so 64 bytes leave room even for the overlong values that
  // the text functions refuse.
  BufferOfSize<64> out;
  out << value;
  return MakeString(out.Written());
}

TEST(TimeText, Names) {
  const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const char* fullDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  // Days count from 0 for Sunday, while months count from 1, hence the m - 1 in the month tables
  // below.
  for (unsigned d = 0; d < 7; ++d) {
    EXPECT_EQ(MakeString(DayOfWeekToText(static_cast<DayOfWeek>(d))), days[d]);
    EXPECT_EQ(MakeString(FullNameOfDayOfWeek(static_cast<DayOfWeek>(d))), fullDays[d]);
    EXPECT_EQ(Written(static_cast<DayOfWeek>(d)), days[d]);
  }
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* fullMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};
  for (unsigned m = 1; m <= 12; ++m) {
    EXPECT_EQ(MakeString(MonthToText(static_cast<Month>(m))), months[m - 1]);
    EXPECT_EQ(MakeString(FullNameOfMonth(static_cast<Month>(m))), fullMonths[m - 1]);
    EXPECT_EQ(MakeString(MonthToTwoDigits(static_cast<Month>(m))), (m < 10 ? "0" : "") + std::to_string(m));
    EXPECT_EQ(Written(static_cast<Month>(m)), months[m - 1]);
  }
}

TEST(TimeText, ValuesWithoutANameAreRefused) {
  // The values sit just outside the valid ranges, at 7, 0 and 13, apart from 255, which is far
  // out.
  EXPECT_THROW(DayOfWeekToText(static_cast<DayOfWeek>(7)), ExceptionPL);
  EXPECT_THROW(FullNameOfDayOfWeek(static_cast<DayOfWeek>(255)), ExceptionPL);
  EXPECT_THROW(MonthToText(static_cast<Month>(0)), ExceptionPL);
  EXPECT_THROW(FullNameOfMonth(static_cast<Month>(13)), ExceptionPL);
  EXPECT_THROW(MonthToTwoDigits(static_cast<Month>(13)), ExceptionPL);
  // A bad month inside a date is refused too, not carried over into the next year.
  EXPECT_THROW(DateToText(Date(1, 13, 2004)), ExceptionPL);
}

TEST(TimeText, KnownTexts) {
  // Date and time are already local to the zone and are printed as given; the zone only adds its
  // suffix. The weekday is worked out from the date. Years are padded to four digits, so 12
  // becomes 0012, and -359940 seconds are 99 hours 59 minutes, the widest offset that four digits
  // can show.
  struct Row {
    TimeObject time;
    const char* text;
  } rows[] = {
      {TimeObject(), "Thu, 01 Jan 1970 00:00:00 +0000"},
      {TimeObject(Date(4, 1, 2004), Time(13, 5, 9), TimeZone(3600)), "Sun, 04 Jan 2004 13:05:09 +0100"},
      {TimeObject(Date(31, 12, 999), Time(23, 59, 59), TimeZone(-18000)), "Tue, 31 Dec 0999 23:59:59 -0500"},
      {TimeObject(Date(1, 3, 12), Time(0, 0, 0), TimeZone(19800)), "Thu, 01 Mar 0012 00:00:00 +0530"},
      {TimeObject(Date(1, 1, 0), Time(9, 5, 0), TimeZone(-1800)), "Sat, 01 Jan 0000 09:05:00 -0030"},
      {TimeObject(Date(31, 12, 9999), Time(23, 59, 59), TimeZone(-359940)), "Fri, 31 Dec 9999 23:59:59 -9959"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TimeToText(row.time).String(), row.text);
    EXPECT_EQ(Written(row.time), row.text);
  }
  EXPECT_EQ(DateToText(Date(4, 1, 2004)).String(), "Sun, 04 Jan 2004");
  EXPECT_EQ(TimeOfDayToText(Time(9, 5, 0)).String(), "09:05:00");
  EXPECT_EQ(TimeZoneToText(TimeZone(0)).String(), "+0000");
  const ZonedTimeOfDay zoned{Time(13, 5, 9), TimeZone(3600)};
  EXPECT_EQ(ZonedTimeOfDayToText(zoned).String(), "13:05:09 +0100");
  EXPECT_EQ(Written(zoned), "13:05:09 +0100");
}

TEST(TimeText, InstantsAsReadInAZone) {
  // Here the zone does shift the clock: 1073217909 is 12:05:09 in zone 0, so 3600 gives 13:05:09
  // and -18000 gives 07:05:09.
  EXPECT_EQ(TimeToText(Instant(1073217909 * kSecond), TimeZone(3600)).String(), "Sun, 04 Jan 2004 13:05:09 +0100");
  EXPECT_EQ(TimeToText(Instant(1073217909 * kSecond), TimeZone(-18000)).String(), "Sun, 04 Jan 2004 07:05:09 -0500");
  EXPECT_EQ(TimeToText(Instant(0), TimeZone(0)).String(), "Thu, 01 Jan 1970 00:00:00 +0000");
}

// The seconds of a zone offset are dropped, not rounded, and the sign is that
// of the offset even when no whole minute remains.
TEST(TimeText, ZoneSecondsAreDropped) {
  // For example, 3659 is 60 whole minutes and 59 seconds, giving +0100, and -59 has no whole
  // minute but keeps its minus.
  struct Row {
    std::int32_t offset;
    const char* text;
  } rows[] = {
      {59, "+0000"},     {-59, "-0000"},     {60, "+0001"},      {3659, "+0100"},      {-3659, "-0100"},
      {-1800, "-0030"},  {19800, "+0530"},   {86399, "+2359"},   {359999, "+9959"},    {-359999, "-9959"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TimeZoneToText(TimeZone(row.offset)).String(), row.text) << row.offset;
  }
}

// Texts that do not fit their capacities are refused whole, never cut.
TEST(TimeText, OverlongTextsAreRefused) {
  // Each value needs one character more than the usual form: a fifth year digit, or a third hour
  // digit, as 360000 seconds are 100 hours.
  EXPECT_THROW(DateToText(Date(1, 1, 10000)), ConstDataCapacityExceeded);
  EXPECT_THROW(TimeZoneToText(TimeZone(360000)), ConstDataCapacityExceeded);
  EXPECT_THROW(TimeToText(TimeObject(Date(1, 1, 10000), Time(0, 0, 0), TimeZone(0))), ConstDataCapacityExceeded);
  EXPECT_THROW(TimeToText(TimeObject(Date(1, 1, 2000), Time(0, 0, 0), TimeZone(-360000))),
               ConstDataCapacityExceeded);
  EXPECT_THROW(ZonedTimeOfDayToText(ZonedTimeOfDay{Time(0, 0, 0), TimeZone(360000)}), ConstDataCapacityExceeded);
  EXPECT_THROW(TimeOfDayToText(Time(100, 0, 0)), ConstDataCapacityExceeded);
  // The writers themselves write the whole value where there is room.
  EXPECT_EQ(Written(Date(1, 1, 10000)), "Sat, 01 Jan 10000");
  // The lowest 32-bit value has no positive counterpart in 32 bits, so a plain negation would
  // overflow. Its size is 596523 hours, 14 minutes and 8 seconds, hence the digits 596523 and 14.
  EXPECT_EQ(Written(TimeZone(-2147483647 - 1)), "-59652314");
}

// Names and digit groups are cut at a full buffer; a separator or sign that
// finds it full throws, leaving what was written.
TEST(TimeText, WritersIntoAFullBuffer) {
  // With 10 bytes the month is cut to "Ja" and the space after it throws. With 14 the year is cut
  // to "20", but nothing follows it, so no exception comes.
  struct Row {
    std::size_t capacity;
    const char* written;
    bool throws;
  } rows[] = {
      {0, "", true},
      {2, "Su", true},
      {3, "Sun", true},
      {4, "Sun,", true},
      {6, "Sun, 0", true},
      {10, "Sun, 04 Ja", true},
      {14, "Sun, 04 Jan 20", false},
      {16, "Sun, 04 Jan 2004", false},
  };
  for (const Row& row : rows) {
    // A whole date takes exactly 16 bytes, so no row may ask for a larger capacity.
    u8 bytes[16];
    Buffer out(bytes, row.capacity);
    bool threw = false;
    try {
      out << Date(4, 1, 2004);
    } catch (const DataOverflow&) {
      threw = true;
    }
    EXPECT_EQ(threw, row.throws) << row.capacity;
    EXPECT_EQ(MakeString(out.Written()), row.written) << row.capacity;
  }
  u8 bytes[4];
  Buffer zone(bytes, 0);
  EXPECT_THROW(zone << TimeZone(3600), DataOverflow);
  // The hour fills both bytes and the colon after it finds no room.
  Buffer time(bytes, 2);
  EXPECT_THROW(time << Time(1, 2, 3), DataOverflow);
  EXPECT_EQ(MakeString(time.Written()), "01");
}

// Python's email.utils.format_datetime writes the same form for aware
// datetimes (offsets of whole minutes: it would write zone seconds).
TEST(TimeText, AgreesWithPythonOnRandomInstants) {
  // The fixed seed repeats the same instants in each run. Odd rounds span nearly all of Python's
  // years, a day short at both ends so that no offset below 24 hours can leave them; even rounds
  // stay nearer to 1970. Fractions of a second are added only from 1970 on. Each line holds the
  // microseconds, the offset in seconds and the expected text.
  const char* script = R"PY(
import datetime, email.utils, random
rnd = random.Random(20040104)
UTC = datetime.timezone.utc
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=UTC)
lo = (datetime.datetime(1, 1, 2, tzinfo=UTC) - EPOCH) // datetime.timedelta(seconds=1)
hi = (datetime.datetime(9999, 12, 30, tzinfo=UTC) - EPOCH) // datetime.timedelta(seconds=1)
for i in range(1000):
    s = rnd.randint(lo, hi) if i % 2 else rnd.randint(-2**31, 2**32)
    us = s * 10**6 + (rnd.randint(0, 999999) if s >= 0 else 0)
    minutes = rnd.choice([0, 60, -300, 330, -30, rnd.randint(-1439, 1439)])
    zone = datetime.timezone(datetime.timedelta(minutes=minutes))
    t = (EPOCH + datetime.timedelta(microseconds=us)).astimezone(zone)
    print(us, minutes * 60, email.utils.format_datetime(t))
)PY";
  std::istringstream lines(testsupport::RunPython(script));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::int64_t us;
    std::int32_t zone;
    in >> us >> zone;
    std::string expected;
    // The text contains spaces, so the rest of the line is read whole, once the blank before it is
    // skipped.
    std::getline(in >> std::ws, expected);
    EXPECT_EQ(TimeToText(Instant(us), TimeZone(zone)).String(), expected) << line;
    ++count;
  }
  // Without this, a script that printed nothing would pass.
  EXPECT_EQ(count, 1000);
}

// date -R writes the same form; zone 0 is +0000.
TEST(TimeText, AgreesWithDateInZoneZero) {
  testsupport::TempDir dir;
  std::mt19937_64 random(1073217909);
  // Picked by hand: the epoch, a known date, 29 February 2000, the second before the epoch and the
  // last second of year 9999.
  std::vector<std::int64_t> seconds = {0, 1073217909, 951782400, -1, 253402300799};
  // Years 1000 to 9999: date pads no year to four digits.
  constexpr std::int64_t kYear1000 = -30610224000;
  // Exclusive: the remainder below stays under the span, so the latest random instant is one
  // second before year 10000.
  constexpr std::int64_t kYear10000 = 253402300800;
  while (seconds.size() < 200) {
    const auto span = static_cast<std::uint64_t>(kYear10000 - kYear1000);
    seconds.push_back(kYear1000 + static_cast<std::int64_t>(random() % span));
  }
  std::string input;
  // The @ makes date read the number as seconds since the epoch, and a file of such lines needs
  // just one run of the command.
  for (std::int64_t s : seconds) input += "@" + std::to_string(s) + "\n";
  testsupport::WriteFile(dir.File("instants"), input);
  const testsupport::CommandResult result =
      testsupport::RunCommand("TZ=UTC date -u -R -f '" + dir.File("instants") + "'");
  ASSERT_EQ(result.status, 0);
  std::istringstream lines(result.out);
  std::string line;
  std::size_t i = 0;
  for (; std::getline(lines, line) && i < seconds.size(); ++i) {
    // Even the largest instant, about 2.5e17 microseconds, is well within 64 bits.
    EXPECT_EQ(TimeToText(Instant(seconds[i] * kSecond), TimeZone(0)).String(), line) << seconds[i];
  }
  // Output that ends early leaves i short of the number of instants.
  EXPECT_EQ(i, seconds.size());
}

}  // namespace
