#include "Instant.h"

#include <ctime>

namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
constexpr std::int64_t kMicrosecondsPerDay = 86400 * kMicrosecondsPerSecond;
// The absolute day number of 1 January 1970.
constexpr std::uint32_t kEpochDay = 719528;

// Local minus UTC at the given time, from the two broken-down readings.
TimeZone OffsetAt(std::time_t now) {
  std::tm utc{};
  std::tm local{};
  if (gmtime_r(&now, &utc) == nullptr || localtime_r(&now, &local) == nullptr) return TimeZone(0);
  // Absolute day numbers of both readings: 365 days a year plus the leap
  // days between the two years, plus the days of the year.
  const std::int64_t utcDay =
      DateRecord::DaysBefore(static_cast<std::uint32_t>(utc.tm_year + 1900)) + static_cast<std::int64_t>(utc.tm_yday);
  const std::int64_t localDay = DateRecord::DaysBefore(static_cast<std::uint32_t>(local.tm_year + 1900)) +
                                static_cast<std::int64_t>(local.tm_yday);
  const std::int64_t days = localDay - utcDay;
  const std::int64_t offset =
      ((days * 24 + (local.tm_hour - utc.tm_hour)) * 60 + (local.tm_min - utc.tm_min)) * 60 + (local.tm_sec - utc.tm_sec);
  return TimeZone(static_cast<std::int32_t>(offset));
}

std::int64_t ReadRealTimeClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kMicrosecondsPerSecond + now.tv_nsec / 1000;
}

}  // namespace

namespace timearithmetic {

std::int64_t Divide(std::int64_t a, std::int64_t b) {
  if (b == 0) throw IntervalDivisionByZero();
  // The one quotient that does not fit wraps, as the other operations do.
  if (b == -1) return Subtract(0, a);
  return a / b;
}

}  // namespace timearithmetic

Instant::Instant(const TimeObject& time) {
  const std::int64_t days = static_cast<std::int64_t>(time.m_date.AbsoluteDay()) - kEpochDay;
  std::int64_t microseconds = timearithmetic::Multiply(days, kMicrosecondsPerDay);
  microseconds = timearithmetic::Add(microseconds, static_cast<std::int64_t>(time.m_time.SecondOfDay()) * kMicrosecondsPerSecond);
  microseconds = timearithmetic::Subtract(microseconds, static_cast<std::int64_t>(time.m_zone.m_offset) * kMicrosecondsPerSecond);
  m_microseconds = microseconds;
}

TimeObject::TimeObject(Instant instant, TimeZone zone) {
  // Truncates towards zero: half a second before the epoch reads as the epoch.
  *this += instant.Microseconds() / kMicrosecondsPerSecond;
  SetTimeZone(zone);
}

Instant Instant::Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return Instant(static_cast<std::int64_t>(now) * kMicrosecondsPerSecond);
  // The offset is taken at the same reading as the fields, so that a change
  // of daylight-saving time between two readings cannot shift the result.
  return Instant(TimeObjectFromFields(local, OffsetAt(now)));
}

DateRecord Today(TimeZone zone) { return TimeObject(Instant::Now(), zone).m_date; }

TimeZone TimeZone::Local() { return OffsetAt(std::time(nullptr)); }

void RefreshTimeZoneInfo() {
  // What localtime does before converting, without its shared result area.
  tzset();
}

TimeMark TimeMark::Now() {
  // One reading makes the base, at the first call of the process; the
  // initialisation of a local static is thread-safe.
  static const std::int64_t base = ReadRealTimeClock();
  return TimeMark(timearithmetic::Subtract(ReadRealTimeClock(), base));
}
